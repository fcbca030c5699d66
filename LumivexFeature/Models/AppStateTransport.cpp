#include "LumivexFeature/Models/AppState.h"

#include <algorithm>
#include <cmath>

#include "LumivexFeature/Models/ErrorText.h"
#include "Platform/Foundation/Error.h"

namespace LumivexFeature {

namespace {

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

void AppState::play()
{
    if (!media_->mediaMode().showsPlaybackControls()) {
        return;
    }
    // A play pressed while a frame step is on its way starts from the
    // step's picture once it is on screen: started now, it would play from
    // the picture before the step, and the step's picture, landing later,
    // would stay on screen under another position. The window shows it
    // playing at once.
    if (std::any_of(waitingPresses_.begin(), waitingPresses_.end(), [](const Press& press) { return press.play; })) {
        return;  // one is waiting already
    }
    if (engine_ && !playback_->isPlaying() && (stepUnderWay() || !waitingPresses_.empty())) {
        playback_->setIsPlaying(true);
        press({false, 0, true});
        return;
    }
    startPlaying();
}

bool AppState::dropWaitingPlay()
{
    const auto before = waitingPresses_.size();
    std::erase_if(waitingPresses_, [](const Press& press) { return press.play; });
    return waitingPresses_.size() != before;
}

void AppState::startPlaying()
{
    ++transportSequence_;
    if (engine_) {
        engine_->play();
    }
    playback_->setIsPlaying(true);
    startTimeUpdates();

    const bool meteringEnabled = engine_ && engine_->isAudioMeteringEnabled();
    debugLog_.write(std::string("[AppState] play() - engine: ") + boolText(engine_ != nullptr)
                    + ", isAudioMeteringEnabled: " + boolText(meteringEnabled));
    if (engine_ && !meteringEnabled) {
        debugLog_.write("[AppState] Installing audio meter tap...");
        logger_.debug("Installing audio meter tap...");
        try {
            engine_->installAudioMeterTap(meterTapBufferSize);
            debugLog_.write("[AppState] Audio meter tap installed successfully");
            logger_.debug("Audio meter tap installed successfully");
        } catch (...) {
            const auto error = std::current_exception();
            debugLog_.write("[AppState] Failed to install audio meter tap: " + plainDescription(error));
            logger_.error("Failed to install audio meter tap: %s", platform::localizedDescription(error));
        }
    } else {
        debugLog_.write("[AppState] Audio meter tap already installed or no engine");
        logger_.debug("Audio meter tap already installed or no engine");
    }
}

void AppState::pauseUnlessOvertaken(std::function<void(AppState&)> pauseEngine)
{
    const std::uint64_t sequence = ++transportSequence_;
    dropWaitingPlay();
    playback_->setIsPlaying(false);
    stopTimeUpdates();
    std::weak_ptr<AppState*> alive = alive_;
    executor_.post([alive, sequence, pauseEngine = std::move(pauseEngine)] {
        auto self = alive.lock();
        if (self && (*self)->engine_ && (*self)->transportSequence_ == sequence) {
            pauseEngine(**self);
        }
    });
}

void AppState::pause()
{
    if (dropWaitingPlay()) {
        // The play never reached the engine, which stays as it is (a pause
        // asked for before that play is still on its way to it).
        playback_->setIsPlaying(false);
        stopTimeUpdates();
        return;
    }
    // A play() made after this pause was asked for wins: pausing then would
    // leave the window marked playing over a paused engine.
    pauseUnlessOvertaken([](AppState& app) {
        std::weak_ptr<AppState*> alive = app.alive_;
        app.engine_->pause([alive] {
            auto self = alive.lock();
            if (!self || !(*self)->engine_) {
                return;
            }
            AppState& state = **self;
            if (state.seekUnderWay()) {
                return; // the seek's landing names the position
            }
            // The engine's position is now the frame left on screen; the
            // timecode names it too (a time update may have named a frame
            // that the pause then dropped).
            const double time = state.engine_->currentTime();
            state.namePicture(time);
            state.logger_.debug("pause: synced playback.currentTime to %fs", time);
        });
    });
}

void AppState::togglePlayPause()
{
    if (playback_->isPlaying()) {
        pause();
    } else {
        play();
    }
}

void AppState::seek(double seconds)
{
    double target = std::isnan(seconds) ? 0.0 : std::max(0.0, std::min(seconds, media_->duration()));
    playback_->setCurrentTime(target);
    const std::uint64_t asked = ++seeksAsked_;
    seekTarget_ = target;

    std::weak_ptr<AppState*> alive = alive_;
    executor_.post([alive, target, asked] {
        auto self = alive.lock();
        if (!self) {
            return;
        }
        if (!(*self)->engine_) {
            (*self)->seekLanded(asked);
            return;
        }
        (*self)->engine_->seek(target, [alive, asked] {
            if (auto self = alive.lock()) {
                (*self)->seekLanded(asked);
            }
        });
    });
}

void AppState::seekBy(double seconds)
{
    press({false, seconds});
}

void AppState::press(Press press)
{
    waitingPresses_.push_back(press);
    runWaitingPresses();
}

void AppState::runWaitingPresses()
{
    while (!waitingPresses_.empty()) {
        const Press next = waitingPresses_.front();
        // Steps follow steps, and seeks seeks, at once: the engine counts
        // steps on from where those under way land, and a seek counts from
        // the target of the one before. Across the two kinds, the press
        // waits until the ones before have landed.
        if (next.step ? seekUnderWay() : stepUnderWay()) {
            return;
        }
        waitingPresses_.pop_front();
        if (next.play) {
            startPlaying();
        } else if (next.step) {
            askStep(next.amount > 0);
        } else {
            seek((seekUnderWay() ? seekTarget_ : playback_->currentTime()) + next.amount);
        }
    }
}

void AppState::forgetPresses()
{
    seeksLanded_ = seeksAsked_;
    stepsLanded_ = stepsAsked_;
    waitingPresses_.clear();
}

void AppState::seekLanded(std::uint64_t asked)
{
    if (asked <= seeksLanded_) {
        return;
    }
    seeksLanded_ = asked;
    if (seekUnderWay() || !engine_) {
        return;
    }
    // The last seek asked for is done: the read-out and the timecode name
    // where the engine is now (the times it reported meanwhile were held back).
    const double time = engine_->currentTime();
    // The engine keeps a target beyond the picture's own frame as the
    // position (to its 1/600 s), but lands a target within it on the
    // picture's own time: a position moved off the target is a picture's.
    // Near the end the engine holds the target back from the end instead.
    constexpr double targetRounding = 1.0 / 1200 + 1e-9;
    constexpr double heldBackFromEnd = 0.1 + targetRounding;
    const bool onPicture = std::abs(time - seekTarget_) > targetRounding
        && seekTarget_ < media_->duration() - heldBackFromEnd;
    if (onPicture) {
        namePicture(time);
    } else {
        showPlainPosition(time);
    }
    runWaitingPresses();
}

void AppState::toggleLoop()
{
    playback_->setIsLooping(!playback_->isLooping());
    if (engine_) {
        engine_->setIsLooping(playback_->isLooping());
    }
}

void AppState::toggleMute()
{
    volumeState_->setVolume(volumeState_->volume() > 0 ? 0.0f : 1.0f);
}

void AppState::startTimeUpdates()
{
    std::weak_ptr<AppState*> alive = alive_;
    engineState_->startTimeUpdates([alive] {
        if (auto self = alive.lock()) {
            (*self)->updateCurrentTime();
        }
    });
}

void AppState::updateCurrentTime()
{
    if (!engine_ || seekUnderWay()) {
        return;
    }
    const double time = engine_->currentTime();
    playback_->setCurrentTime(time);
    // The clock runs on between pictures: within the frame of the picture
    // last put on screen, that picture still names the moment (a picture a
    // little early would otherwise be named by the slot before it until the
    // clock reached its slot); past it (a stretch without pictures) the
    // clock's own position is named.
    if (namedPicture_ && time >= *namedPicture_ && time - *namedPicture_ < frameDuration()) {
        timecodeViewModel_->updatePictureTime(*namedPicture_);
    } else {
        timecodeViewModel_->updatePlaybackTime(time);
    }
}

void AppState::showPlainPosition(double time)
{
    namedPicture_.reset();
    plainPosition_ = time;
    playback_->setCurrentTime(time);
    timecodeViewModel_->updatePlaybackTime(time);
}

void AppState::namePicture(double time)
{
    plainPosition_.reset();
    playback_->setCurrentTime(time);
    if (media_->mediaMode() != MediaMode::video) {
        timecodeViewModel_->updatePlaybackTime(time);
        return;
    }
    namedPicture_ = time;
    timecodeViewModel_->updatePictureTime(time);
}

void AppState::handleDidFinishPlaying(std::uint64_t serial)
{
    if (!isCurrentEngine(serial)) {
        return;
    }
    if (playback_->isLooping()) {
        seek(0);
        play();
    } else {
        playback_->setIsPlaying(false);
        stopTimeUpdates();
        // The last time update may be up to a tick behind the end, or never
        // have come (played from past the real end of a file that states
        // more than it holds): name where the engine stopped.
        namePicture(engine_->currentTime());
    }
}

void AppState::handleDidUpdateTime(std::uint64_t serial, double seconds)
{
    if (!isCurrentEngine(serial) || seekUnderWay()) {
        return;
    }
    // The engine reports the time of each picture it puts on screen, and,
    // after a seek that kept its target between pictures far apart, that
    // target again with the picture before it: a position, not a picture.
    constexpr double targetRounding = 1.0 / 1200 + 1e-9;
    if (plainPosition_ && std::abs(seconds - *plainPosition_) <= targetRounding) {
        showPlainPosition(seconds);
    } else {
        namePicture(seconds);
    }
}

void AppState::handleDidEncounterError(std::uint64_t serial, const MediaError& error)
{
    if (!isCurrentEngine(serial)) {
        return;
    }
    if (error.kind() == MediaError::Kind::playbackFailed) {
        // The engine could not read the file on (damaged, cut short): it is
        // told as it is, and what could be read stays in the window to be
        // played again, sought in and stepped through.
        media_->setPlaybackError(error);
        // The time updates may be a tick behind where the engine stopped:
        // the read-out names the picture left on screen.
        const double time = engine_->currentTime();
        playback_->setCurrentTime(time);
        timecodeViewModel_->updatePlaybackTime(time);
    } else {
        media_->setError(MediaError::playbackFailed(std::make_exception_ptr(error)));
    }
    playback_->setIsPlaying(false);
    stopTimeUpdates();
}

void AppState::handleDidUpdateAudioLevels(std::uint64_t serial, const AudioMeterData& data)
{
    if (!isCurrentEngine(serial)) {
        return;
    }
    volumeState_->setAudioMeterLevels({data.left, data.right});
}

void AppState::handleDidUpdateDozAudioMeter(std::uint64_t serial, const DozAudioMeterData& data)
{
    if (!isCurrentEngine(serial)) {
        return;
    }
    dozFeatures_->updateMeter(data);
}

} // namespace LumivexFeature
