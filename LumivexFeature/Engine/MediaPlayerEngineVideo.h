#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "LumivexFeature/Engine/CatchUpPolicy.h"
#include "LumivexFeature/Engine/VideoPath.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderVideoCompositionOutput.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"
#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

// Registers the engine's video half with the engine core. The application
// calls it once at start-up, before the first engine is made.
void installVideoPath();

// The video half of a MediaPlayerEngine: picks the road of a file's video
// (media framework or native decoding core), reads upright frames through a
// composition, runs the frame clock on the display link and hands each frame
// to the render view on the main thread.
//
// While sound plays, the picture follows the sound: each display refresh
// shows the latest frame whose time has been reached by the audio output's
// played position (the engine's audio clock), and passes over the frames
// that came due before it, so the picture never falls behind the sound and
// never runs ahead of it; the display link only paces the redraws. When the
// sound's player runs out of buffers for longer than `soundStallLimit` (its
// data ended before the picture's), the picture goes on with the display's
// time from there; a device that stalls holds the picture with it.
//
// Without sound the frame clock counts display refreshes: a frame is due
// once the refresh periods gathered reach one frame duration, and a tick
// never takes frames to catch up on late ticks. When more than one frame is
// due at a tick (media faster than the display) the latest due frame is
// shown and the earlier ones are dropped, so such media keep real time
// instead of slowing down. Frames longer than `longFrame` (pictures far
// apart) would show a whole frame late that way: each goes on screen once
// the display time gathered since playing started reaches its own time.
class MediaPlayerEngineVideo final : public VideoPath, public std::enable_shared_from_this<MediaPlayerEngineVideo> {
public:
    struct Statistics {
        std::int64_t framesTaken = 0;    // frames handed towards the render view
        std::int64_t framesDropped = 0;  // due frames passed over for a later one at the same tick
        std::int64_t coldStarts = 0;     // readers whose first picture was decoded only when asked for
        std::int64_t keyFrameJumps = 0;  // jumps to a key frame ahead of the sound asked of the reader (decoding too slow)
        std::int64_t picturesDecoded = 0;  // by the current reader so far (shown or not)
        std::int64_t readersMade = 0;      // playback readers made so far (each decodes from a key frame)
    };
    static constexpr double soundStallLimit = 0.25;
    // Frames one tick reads at most while catching up with the sound.
    static constexpr int maxReadsPerTick = 8;
    // Seconds of sound a tick's reads may take before the next read is its
    // last, the picture that one reads is shown: on a machine that decodes
    // slower than the file, the picture moves on at least this often
    // instead of standing still while a tick decodes its way to the sound.
    static constexpr double tickReadBudget = 0.2;
    // How long before the end of a pass the next pass's reader is made.
    static constexpr double nextPassLead = 1.5;
    // Without sound, frames longer than this (pictures far apart: a
    // timelapse, a slideshow) go on screen at their own times on the
    // display's time gathered since playing started, not one frame after
    // them as counting whole frame durations would have it. Shorter frames
    // keep the refresh count's rhythm, which waits at most this long.
    static constexpr double longFrame = 0.05;
    // How much packet data telling whether the file holds a picture between
    // two times reads at most (from the key frame before them, which in a
    // long group of pictures lies far back). Beyond it the file is taken
    // for one that cannot tell.
    static constexpr std::int64_t pictureTimeReadBound = std::int64_t {8} << 20;

    explicit MediaPlayerEngineVideo(std::weak_ptr<MediaPlayerEngine> engine);
    ~MediaPlayerEngineVideo() override;

