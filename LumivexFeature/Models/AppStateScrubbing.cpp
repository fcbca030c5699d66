#include "LumivexFeature/Models/AppState.h"

#include <cmath>

#include "LumivexFeature/Models/ScrubCoordinating.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

namespace {

platform::MediaTime engineTime(double seconds)
{
    return platform::MediaTime::fromSeconds(seconds, AppState::engineTimescale);
}

} // namespace

double AppState::frameDuration() const
{
    double fps = defaultFrameRate;
    if (const auto& holder = media_->currentHolder()) {
        if (const auto rate = holder->frameRate()) {
            fps = *rate;
        }
    } else if (const auto& info = media_->ffmpegMediaInfo()) {
        // Files on the FFmpeg route step at their own rate, not the default.
        if (!info->videoTracks().empty()) {
            fps = info->videoTracks().front().frameRate();
        }
    }
    if (!std::isfinite(fps) || fps <= 0) {
        fps = defaultFrameRate;
    }
    return 1.0 / fps;
}

void AppState::seekBackwardOneFrame()
{
    stepOneFrame(false);
}

void AppState::seekForwardOneFrame()
{
    stepOneFrame(true);
}

void AppState::stepOneFrame(bool forward)
{
    const char* name = forward ? "seekForwardOneFrame" : "seekBackwardOneFrame";
    const double duration = frameDuration();
    const double fps = 1.0 / duration;
    // A seek under way has not moved the engine yet: steps count from its target.
    const double position = seekUnderWay() ? seekTarget_
                            : engine_      ? engine_->currentTime()
                                           : playback_->currentTime();
    logger_.debug(std::string(name) + ": using currentPosition=%fs (engine.currentTime)", position);

    if (media_->mediaMode() == MediaMode::video) {
        press({true, forward ? 1.0 : -1.0});
        if (!waitingPresses_.empty()) {
            // Waiting for a seek to land: the steps settle after the press,
            // and again after the step once it is asked.
            scheduleFrameSteppingCleanup(frameSteppingCleanupDelay);
        }
        return;
    }

    // By frame index: adding a rounded frame duration to a position that is
    // itself a little off a frame boundary would drift off the frame grid.
    double frameIndex = std::round(position * fps);
    if (!std::isfinite(frameIndex)) {
        frameIndex = 0;
    }
    double newTime = (frameIndex + (forward ? 1.0 : -1.0)) / fps;
    if (forward) {
        newTime = std::min(newTime, media_->duration());
    } else if (newTime <= 0) {
        newTime = 0;
    }
    logger_.debug(std::string(name) + ": target newTime=%fs", newTime);
    seek(newTime);
}

void AppState::askStep(bool forward)
{
    // The engine counts the frames themselves, from the frame on screen or
    // from where the steps still on their way land, so no press is lost
    // and none counts from a position that has not moved yet. The
    // read-out and the timecode follow the frame once it is on screen.
    cancelFrameSteppingCleanup();
    if (engine_) {
        ++stepsAsked_;
        std::weak_ptr<AppState*> alive = alive_;
        const std::uint64_t serial = engineSerial_;
        engine_->stepFrames(forward ? 1 : -1, [alive, serial](std::optional<double> shown) {
            auto self = alive.lock();
            if (!self || !(*self)->isCurrentEngine(serial)) {
                return;
            }
            AppState& state = **self;
            if (shown) {
                state.namePicture(*shown);
            }
            if (state.stepUnderWay()) {
                ++state.stepsLanded_;
            }
            state.runWaitingPresses();
            // The half second of quiet before the step machinery is let go
            // counts from the last step's picture, not from its press: a
            // step that decodes a whole group of pictures may itself take
            // that long, and letting go under it or just after it would make
            // the next press decode it all again.
            if (!state.stepUnderWay()) {
                state.scheduleFrameSteppingCleanup(frameSteppingCleanupDelay);
            }
        });
        return;
    }
    scheduleFrameSteppingCleanup(frameSteppingCleanupDelay);
}

void AppState::setFrameSteppingCleanupTimer(std::unique_ptr<platform::Timer> timer)
{
    const bool changed = timer.get() != frameSteppingCleanupTimer_.get();
    frameSteppingCleanupTimer_ = std::move(timer);
    if (changed) {
        Q_EMIT frameSteppingCleanupTimerChanged();
    }
}

