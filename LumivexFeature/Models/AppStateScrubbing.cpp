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
    const double position = engine_ ? engine_->currentTime() : playback_->currentTime();
    logger_.debug(std::string(name) + ": using currentPosition=%fs (engine.currentTime)", position);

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

    if (media_->mediaMode() != MediaMode::video) {
        seek(newTime);
        return;
    }
    cancelFrameSteppingCleanup();
    playback_->setCurrentTime(newTime);
    if (engine_ && engine_->stepToFrame(engineTime(newTime))) {
        std::weak_ptr<AppState*> alive = alive_;
        executor_.post([alive, newTime] {
            if (auto self = alive.lock()) {
                (*self)->timecodeViewModel_->updatePlaybackTime(newTime);
            }
        });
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
    const auto& coordinator = engineState_->coordinator();
    if (mode == MediaMode::video && coordinator) {
        executor_.post([coordinator] { coordinator->beginScrub({}); });
    } else if (playback_->isPlaying()) {
        const std::uint64_t sequence = ++transportSequence_;
        playback_->setIsPlaying(false);
        stopTimeUpdates();
        std::weak_ptr<AppState*> alive = alive_;
        executor_.post([alive, sequence] {
            auto self = alive.lock();
            // A drag that already ended and resumed playback must not pause it.
            if (self && (*self)->engine_ && (*self)->transportSequence_ == sequence) {
                (*self)->engine_->pauseForScrubbing({});
            }
        });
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
        playback_->setCurrentTime(clamped);
        timecodeViewModel_->updatePlaybackTime(clamped);
        if (mode == MediaMode::video) {
            logger_.debug("handleScrubToTime: calling engine.scrubToTime(%fs)", clamped);
            engine_->scrubToTime(engineTime(clamped));
        }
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
            engine_->cleanupScrubbing();
            engine_->prepareForPlaybackAfterScrub(playback_->currentTime());
        }
    } else if (mode == MediaMode::audioOnly) {
        seek(playback_->currentTime());
    }
    if (shouldResume) {
        play();
    }
}

} // namespace LumivexFeature
