#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

class MediaPlayerEngine;

// The engine's seam to its scrub machinery: serves "show the frame at this time"
// requests, the newest request winning. The frame-accurate scrubbing replaces
// the default through setFactory(); the default serves no frame: it completes
// every request with no image, on the engine's main executor.
class EngineScrubbing {
public:
    using Completion = std::function<void(std::shared_ptr<const platform::video::VideoImage>)>;
    using Factory = std::function<std::shared_ptr<EngineScrubbing>()>;
    // A stepped picture and the presentation time of the frame it shows.
    struct SteppedFrame {
        std::shared_ptr<const platform::video::VideoImage> image;
        platform::MediaTime frameTime = platform::MediaTime::invalid;
    };
    using LateStep = std::function<void(SteppedFrame)>;
    // Told the presentation time of the frame put on screen.
    using FrameShown = std::function<void(platform::MediaTime)>;
    // Told the time of the frame a step put on screen; nothing when it failed.
    using StepShown = std::function<void(std::optional<platform::MediaTime>)>;

    virtual ~EngineScrubbing() = default;

    // Serves a request for `engine` (which is alive during the call; hold it
    // weakly beyond). Completion on the main executor, possibly never when a
    // newer request replaces this one.
    virtual void scrubToTime(MediaPlayerEngine& engine, const platform::MediaTime& time, Completion completion);
    // The same request; `shown` learns the time of the frame that was put on
    // screen for it (the default: the requested time).
    virtual void scrubShowingFrame(MediaPlayerEngine& engine, const platform::MediaTime& time, FrameShown shown);
    // Moves `count` frames (negative: back) from the frame on screen, or from
    // where the steps still on their way will land; every call counts. Main
    // thread; returns at once, `shown` follows on the main executor.
    virtual void stepFrames(MediaPlayerEngine& engine, int count, StepShown shown);
    // A picture playback put on screen (main thread), with the presentation
    // time of the frame it shows.
    virtual void pictureShown(MediaPlayerEngine& engine,
        const std::shared_ptr<const platform::video::VideoImage>& image, const platform::MediaTime& time)
    {
        (void)engine, (void)image, (void)time;
    }
    // Playback of `engine` has paused on the picture on screen (any thread).
    virtual void playbackPaused(MediaPlayerEngine& engine) { (void)engine; }
    // Playback of `engine` is starting: the decoding the steps do ahead of
    // the next press stops (on a slow machine it would hold up the first
    // pictures played); the next step takes it up again. Returns at once.
    virtual void playbackStarting() {}
    // Drops pending work and resets the machinery; returns at once.
    virtual void cleanup() {}
    // Its engine has stopped for good: pending requests are dropped and the
    // decodes under way stop at their next sample. Returns at once, so the
    // decodes end while the engine's other work ends too.
    virtual void cancel() {}
    // Starts building the keyframe index of `url` in the background.
    virtual void buildKeyframeIndex(const platform::Url& url) { (void)url; }
    // Builds the keyframe index of `url` and returns when it is built; with a
    // positive duration also configures the lookahead. Blocks: not for the
    // main thread.
    virtual void buildKeyframeIndexAsync(const platform::Url& url, double duration) { (void)url, (void)duration; }
    // The exact frame at `time` for a frame step of `engine`, waiting a
    // bounded time (nothing when none could be made in time). A frame that
    // is made after the wait reaches `late` on the main executor.
    virtual SteppedFrame stepToFrame(MediaPlayerEngine& engine, const platform::MediaTime& time, LateStep late)
    {
        (void)engine, (void)time, (void)late;
        return {};
    }
    // Also drops the decoder session, caches, keyframe index and lookahead.
    virtual void fullCleanup() {}
    virtual void setLookaheadEnabled(bool enabled) { (void)enabled; }
    virtual std::string getLookaheadStats() const { return "Lookahead: not configured"; }

    // A new scrub state from the current factory (the default without one).
    static std::shared_ptr<EngineScrubbing> make();
    // An empty factory restores the default.
    static void setFactory(Factory factory);
};

} // namespace LumivexFeature
