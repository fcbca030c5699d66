#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/Url.h"
#include "ZOZEZizaz/Public/CacheStatistics.h"
#include "ZOZEZizaz/Public/DecoderConfiguration.h"
#include "ZOZEZizaz/Public/FFmpegAudioFrame.h"
#include "ZOZEZizaz/Public/FFmpegDecoderDelegate.h"
#include "ZOZEZizaz/Public/FFmpegError.h"
#include "ZOZEZizaz/Public/FFmpegFrame.h"
#include "ZOZEZizaz/Public/FFmpegFrameProvider.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace ZOZEZizaz {

class NativeCoreApi;
class NativeCoreBridge;

// One decoder for one media file on the FFmpeg route. Create it, prepare() it
// once (a blocking call: run it on a worker thread, never on the main
// thread), then ask for pictures and audio. Every member may be called from
// any thread. invalidate() (also run on destruction) frees the native decoder;
// afterwards requests are refused with alreadyInvalidated or answered with
// nothing, 0, false or empty statistics.
//
// Times are seconds; they reach the native core as microseconds rounded to
// the nearest microsecond.
class FFmpegDecoder final : public FFmpegFrameProvider {
public:
    // Throws FFmpegError::fileNotFound when no file exists at the URL's path
    // (no native decoder is made then), or the native core's refusal
    // (invalidFormat with its text, or "Failed to create decoder").
    explicit FFmpegDecoder(platform::Url url,
                           DecoderConfiguration configuration = DecoderConfiguration::defaultConfig());
    // The same over another native layer (tests use a fake one).
    FFmpegDecoder(platform::Url url, DecoderConfiguration configuration, std::shared_ptr<NativeCoreApi> nativeCore);
    ~FFmpegDecoder() override;
    FFmpegDecoder(const FFmpegDecoder&) = delete;
    FFmpegDecoder& operator=(const FFmpegDecoder&) = delete;

    const platform::Url& url() const { return url_; }
    const DecoderConfiguration& configuration() const { return configuration_; }
    std::shared_ptr<FFmpegDecoderDelegate> delegate() const;
    void setDelegate(std::weak_ptr<FFmpegDecoderDelegate> delegate);

    // Present once prepare() succeeded; kept after invalidate().
    std::optional<FFmpegMediaInfo> mediaInfo() const override;
    bool isPrepared() const { return isPrepared_.load(std::memory_order_acquire); }
    bool isDecoding() const { return isDecoding_.load(std::memory_order_acquire); }
    bool isPrefetching() const { return isPrefetching_.load(std::memory_order_acquire); }
    bool isInvalidated() const { return isInvalidated_.load(std::memory_order_acquire); }

    // Opens the file, reads its streams and builds the keyframe index on a
    // background thread and returns when that is done; then mediaInfo() is
    // present. Returns at once when already prepared. Throws
    // alreadyInvalidated, invalidHandle or the native core's error; a failed
    // preparation may be tried again.
    void prepare();

    // Throw alreadyInvalidated, notPrepared or invalidHandle (in that order),
    // or the native core's error.
    std::optional<FFmpegFrame> getFrame(double time, double tolerance) override;
    std::optional<FFmpegFrame> seek(double time) override;
    // Throws alreadyInvalidated, invalidHandle or the native core's error.
    void clearCache();

    // Never throw; nothing when invalidated, unprepared, not started, at the
    // end, or on any failure.
    std::optional<FFmpegFrame> getNextFrame() override;
    std::optional<FFmpegAudioFrame> getNextAudioFrame();
    // The same for a caller that must tell the end of the audio from a
    // failure: nothing only at the end (or when invalidated, unprepared or
    // not started); a failure of the core, such as a read that failed short
    // of the end, is thrown as its FFmpegError.
    std::optional<FFmpegAudioFrame> readNextAudioFrame();
    // Playback: pictures of the sequential read no larger than width x
    // height (0 x 0: full size); the next picture decoded but not converted
    // (its time); non-reference pictures left out; the picture read moved on
    // to the first key frame at or after `time`, the sound left where it is
    // (the key frame's time); the time of that key frame, found in the
    // file's index without moving the read (none when the index knows none).
    void setPlaybackPictureSize(int width, int height);
    std::optional<double> skipNextFrame();
    void setSkipsNonReferencePictures(bool skip);
    std::optional<double> skipToKeyFrame(double time);
    std::optional<double> keyFrameFrom(double time);
    // The time of the picture getFrame(time, tolerance) would give, the
    // decoder moved to it in the same way, without making the picture (never
    // throws: none on failure).
    std::optional<double> pictureTimeAt(double time, double tolerance);
    // Between frame steps walking back (never throws): a slice, about one
    // picture, of the pictures the walk needs next; whether there is more.
    bool prefetchBehind();
    std::int64_t primeAudioAfterSeek();
    double currentTime() const override;
    bool hasAudio() const;
    std::int64_t audioSampleRate() const;
    std::int64_t audioChannels() const;
    CacheStatistics cacheStatistics() const;

    // Sequential decoding: start acts when prepared, not invalidated and not
    // decoding; stop when decoding.
    void startDecoding();
    void stopDecoding();
    // Background prefetching. `direction` must fit 32 bits (else
    // std::out_of_range, a programming error).
    void startPrefetch(std::int64_t direction, double velocity) override;
    void stopPrefetch() override;

    void invalidate();
    // Gives the decoder's work up for good, from any thread, without waiting
    // for the call under way: a preparation ends at its next read of the
    // file with an error, and every read of the file ends as at its end (no
    // more pictures or sound). For a decoder about to be let go; invalidate()
    // still has to follow.
    void interrupt();
    // While on, from any thread: a read that runs long without finding a
    // packet (zeros after the data) ends as at the end of the file instead
    // of running on to the decoder's bound, so that a caller about to move
    // the position is not held by it.
    void cutLongReads(bool on);

    // "FFmpegDecoder(clip.mkv, ready)"; the state is invalidated, not
    // prepared, decoding, prefetching or ready.
    std::string description() const;

private:
    void requirePrepared() const;
    std::shared_ptr<NativeCoreBridge> currentBridge() const;

    const platform::Url url_;
    const DecoderConfiguration configuration_;

    // The decoder lock: held across the start, stop and destroy requests so
    // that each flag changes together with its native request.
    std::mutex lock_;
    std::atomic<bool> isPrepared_ {false};
    std::atomic<bool> isDecoding_ {false};
    std::atomic<bool> isPrefetching_ {false};
    std::atomic<bool> isInvalidated_ {false};

    // Short reads and writes of the members below.
    mutable std::mutex stateMutex_;
    std::shared_ptr<NativeCoreBridge> bridge_;
    std::optional<FFmpegMediaInfo> mediaInfo_;
    std::weak_ptr<FFmpegDecoderDelegate> delegate_;
};

} // namespace ZOZEZizaz
