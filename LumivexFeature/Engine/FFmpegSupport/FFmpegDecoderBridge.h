#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Media/PixelBuffer.h"
#include "ZOZEZizaz/Public/CacheStatistics.h"
#include "ZOZEZizaz/Public/DecoderConfiguration.h"
#include "ZOZEZizaz/Public/FFmpegAudioFrame.h"
#include "ZOZEZizaz/Public/FFmpegDecoder.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace ZOZEZizaz {
class NativeCoreApi;
}

namespace LumivexFeature {

// The playback engine's handle on one FFmpeg decoder, and the two extension
// tests that pick a file's road before any engine exists.
//
// Owns the decoder; every call copies the decoder reference under a short
// lock and calls it outside the lock, so invalidate() never waits behind a
// decode. Frame requests answer null instead of throwing (the failure is
// logged). Thread-safe.
class FFmpegDecoderBridge {
public:
    // Throws the decoder's construction error (missing file, refused file).
    FFmpegDecoderBridge(const platform::Url& url, const ZOZEZizaz::DecoderConfiguration& configuration);
    // The same over another native layer (tests drive a fake one); null:
    // the real native decoding core.
    FFmpegDecoderBridge(const platform::Url& url, const ZOZEZizaz::DecoderConfiguration& configuration,
                        std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore);
    // Invalidates: dropping the bridge always destroys its native decoder.
    ~FFmpegDecoderBridge();
    FFmpegDecoderBridge(const FFmpegDecoderBridge&) = delete;
    FFmpegDecoderBridge& operator=(const FFmpegDecoderBridge&) = delete;

    // Blocking (opens and probes the file): never on the main thread.
    // Throws FFmpegError::invalidHandle after invalidate(), else the decoder's error.
    void prepare();
    // Set by a successful prepare(); kept after invalidate().
    std::optional<ZOZEZizaz::FFmpegMediaInfo> mediaInfo() const;
    // Seconds; 0 until prepared.
    double duration() const;

    std::shared_ptr<platform::media::PixelBuffer> getFrame(const platform::MediaTime& time,
                                                           const platform::MediaTime& tolerance);
    std::shared_ptr<platform::media::PixelBuffer> seek(const platform::MediaTime& time);
    std::shared_ptr<platform::media::PixelBuffer> getNextFrame();
    // Playback's read (never throws; none at the end): the next picture with
    // its time in seconds, no larger than the playback picture size; the next
    // picture's time only (decoded, not converted); leaving out non-reference
    // pictures; a jump of the picture read to a key frame at or after `time`;
    // the time of that key frame, the read left where it is.
    struct Picture {
        std::shared_ptr<platform::media::PixelBuffer> buffer;
        double time = 0;
    };
    std::optional<Picture> getNextPicture();
    // getFrame() with the picture's own presentation time in seconds (on the
    // decoder's clock): stepping by pictures needs to know which one came.
    std::optional<Picture> getPicture(const platform::MediaTime& time, const platform::MediaTime& tolerance);
    // The time getPicture would give, without making the picture.
    std::optional<double> getPictureTime(const platform::MediaTime& time, const platform::MediaTime& tolerance);
    // seek() with the picture's own presentation time in seconds (on the
    // decoder's clock): a drag names the picture it shows, not its position.
    std::optional<Picture> seekToPicture(const platform::MediaTime& time);
    std::optional<double> skipNextPicture();
    void setPlaybackPictureSize(int width, int height);
    void setSkipsNonReferencePictures(bool skip);
    std::optional<double> skipToKeyFrame(double time);
    std::optional<double> keyFrameFrom(double time);
    // Between frame steps walking back: a slice of the pictures the walk
    // needs next (never throws); whether there is more to do.
    bool prefetchBehind();
    std::optional<ZOZEZizaz::FFmpegAudioFrame> getNextAudioFrame();
    long primeAudioAfterSeek();
    void startDecoding();
    void stopDecoding();
    void startPrefetch(std::int64_t direction, double velocity);
    void stopPrefetch();
    ZOZEZizaz::CacheStatistics cacheStatistics() const;
    // Throws FFmpegError::invalidHandle after invalidate(), else the decoder's error.
    void clearCache();
    double currentTime() const;
    bool hasAudio() const;
    std::int64_t audioSampleRate() const;
    std::int64_t audioChannels() const;
    void invalidate();
    // Gives the decoder up for good without waiting for a call under way:
    // that read and every later one end as at the end of the file.
    void interrupt();
    // While on: a read that runs long without a packet ends as at the end
    // of the file (FFmpegDecoder::cutLongReads).
    void cutLongReads(bool on);

    // The file plays through the native decoding core (container formats the
    // media framework does not read). Compared lower-cased.
    static bool requiresFFmpeg(const platform::Url& url);
    // A bare H.264/HEVC elementary stream: refused, it carries no timing.
    static bool isRawElementaryStream(const platform::Url& url);

private:
    std::shared_ptr<ZOZEZizaz::FFmpegDecoder> currentDecoder() const;

    std::shared_ptr<ZOZEZizaz::FFmpegDecoder> decoder_;  // lock_
    mutable std::mutex lock_;
    std::optional<ZOZEZizaz::FFmpegMediaInfo> mediaInfo_;  // lock_ (short reads and writes)
    platform::Logger log_ {"Lumivex", "FFmpegBridge"};
};

} // namespace LumivexFeature