void AppState::scheduleFrameSteppingCleanup(double delay)
{
    if (frameSteppingCleanupTimer_) {
        frameSteppingCleanupTimer_->invalidate();
    }
    std::weak_ptr<AppState*> alive = alive_;
    platform::Executor* executor = &executor_;
    setFrameSteppingCleanupTimer(timers_.scheduledTimer(delay, false, [alive, executor] {
        executor->post([alive] {
            auto self = alive.lock();
            if (!self) {
                return;
            }
            AppState& state = **self;
            if (state.scrubbing_->isScrubbing()) {
                return; // the drag owns the scrub machinery now
            }
            if (state.stepUnderWay()) {
                return; // its landing arms the clean-up again
            }
            if (state.engine_) {
                state.engine_->cleanupScrubbing();
            }
            state.logger_.debug("Frame stepping cleanup completed after inactivity");
        });
    }));
}

void AppState::cancelFrameSteppingCleanup()
{
    if (frameSteppingCleanupTimer_) {
        frameSteppingCleanupTimer_->invalidate();
    }
    setFrameSteppingCleanupTimer(nullptr);
}

void AppState::beginScrubbing()
{
    const MediaMode mode = media_->mediaMode();
    if (!mode.showsPlaybackControls()) {
        return;
    }
    const bool wasPlaying = playback_->isPlaying();
    if (!scrubbing_->isScrubbing()) {
        lastScrubTime_.reset();
    }
    const auto& coordinator = engineState_->coordinator();
    if (mode == MediaMode::video && coordinator) {
        executor_.post([coordinator] { coordinator->beginScrub({}); });
    } else if (playback_->isPlaying()) {
        // A drag that already ended and resumed playback must not pause it.
        pauseUnlessOvertaken([](AppState& state) { state.engine_->pauseForScrubbing({}); });
    }
    scrubbing_->beginScrubbing(wasPlaying);
}

void AppState::scrubToTime(double seconds)
{
    logger_.debug("scrubToTime called: %fs, mediaMode=%s, engine=%{bool}d", seconds,
                  std::string(media_->mediaMode().name()), engine_ != nullptr);
    if (!scrubbing_->isScrubbing()) {
        logger_.debug("scrubToTime: auto-beginning scrubbing");
        beginScrubbing();
    }
    scrubbing_->scrubToTime(seconds);
}

void AppState::handleScrubToTime(double seconds)
{
    const MediaMode mode = media_->mediaMode();
    const auto& coordinator = engineState_->coordinator();
    if (mode == MediaMode::video && coordinator) {
        std::weak_ptr<AppState*> alive = alive_;
        executor_.post([alive, coordinator, seconds] {
            coordinator->updateScrub(seconds, [alive, seconds] {
                if (auto self = alive.lock()) {
                    (*self)->playback_->setCurrentTime(seconds);
                    (*self)->timecodeViewModel_->updatePlaybackTime(seconds);
                }
            });
        });
        return;
    }
    if (mode.showsPlaybackControls() && engine_) {
        const double clamped = std::isnan(seconds) ? 0.0 : std::max(0.0, std::min(seconds, media_->duration()));
        lastScrubTime_ = clamped;
        if (mode == MediaMode::video) {
            // The read-out and the timecode name the frame the engine puts on
            // screen (the nearest to the position), once it is there.
            logger_.debug("handleScrubToTime: calling engine.scrubToTime(%fs)", clamped);
            std::weak_ptr<AppState*> alive = alive_;
            engine_->scrubToTime(engineTime(clamped), [alive](double shown) {
                auto self = alive.lock();
                // Once playback has resumed, the time updates own the read-out.
                if (!self || (*self)->playback_->isPlaying()) {
                    return;
                }
                // The frame's own time names its picture, on either route.
                (*self)->namePicture(shown);
            });
            return;
        }
        playback_->setCurrentTime(clamped);
        timecodeViewModel_->updatePlaybackTime(clamped);
        return;
    }
    logger_.debug("handleScrubToTime: guard failed - mediaMode=%s, engine=%{bool}d", std::string(mode.name()),
                  engine_ != nullptr);
}

void AppState::endScrubbing()
{
    if (!scrubbing_->isScrubbing()) {
        return;
    }
    const auto& coordinator = engineState_->coordinator();
    if (media_->mediaMode() == MediaMode::video && coordinator) {
        executor_.post([coordinator] { coordinator->endScrub(std::nullopt, {}); });
    }
    scrubbing_->endScrubbing();
}

void AppState::handleEndScrub(bool shouldResume)
{
    const MediaMode mode = media_->mediaMode();
    if (mode == MediaMode::video) {
        if (engine_) {
            // The last position asked for: its frame may still be on its way.
            engine_->cleanupScrubbing();
            engine_->prepareForPlaybackAfterScrub(lastScrubTime_.value_or(playback_->currentTime()));
        }
        lastScrubTime_.reset();
    } else if (mode == MediaMode::audioOnly) {
        seek(playback_->currentTime());
    }
    if (shouldResume) {
        play();
    }
}

} // namespace LumivexFeature
