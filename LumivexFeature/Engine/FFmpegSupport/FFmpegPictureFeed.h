#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Media/PixelBuffer.h"

namespace LumivexFeature {

// Decodes the FFmpeg route's played pictures ahead of the frame clock, on a
// thread of its own: the frame clock only takes a picture that is ready.
// Pictures are made at the render view's size and kept in a small queue
// bounded by bytes, and by time: pictures far apart (a slideshow, a
// timelapse) are decoded about a second before they are due, not many
// seconds ahead, where each would hold the decoder that the sound shares
// (at the start of playing, the sound would wait for all of them).
//
// When the pictures fall behind the sound, the ones that would no longer be
// shown are decoded without being converted, and pictures nothing refers to
// are left out (every other one or so, evenly); when even that is slower than
// the sound, the picture read jumps to the first key frame ahead of the sound
// and goes on from there, once that key frame is no further ahead than the
// picture is behind (CatchUpPolicy decides each). The picture then never
// drifts from the sound for long. Until such a key frame comes near, a late
// picture is made every few tenths of a second all the same and shown, late
// as it is: the picture keeps moving instead of standing still for seconds
// while the sound plays.
//
// Thread-safe. stop(), a new start() and the destructor end the feed's
// thread and wait for it: they return once its current decoder call (if any)
// has ended and the thread is gone.
class FFmpegPictureFeed {
public:
    struct Picture {
        std::shared_ptr<platform::media::PixelBuffer> buffer;
        double time = 0;
    };
    // What the feed reads: the decoder's playback calls. Each may block.
    struct Source {
        std::function<std::optional<Picture>()> next;     // none at the end
        std::function<std::optional<double>()> skip;      // decoded, not converted; none at the end
        std::function<void(bool)> skipNonReference;
        std::function<std::optional<double>(double)> jumpToKeyFrame;  // the key frame's time
        // The first key frame at or after a time, the read left where it is
        // (none: none known; the read then never jumps).
        std::function<std::optional<double>(double)> keyFrameFrom;
        std::function<void(int, int)> setPictureSize;
    };
    // What the feed follows: the sound's position in picture time (none: no
    // sound to follow, every picture is made), where playing is in picture
    // time (none: not known; the read-ahead is then bounded by count and
    // bytes alone), the view's picture size, and the length of one picture.
    struct Timing {
        std::function<std::optional<double>()> soundTime;
        std::function<std::optional<double>()> position;
        std::function<std::pair<int, int>()> pictureSize;
        double frameDuration = 0.04;
    };
    enum class Status { picture, pending, ended };
    struct Taken {
        Status status = Status::pending;
        Picture picture;
    };

    // Bytes of ready pictures kept ahead (at least `minimumPictures`, at most
    // `maximumPictures`).
    static constexpr std::size_t byteBudget = std::size_t {32} << 20;
    static constexpr std::size_t minimumPictures = 2;
    static constexpr std::size_t maximumPictures = 6;
    // Seconds past where playing is that the picture read last may lie
    // before the read waits: the next picture lies after it, so it is
    // decoded at least this long before it is due. Pictures at a video's
    // rate stay within the count well inside it.
    static constexpr double leadSeconds = 1.0;

    FFmpegPictureFeed();
    ~FFmpegPictureFeed();
    FFmpegPictureFeed(const FFmpegPictureFeed&) = delete;
    FFmpegPictureFeed& operator=(const FFmpegPictureFeed&) = delete;

    // Starts decoding ahead (a running feed is stopped first).
    void start(Source source, Timing timing);
    void stop();
    bool isRunning() const;
    // The next ready picture, never waiting: pending while it is decoded,
    // ended after the last picture.
    Taken take();

    // Nothing more to decode for now: not running, at the end, as many
    // pictures ready as the queue holds, or the last one read lies
    // `leadSeconds` past where playing is.
    bool isSettled() const;
    // Waits at most `bound` until `count` pictures are ready (or as many as
    // the queue holds, or the last one read lies `leadSeconds` past where
    // playing is), the read has ended or the feed is stopped; true when
    // there is nothing more to wait for.
    bool waitUntilAhead(std::size_t count, std::chrono::milliseconds bound) const;

    // Whether the current run has read a picture (made or left unmade)
    // whose time lies after `after` and at or before `until`, among the
    // latest `rememberedReads` it read.
    bool readPictureBetween(double after, double until) const;
    static constexpr std::size_t rememberedReads = 32;

    // Counters of the current run.
    std::int64_t picturesLeftUnmade() const;
    std::int64_t jumps() const;

private:
    struct Run;
    // How often a read that waits for playing to come near is looked at again.
    static constexpr std::chrono::milliseconds leadPoll {10};
    static void loop(const std::shared_ptr<Run>& run);
    static bool stepRun(Run& run);
    void stopLocked();
    std::shared_ptr<Run> currentRun() const;

    // Held by start() and stop() across the hand-over of the thread, so a
    // stop from another thread never meets a half-started run.
    std::mutex control_;
    std::thread thread_;  // control_

    mutable std::mutex mutex_;
    std::shared_ptr<Run> run_;  // mutex_
};

} // namespace LumivexFeature