    void setupVideoPlayback(const platform::Url& url) override;
    void createVideoReaderSync(const platform::Url& url, const platform::MediaTime& startTime) override;
    void cancelReading() override;
    void resetFrameClock() override;
    void setupDisplayLink() override;
    std::shared_ptr<platform::media::SampleBuffer> takeNextFrame() override;
    std::shared_ptr<platform::media::SampleBuffer> waitForFirstPicture(double limitSeconds) override;
    bool hasFirstPicture(double limitSeconds) override;
    bool showFirstPicture(std::function<void()> done) override;
    std::optional<platform::MediaTime> nextPictureTime() const override;
    std::shared_ptr<platform::media::PixelBuffer> takePictureAt(const platform::MediaTime& from,
                                                                const platform::MediaTime& target) override;
    bool steppedTo(const platform::MediaTime& at) const override;
    bool standsBefore(const platform::MediaTime& next, bool goOn) override;
    std::optional<platform::MediaTime> pausedNextPicture() const override;
    bool goesOnAfter(const std::vector<HeldPicture>& first, const platform::MediaTime& next) override;
    std::optional<bool> filePictureBetween(const platform::MediaTime& after, const platform::MediaTime& until) override;
    std::optional<platform::PlatformError> readingFailure() const override;

    // Loads the first video track's values into the engine, then makes the
    // reader at `startTime`.
    void createVideoReader(const platform::Url& url, const platform::MediaTime& startTime);

    // One display refresh of `refreshPeriod` (the display link's handler).
    void displayLinkCallback(const platform::MediaTime& refreshPeriod);

    platform::MediaTime accumulatedDisplayTime() const;
    // Whether the reader leaves out pictures nothing refers to, because
    // decoding fell behind the sound.
    bool skipsNonReferencePictures() const;
    Statistics statistics() const;
    bool hasReader() const override;
    // Whether the current reader's first picture is decoded (or was taken).
    bool firstPictureReady() const;

    // The media subtype as four characters, most significant byte first.
    static std::string fourCCToString(std::uint32_t code);
    // The message refusing a raw elementary stream.
    static std::string rawElementaryStreamMessage(const platform::Url& url);
    // Whether the track is one for the media framework: a codec it is meant
    // to decode, described well enough for a decoder (never throws). Opens
    // no decoder.
    bool checkAVFoundationCodecSupport(const std::shared_ptr<platform::media::AssetTrack>& track) const;

private:
    struct ReaderPair {
        std::shared_ptr<platform::media::AssetReader> reader;
        std::shared_ptr<platform::media::AssetReaderVideoCompositionOutput> output;
    };

    void setupFFmpegVideoPlayback(const platform::Url& url);
    // A new reading reader at `startTime`, not yet the current one (throws
    // what fails).
    ReaderPair buildReader(const platform::Url& url, const platform::MediaTime& startTime);
    // With looping on, once the frame of `taken` lies within `nextPassLead`
    // of the end, makes the next pass's reader and decodes its first picture
    // in the background.
    void prepareNextPass(MediaPlayerEngine& engine, const platform::MediaTime& taken);
    // At the end of a pass: the next pass's reader becomes the current one
    // (made now when it was not made ahead); its first picture.
    std::shared_ptr<platform::media::SampleBuffer> startNextPass(MediaPlayerEngine& engine, const platform::Url& url);
    void displayLinkCallbackFFmpeg(MediaPlayerEngine& engine, const platform::MediaTime& refreshPeriod);
    // Without sound, frames longer than `longFrame`, on both roads: each
    // picture goes on screen at the first refresh at or past its time.
    void followDisplayTime(MediaPlayerEngine& engine, const platform::MediaTime& refreshPeriod);
    // How many frames are due for the accumulated time (0 when none).
    std::int64_t dueFrameCount(const platform::MediaTime& frameDuration) const;
    void consumeFrames(std::int64_t taken, const platform::MediaTime& frameDuration,
                       const platform::MediaTime& refreshPeriod);
    void renderFrame(MediaPlayerEngine& engine, const std::shared_ptr<platform::media::SampleBuffer>& sample);
    void renderFFmpegFrame(MediaPlayerEngine& engine, std::shared_ptr<platform::media::PixelBuffer> pixelBuffer,
                           const platform::MediaTime& pts);
    void handOver(MediaPlayerEngine& engine, std::shared_ptr<platform::media::PixelBuffer> pixelBuffer,
                  const platform::MediaTime& pts);
    ReaderPair currentReader() const;
    // standsBefore() with readerMutex_ held.
    bool standsBeforeLocked(const platform::MediaTime& next, bool goOn);
    // The next sample of `pair`'s output: the one decoded ahead while
    // paused when there is one, else read now.
    std::shared_ptr<platform::media::SampleBuffer> nextSample(const ReaderPair& pair);
    // Decodes the first picture of a new reader ahead, off the caller's
    // thread, so playing starts with a decoder that is already running.
    void primeReader(const ReaderPair& pair);
    // Decodes the track's first key frame on its own, off the caller's
    // thread: one picture with no frame threads comes out well before a
    // frame-threaded reader's first (which waits for several pictures), so
    // the window's first picture needs no more than it.
    void decodePoster(const std::shared_ptr<platform::media::AssetTrack>& track);
    // Hands `image` to the render view on the main thread unless the reader
    // moved on meanwhile; then (or without an image or view) calls `done`.
    void displayFirstPicture(std::shared_ptr<const platform::video::VideoImage> image,
                             const std::function<void()>& done);

