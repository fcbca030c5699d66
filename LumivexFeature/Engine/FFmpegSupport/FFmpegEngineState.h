#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "LumivexFeature/Engine/FFmpegRoute.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegPictureFeed.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "ZOZEZizaz/Public/CacheStatistics.h"
#include "ZOZEZizaz/Public/DecoderConfiguration.h"

namespace ZOZEZizaz {
class NativeCoreApi;
}

namespace LumivexFeature {

class MediaPlayerEngine;

// Registers the FFmpeg route with the engine core: every engine made from
// then on plays FFmpeg files (and codec fall-backs) through the native
// decoding core. Called once at start-up.
void installFFmpegRoute();
// The same over another native layer; for tests only.
void installFFmpegRoute(std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore);

// The FFmpeg side of one engine: owns the engine's decoder bridge, says
// whether the engine plays through FFmpeg, and feeds the engine's audio
// graph with decoded audio (twelve buffers ahead of the player node, the
// loop point, the end of an audio-only file).
//
// Locks: `lock_` guards the bridge and the active flag (taken before the
// bridge's own lock, never while an engine lock is held); `loopMutex_` the
// loop bookkeeping. Decoding and scheduling run on the engine's
// "audio.buffer.scheduling" queue; completions come from the audio engine's
// completion thread; the video calls from the frame clock's thread.
class FFmpegEngineState final : public FFmpegRoute, public std::enable_shared_from_this<FFmpegEngineState> {
public:
    static constexpr long targetBuffers = 12;

    // `nativeCore` null: the real native decoding core.
    FFmpegEngineState(std::weak_ptr<MediaPlayerEngine> engine,
                      std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore = nullptr);
    ~FFmpegEngineState() override;

    // State. initialize() replaces (and invalidates) the bridge; throws the
    // bridge's construction error. prepare() blocks (never on the main
    // thread); throws FFmpegError::invalidHandle without a bridge.
    void initialize(const platform::Url& url, const ZOZEZizaz::DecoderConfiguration& configuration);
    void prepare();
    void invalidate();
    std::shared_ptr<FFmpegDecoderBridge> bridge() const;
    // Seconds of the decoder's clock before the engine's zero (the first
    // picture's time; 0 when the pictures start at the file's zero).
    double videoOrigin() const override { return videoOrigin_.load(); }
    std::int64_t audioSampleRate() const;
    std::int64_t audioChannels() const;
    std::optional<ZOZEZizaz::FFmpegAudioFrame> getNextAudioFrame();
    void startPrefetch(std::int64_t direction, double velocity);
    void stopPrefetch();
    ZOZEZizaz::CacheStatistics cacheStatistics() const;
    void clearCache();

    // FFmpegRoute.
    bool isActive() const override;
    std::optional<MediaInfo> mediaInfo() const override;
    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo() const override;
    bool hasAudio() const override;
    void setupFFmpegDecoding() override;
    void setupFFmpegAudioPlayback() override;
    void seek(double seconds) override;
    long primeAudioAfterSeek() override;
    void startDecoding() override;
    void stopDecoding() override;
    void giveUp() override;
    void preScheduleFFmpegAudioBuffers() override;
    // The picture of takeNextPicture() (null while it is still decoded).
    std::shared_ptr<platform::media::PixelBuffer> getNextFrame() override;
    // While decoding runs (startDecoding() to stopDecoding()), pictures are
    // decoded ahead at the render view's size on the picture feed's thread;
    // otherwise the picture is read here.
    NextPicture takeNextPicture() override;
    // The time of the picture handed out last (the seek's picture, or the
    // last one taken) while decoding runs ahead; else the decoder's.
    double currentTime() const override;
    // The picture feed's counters (pictures decoded but not made because they
    // came too late, jumps to a key frame) of the current run.
    std::int64_t picturesLeftUnmade() const { return feed_.picturesLeftUnmade(); }
    std::int64_t keyFrameJumps() const { return feed_.jumps(); }
    bool readPictureBetween(double after, double until) const override { return feed_.readPictureBetween(after, until); }
    // The pictures decoded ahead are as many as are kept (or the end came).
    bool picturesDecodedAhead() const { return feed_.isSettled(); }
    bool waitForPicturesAhead(std::size_t count, std::chrono::milliseconds bound) override
    {
        return feed_.waitUntilAhead(count, bound);
    }
    void restartVideoForLoop() override;
    bool soundEnded(std::int64_t generation) const override { return soundEndGeneration_.load() == generation; }
    std::shared_ptr<platform::media::PixelBuffer> getFrame(double seconds, double tolerance) override;
    NextPicture pictureAt(double seconds, double tolerance) override;
    std::optional<double> pictureTimeAt(double seconds, double tolerance) override;
    std::shared_ptr<platform::media::PixelBuffer> seekFrame(double seconds) override;
    NextPicture seekFrameAndTime(double seconds) override;
    bool prefetchBehind() override;
    std::shared_ptr<platform::media::PixelBuffer> seekPicture() override;
    NextPicture seekPictureAndTime() override;

