/*
 * Carries a scrub gesture from begin through moves to end, keeping two flags and handing control
 * to whichever callbacks are set. The flags change before a callback runs, so a callback that
 * reads this object sees the new state.
 */
#include "LumivexFeature/Models/States/ScrubbingState.h"

#include "LumivexFeature/Models/States/ObservedValue.h"

namespace LumivexFeature {

void ScrubbingState::setOnBeginScrub(BeginCallback callback)
{
    onBeginScrub_ = std::move(callback);
    // Emitted on each call, since two std::function values can't be compared for a change.
    Q_EMIT callbacksChanged();
}

void ScrubbingState::setOnScrubToTime(PositionCallback callback)
{
    onScrubToTime_ = std::move(callback);
    Q_EMIT callbacksChanged();
}

void ScrubbingState::setOnEndScrub(EndCallback callback)
{
    onEndScrub_ = std::move(callback);
    Q_EMIT callbacksChanged();
}

void ScrubbingState::setIsScrubbing(bool value)
{
    assignNotifying(this, isScrubbing_, value, &ScrubbingState::isScrubbingChanged);
}

void ScrubbingState::setWasPlaying(bool value)
{
    assignNotifying(this, wasPlayingBeforeScrub_, value, &ScrubbingState::wasPlayingBeforeScrubChanged);
}

void ScrubbingState::beginScrubbing(bool wasPlaying)
{
    setWasPlaying(wasPlaying);
    setIsScrubbing(true);
    if (onBeginScrub_) {
        // A copy, so a callback that replaces itself stays alive while it runs.
        auto callback = onBeginScrub_;
        callback();
    }
}

void ScrubbingState::scrubToTime(double seconds)
{
    if (!isScrubbing_) {
        beginScrubbing(false);
    }
    if (onScrubToTime_) {
        auto callback = onScrubToTime_;
        callback(seconds);
    }
}

bool ScrubbingState::endScrubbing()
{
    if (!isScrubbing_) {
        return false;
    }
    setIsScrubbing(false);
    // Copied before the callback runs, so a callback that resets or begins another scrub can't
    // alter the value returned.
    const bool resume = wasPlayingBeforeScrub_;
    if (onEndScrub_) {
        auto callback = onEndScrub_;
        callback(resume);
    }
    return resume;
}

void ScrubbingState::reset()
{
    // Drops a scrub without calling the end callback; the installed callbacks stay.
    setIsScrubbing(false);
    setWasPlaying(false);
}

} // namespace LumivexFeature
