#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "Platform/Foundation/Url.h"
#include "ZOZEZizaz/Internal/NativeCoreApi.h"
#include "ZOZEZizaz/Public/CacheStatistics.h"
#include "ZOZEZizaz/Public/DecoderConfiguration.h"
#include "ZOZEZizaz/Public/FFmpegAudioFrame.h"
#include "ZOZEZizaz/Public/FFmpegFrame.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace ZOZEZizaz {

// Owns one native decoder handle and turns the C interface into the module's
// own types: configuration into the C record, result codes and the native
// last error into FFmpegError, native records into frames, audio blocks and
// media information.
//
// Locks: `lock_` serialises preparation, media information, frame at a
// time, seek, cache clearing and destruction (each for its whole native
// call). The handle itself is guarded by a reader-writer lock: the other
// calls use it under a shared lock, destroy() frees it under the exclusive
// lock, so a call running on another thread either finishes against the live
// handle or, once destruction has begun, answers as if there were no handle.
// Order: lock_, then the handle lock.
class NativeCoreBridge {
public:
    // Throws FFmpegError::invalidFormat with the native last error (or
    // "Failed to create decoder") when the core refuses the path. With a
    // `heldDescriptor` (not -1) the core reads the file held open on it,
    // named `path`.
    NativeCoreBridge(const std::string& path, const DecoderConfiguration& configuration,
                     std::shared_ptr<NativeCoreApi> api = realNativeCore(), int heldDescriptor = -1);
    ~NativeCoreBridge();
    NativeCoreBridge(const NativeCoreBridge&) = delete;
    NativeCoreBridge& operator=(const NativeCoreBridge&) = delete;

    void prepare();
    // Gives the native decoder up for good, without waiting for the call
    // under way on another thread (which holds `lock_`): a preparation ends
    // at its next read of the file with an error, and every read ends as at
    // the end of the file. Takes only the handle lock, shared.
    void interrupt();
    // While on, a read under way or later that has run long without a
    // packet ends as at the end of the file; as interrupt(), without waiting.
    void cutLongReads(bool on);
    FFmpegMediaInfo getMediaInfo(const platform::Url& url);
    std::optional<FFmpegFrame> getFrame(double time, double tolerance);
    std::optional<FFmpegFrame> seek(double time);
    void clearCache();

    // Never throw: failures and a missing handle give none, 0, false or the
    // empty statistics.
    std::optional<FFmpegFrame> getNextFrame();
    // Playback (never throw): the largest picture the sequential read gives;
    // the next picture decoded unconverted (its time; none at the end);
    // leaving out non-reference pictures; the picture read moved on to the
    // first key frame at or after `time` (its time; none without one); that
    // key frame's time alone, the read left where it is.
    void setPlaybackPictureSize(int width, int height);
    std::optional<double> skipNextFrame();
    void setSkipsNonReferencePictures(bool skip);
    std::optional<double> skipToKeyFrame(double time);
    std::optional<double> keyFrameFrom(double time);
    // The time of the picture getFrame would give, the decoder moved to it
    // as getFrame moves it, without making the picture (never throws: none
    // on failure).
    std::optional<double> pictureTimeAt(double time, double tolerance);
    // A slice of the pictures a walk back needs next; whether there is more.
    bool prefetchBehind();
    std::optional<FFmpegAudioFrame> getNextAudioFrame();
    // The same, but a failure of the core (a read that failed short of the
    // end) is thrown rather than taken for the end of the audio.
    std::optional<FFmpegAudioFrame> readNextAudioFrame();
    CacheStatistics getCacheStatistics();
    double currentTime();
    void startDecoding();
    void stopDecoding();
    void startPrefetch(std::int32_t direction, double velocity);
    void stopPrefetch();
    bool hasAudio();
    std::int64_t audioSampleRate();
    std::int64_t audioChannels();
    std::int64_t primeAudioAfterSeek();

    // Frees the native handle once; later calls do nothing.
    void destroy();
    bool isDestroyed() const { return destroyed_.load(std::memory_order_acquire); }

    // Seconds to the native microseconds, rounded to the nearest microsecond
    // (so a frame's own time names that frame); nothing when not finite or
    // out of the 64-bit range.
    static std::optional<std::int64_t> microseconds(double seconds);
    // The C record for a configuration; capacities and the thread count are
    // clamped to 0 ... 4294967295.
    static QvrDecoderConfig toQvrConfig(const DecoderConfiguration& configuration);

private:
    template <class Body>
    auto withHandle(Body&& body);
    template <class Body, class Fallback>
    auto withSharedHandle(Body&& body, Fallback fallback);

    // A call of the core's that answers with a key frame's time (found or
    // not) for a time, in seconds.
    using KeyFrameCall = QvrResult (NativeCoreApi::*)(QvrDecoder*, std::int64_t, std::int64_t*, bool*);
    std::optional<double> keyFrameCall(KeyFrameCall call, double time);

    void checkResult(QvrResult result) const;
    std::string lastErrorText() const;
    FFmpegMediaInfo convertMediaInfo(QvrMediaInfo* info, const platform::Url& url) const;
    FFmpegFrame convertFrame(QvrFrame* frame) const;
    FFmpegAudioFrame convertAudioFrame(QvrAudioFrame* frame) const;
    std::optional<FFmpegFrame> takeFrame(QvrFrame* frame) const;

    const std::shared_ptr<NativeCoreApi> api_;
    QvrDecoder* handle_ = nullptr;  // written only under lock_ and the exclusive handle lock
    std::mutex lock_;
    mutable std::shared_mutex handleLock_;
    std::atomic<bool> destroying_ {false};
    std::atomic<bool> destroyed_ {false};
};

} // namespace ZOZEZizaz
