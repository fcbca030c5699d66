#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Media/PixelBuffer.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace LumivexFeature {

class MediaPlayerEngine;

// What the engine core needs of the FFmpeg route (decoder state and its
// audio/video feeding). The FFmpeg path registers a factory; until then an
// engine has no FFmpeg route and `isActive()` is false.
class FFmpegRoute {
public:
    struct MediaInfo {
        double duration = 0;
        bool hasVideo = false;
        double frameRate = 0;  // of the first video track; <= 0 when unknown
        std::string videoCodec;  // codec name of the first video track
    };
    using Factory = std::function<std::shared_ptr<FFmpegRoute>(const std::weak_ptr<MediaPlayerEngine>& engine)>;

    virtual ~FFmpegRoute() = default;

    virtual bool isActive() const = 0;
    virtual std::optional<MediaInfo> mediaInfo() const = 0;
    // The decoder's full media information once prepared (the inspector's
    // and the window's view of an FFmpeg-route file).
    virtual std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo() const = 0;
    virtual bool hasAudio() const = 0;
    // Opens and prepares the decoder for the engine's resolved URL (throws).
    virtual void setupFFmpegDecoding() = 0;
    // Builds the engine's audio graph for decoded FFmpeg audio (throws).
    virtual void setupFFmpegAudioPlayback() = 0;
    virtual void seek(double seconds) = 0;
    virtual long primeAudioAfterSeek() = 0;
    virtual void startDecoding() = 0;
    virtual void stopDecoding() = 0;
    // The engine is stopped for good: every read of the file, under way or
    // later, ends at once as at the end of the file, so nothing that waits
    // for one (stopping the decoding, a transport request) waits long.
    virtual void giveUp() {}
    // Schedules up to twelve decoded audio buffers; returns when done.
    virtual void preScheduleFFmpegAudioBuffers() = 0;
    // Pictures decoded ahead before the sound starts: the lead a picture
    // needs to count as in time.
    static constexpr std::size_t picturesBeforeSound = 3;
    // Waits at most `bound` until `count` pictures are decoded ahead (or as
    // many as are kept ahead, or the read has ended); true when there is
    // nothing more to wait for, as when nothing is decoded ahead.
    virtual bool waitForPicturesAhead(std::size_t /*count*/, std::chrono::milliseconds /*bound*/) { return true; }

    // Video, for the frame clock (display-link thread) and scrubbing. Each
    // answers null instead of throwing.
    // The next picture of the sequential read; null at the end of the video.
    virtual std::shared_ptr<platform::media::PixelBuffer> getNextFrame() = 0;
    // The frame clock's read: the next picture with its time in seconds, or
    // `pending` while it is still being decoded (decoding runs ahead on a
    // thread of the route's own), or neither at the end of the video. Never
    // waits for a decode.
    struct NextPicture {
        std::shared_ptr<platform::media::PixelBuffer> picture;
        double time = 0;
        bool pending = false;
    };
    virtual NextPicture takeNextPicture()
    {
        NextPicture next;
        next.picture = getNextFrame();
        next.time = currentTime();
        return next;
    }
    // The decoder's position in seconds (the time of the picture last read).
    virtual double currentTime() const = 0;
    // Where the route's times start in the file's own: the first picture's
    // time when sound starts before it (0 otherwise).
    virtual double videoOrigin() const { return 0; }
    // Whether the pictures decoded ahead of the frame clock since playing
    // started (shown, waiting or passed over) include one whose time lies
    // after `after` and at or before `until` (among the latest ones read).
    virtual bool readPictureBetween(double after, double until) const
    {
        (void)after;
        (void)until;
        return false;
    }
    // The frame clock found the end of the video with looping on: read the
    // video again from the start once the sound has reached its end too.
    // The next getNextFrame() then gives the first picture; with sound, the
    // frame clock shows it when the new pass is heard (the old pass's sound
    // still queued plays first).
    virtual void restartVideoForLoop() = 0;
    // With looping off, whether the sound of the run of `generation` has
    // reached the end of the file's sound (nothing more of it to schedule):
    // pictures that ended before it stay until its last buffer is heard.
    // A route that cannot tell answers true.
    virtual bool soundEnded(std::int64_t generation) const
    {
        (void)generation;
        return true;
    }
    // The picture covering `seconds` within `tolerance` seconds.
    virtual std::shared_ptr<platform::media::PixelBuffer> getFrame(double seconds, double tolerance) = 0;
    // The picture of getFrame() with its own time in seconds (no picture when
    // there is none): in presentation order the first picture at or after
    // `seconds` - `tolerance`. Steps count pictures by their times, which
    // on a variable-rate file lie off any frame grid.
    virtual NextPicture pictureAt(double seconds, double tolerance) = 0;
    // The time of the picture pictureAt() would give (none when it would
    // give none), the decoder moved as pictureAt() moves it, without making
    // the picture: a step learns which picture follows which this way and
    // makes only the one it shows.
    virtual std::optional<double> pictureTimeAt(double seconds, double tolerance)
    {
        const NextPicture found = pictureAt(seconds, tolerance);
        return found.picture ? std::optional<double>(found.time) : std::nullopt;
    }
    // Between frame steps: a slice (about one picture) of the pictures a
    // walk back needs next; whether there is more to do. Nothing while playing.
    virtual bool prefetchBehind() { return false; }
    // Moves the read position precisely to `seconds`; the picture there.
    virtual std::shared_ptr<platform::media::PixelBuffer> seekFrame(double seconds) = 0;
    // seekFrame() with the picture's own time in seconds (no picture when
    // there is none): a drag names the picture it shows by that time.
    virtual NextPicture seekFrameAndTime(double seconds)
    {
        NextPicture landed;
        landed.picture = seekFrame(seconds);
        landed.time = currentTime();
        return landed;
    }
    // The picture the last seek() landed on while it is still the next one
    // to be read; the decoder's current time is its time.
    virtual std::shared_ptr<platform::media::PixelBuffer> seekPicture() { return nullptr; }
    // seekPicture() with its time in seconds (no picture when there is none).
    virtual NextPicture seekPictureAndTime() { return {}; }

    static void setFactory(Factory factory);
    static Factory factory();
};

} // namespace LumivexFeature