    // A frame read ahead of the sound, waiting for its time.
    struct Pending {
        std::shared_ptr<platform::media::SampleBuffer> sample;      // platform route
        std::shared_ptr<platform::media::PixelBuffer> picture;      // FFmpeg route
        platform::MediaTime pts = platform::MediaTime::invalid;
        double clockTime = 0;                                       // pts on the play's clock (loops add up)
        explicit operator bool() const { return sample || picture; }
    };
    // The audio clock, or the display's time on from where the sound
    // stalled; nothing without sound.
    std::optional<double> soundClock(const MediaPlayerEngine& engine, const platform::MediaTime& refreshPeriod);
    void followSound(MediaPlayerEngine& engine, double clock, const platform::MediaTime& refreshPeriod);
    // The frames due by `due` (the clock's time), read as needed (at most
    // `maxReadsPerTick`; `afterRead` runs after each read, unlocked, and
    // says whether the tick's time for reading is up: then one more read at
    // most): the latest in `shown`, the earlier ones passed over (on the
    // platform route read without their pictures being made). With
    // followMutex_ held by `lock`, released around each read.
    struct DueFrames {
        Pending shown;
        std::int64_t passedOver = 0;
        // Of those, the ones already due before `lateBefore`: pictures the
        // reads fell behind, not two pictures within one refresh.
        std::int64_t passedOverLate = 0;
        bool ended = false;
    };
    DueFrames takeDueFrames(MediaPlayerEngine& engine, std::unique_lock<std::mutex>& lock, double due,
                            double lateBefore, const std::function<bool()>& afterRead);
    // The next frame of the current route; nothing at the end (`ended`) or
    // while none can be read now.
    Pending readNextFrame(MediaPlayerEngine& engine, bool& ended);
    void resetSoundFollowing();
    // What one pass of following the sound keeps (the caller holds followMutex_).
    void clearPassState();
    // Whether the reader leaves out the pictures nothing refers to (as the
    // catch-up policy said at a tick that put a picture on screen).
    void hurry(bool skip);

    std::weak_ptr<MediaPlayerEngine> engine_;

    // The accumulator is written by the ticks and zeroed by the transport
    // while the link is stopped; the lock only keeps the reads whole.
    mutable std::mutex clockMutex_;
    platform::MediaTime videoDisplayTimingDuration_ = platform::MediaTime::zero;