    // The audio pipeline (also used by the tests).
    // One decoded audio frame as a non-interleaved float buffer, or null
    // (wrong generation, engine inactive, no format, no frame, empty frame).
    std::shared_ptr<platform::audio::PCMBuffer> readNextFFmpegAudioBuffer(std::int64_t expectedGeneration);
    // Refills the player node's queue to twelve on the scheduling queue.
    void maintainFFmpegAudioBufferQueue();
    // One picture for `time` (tolerance 0.033 s) drawn on the engine's render
    // view on the main executor; the completion gets it (or null) on the
    // calling thread.
    void scrubToTimeFFmpeg(const platform::MediaTime& time,
                           const std::function<void(std::shared_ptr<platform::media::PixelBuffer>)>& completion);

private:
    enum class Side { audio, video };

    std::shared_ptr<MediaPlayerEngine> engine() const;
    bool hasVideo() const;
    bool audioPipelineReady(const MediaPlayerEngine& engine) const;
    void scheduleOnPlayer(MediaPlayerEngine& engine, std::shared_ptr<platform::audio::PCMBuffer> buffer,
                          std::int64_t generation);
    void bufferConsumed(std::int64_t generation);
    void handleFFmpegAudioLoopPoint(MediaPlayerEngine& engine, std::int64_t generation);
    // Records that one side of the pass of `generation` reached its end;
    // true when the pass may start again (every side that plays has ended).
    bool markPassEnd(MediaPlayerEngine& engine, Side side, std::int64_t generation);
    // Starts the file again from zero: decoder, generation, clock, and
    // twelve audio buffers (scheduled here when on the scheduling queue,
    // else queued there).
    void restartPass(MediaPlayerEngine& engine, std::int64_t generation);
    void scheduleLoopBuffers(MediaPlayerEngine& engine, std::int64_t generation);
    // The sound of `generation` starts on the clock at `start` (the play's
    // position, or zero for a loop pass).
    void beginSoundPass(std::int64_t generation, double start);
    // While looping, the next pass is made ready as soon as both reads of
    // the shared decoder have reached the end (the picture's last pictures
    // may still wait to be shown): the decoder goes back to zero and the
    // feed decodes the new pass's first pictures before they are due.
    void pictureReadEnded();
    void prepareNextPass(MediaPlayerEngine& engine, std::int64_t generation);
    // Hands the pass made ready for `generation` over to the frame clock;
    // false when none is ready.
    bool takePreparedPass(std::int64_t generation);
    // A transport call moves the decoder away from it (frameMutex_ held).
    void dropPreparedPassLocked();
    // Runs `request(bridge, videoOrigin)`, a request that moves the decoder:
    // the feed stops around it and goes on after it when it was running.
    template <class Request>
    auto moveDecoder(Request&& request);
    void startFeed();

    const std::weak_ptr<MediaPlayerEngine> engine_;
    const std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore_;

    mutable std::mutex lock_;
    std::shared_ptr<FFmpegDecoderBridge> bridge_;  // lock_
    std::atomic<bool> isActive_ {false};           // written under lock_

    // Which sides ended in the pass of `passGeneration_` (loopMutex_).
    mutable std::mutex loopMutex_;
    std::int64_t passGeneration_ = -1;
    bool audioEnded_ = false;
    bool videoEnded_ = false;
    // The pass whose picture read has reached the end, and the one a next
    // pass is (being) made ready for (loopMutex_).
    std::int64_t pictureReadEndGeneration_ = -1;
    std::int64_t preparedGeneration_ = -1;
    bool preparing_ = false;

    // The decoder's time of the first picture when the file's sound starts
    // before it (an encoder delay): the engine's zero is that picture, so
    // frame n is at n frame durations. Set once at set-up.
    std::atomic<double> videoOrigin_ {0};

    // A loop's restart moves the decoder back to zero (no next pass was
    // made ready): the frame clock's read waits meanwhile.
    std::atomic<bool> restarting_ {false};

    // The picture a transport seek landed on: the sequential read continues
    // after it, so it is handed out as the next picture (frameMutex_).
    std::mutex frameMutex_;
    std::shared_ptr<platform::media::PixelBuffer> seekPicture_;
    double seekPictureTime_ = 0;  // frameMutex_
    // A next pass made ready: the old pass's pictures still to be shown,
    // then the new pass's first picture (frameMutex_; generation -1: none).
    struct PreparedPass {
        std::int64_t generation = -1;
        bool ready = false;
        std::deque<FFmpegPictureFeed::Picture> tail;
        std::shared_ptr<platform::media::PixelBuffer> first;
        double firstTime = 0;
    };
    PreparedPass preparedPass_;

    // The sound of the generation being scheduled: how much of its pass was
    // read, and whether the decoder's sound has ended in it (soundPassMutex_;
    // the reads run on the scheduling queue one at a time).
    struct SoundPassState {
        std::int64_t generation = -1;
        double start = 0;
        std::int64_t frames = 0;
        bool dataEnded = false;
    };
    std::mutex soundPassMutex_;
    SoundPassState soundPass_;

    // Decodes the played pictures ahead; the time of the picture handed out
    // last while it runs; what the sound's clock has gained over the loop
    // passes since play (the feed compares the sound with picture times).
    FFmpegPictureFeed feed_;
    std::atomic<double> handedOutTime_ {0};
    std::atomic<double> soundPassOffset_ {0};
    // The feed decodes the next pass before its sound plays: it follows no
    // sound until the pass starts.
    std::atomic<bool> decodingNextPass_ {false};
    // The generation whose sound reached the end of the file's sound with
    // looping off (-1: none).
    std::atomic<std::int64_t> soundEndGeneration_ {-1};

    platform::Logger log_ {"Lumivex", "FFmpegEngine"};
};

} // namespace LumivexFeature