    mutable std::mutex readerMutex_;
    ReaderPair reader_;
    // The first sample of `reader_`'s output, decoded ahead (under
    // readerMutex_); one reader of an output at a time (readMutex_).
    std::shared_ptr<platform::media::AssetReaderVideoCompositionOutput> primedOutput_;
    std::shared_ptr<platform::media::SampleBuffer> primedSample_;
    // The reader frame steps took pictures from and the time of the last one
    // (invalid once it has none for them), under readerMutex_.
    std::shared_ptr<platform::media::AssetReaderVideoCompositionOutput> steppedOutput_;
    platform::MediaTime steppedTo_ = platform::MediaTime::invalid;
    // The sample of that last picture, for playing from the one before it
    // (a step back): handed out again, it is the reader's next.
    std::shared_ptr<platform::media::SampleBuffer> steppedSample_;
    // Pictures of `primedOutput_`'s frames decoded elsewhere (the steps'),
    // oldest first, handed out before its own next picture: playing from a
    // step back goes on through them to where the reader stands.
    std::deque<std::shared_ptr<platform::media::SampleBuffer>> heldFirst_;
    std::mutex readMutex_;
    std::shared_ptr<platform::media::AssetReaderVideoCompositionOutput> firstPictureOf_;  // its first picture is decoded
    std::condition_variable primed_;  // with readerMutex_: firstPictureOf_ or a next pass changed
    std::shared_ptr<platform::media::AssetTrack> videoTrackForReader_;
    // The file as the media framework reads it, for the times of its
    // pictures on the native decoder's road (made at the first question,
    // under readerMutex_): the platform road asks its reader's.
    std::shared_ptr<const platform::media::Asset> pictureTimesAsset_;
    // The reader of the next loop pass with its first picture, once made
    // (readerMutex_); let go with the current reader.
    struct NextPass {
        ReaderPair pair;
        std::shared_ptr<platform::media::SampleBuffer> first;
        bool done = false;  // made (or failed); primed_ is told
    };
    std::shared_ptr<NextPass> nextPass_;

    // Following the sound (display-link thread; reset by the transport
    // while the link is stopped, and at each new play).
    mutable std::mutex followMutex_;
    Pending pending_;
    std::int64_t followEpoch_ = -1;
    double passOffset_ = 0;       // clock time of the current pass's zero
    bool newPassPending_ = false; // the FFmpeg route restarts its pass
    std::optional<double> lastHeard_;
    double stalledFor_ = 0;
    std::optional<double> lastShownClock_;
    double displayGathered_ = 0;  // display time since the run began (followDisplayTime)
    CatchUpPolicy catchUp_;  // as the frame clock sees it (the platform route decodes on the tick)
    std::atomic<bool> skipping_ {false};  // what catchUp_ said last, for other threads

    const void* lastHandedOver_ = nullptr;  // display-link thread; compared, never followed
    // The picture time last reported and its generation (display-link
    // thread): a picture repeated in the slots of a still stretch is not
    // reported again, so the window's read-out follows the clock there.
    platform::MediaTime lastReportedTime_ = platform::MediaTime::invalid;
    std::int64_t lastReportedGeneration_ = -1;
    std::atomic<std::int64_t> coldStarts_ {0};
    std::atomic<std::int64_t> keyFrameJumps_ {0};
    std::atomic<std::int64_t> readersMade_ {0};
    std::atomic<std::int64_t> framesTaken_ {0};
    std::atomic<std::int64_t> framesDropped_ {0};

    // The picture at time zero decoded by decodePoster (none when it is not
    // the picture at zero, or once shown).
    std::mutex posterMutex_;
    std::shared_ptr<const platform::video::VideoImage> poster_;
    bool posterWanted_ = true;  // false once the native decoder shows the video

    platform::Logger log_ {"Lumivex", "Video"};
    // Last members: their threads end before the rest goes.
    platform::DispatchQueue posterQueue_ {"video.poster", platform::DispatchQueue::QoS::userInitiated};
    platform::DispatchQueue primeQueue_ {"video.prime", platform::DispatchQueue::QoS::userInitiated};
    platform::DispatchQueue loopQueue_ {"video.loop", platform::DispatchQueue::QoS::userInitiated};
};

} // namespace LumivexFeature
