/*
 * Writes the play, loop and time fields behind the controls, each through one setter that emits
 * its change signal when the value differs, so resetting a state already at its defaults is
 * silent.
 */
#include "LumivexFeature/Models/States/PlaybackState.h"

#include "LumivexFeature/Models/States/ObservedValue.h"

namespace LumivexFeature {

void PlaybackState::setIsPlaying(bool value)
{
    assignNotifying(this, isPlaying_, value, &PlaybackState::isPlayingChanged);
}

void PlaybackState::setIsLooping(bool value)
{
    assignNotifying(this, isLooping_, value, &PlaybackState::isLoopingChanged);
}

void PlaybackState::setCurrentTime(double seconds)
{
    assignNotifying(this, currentTime_, seconds, &PlaybackState::currentTimeChanged);
}

void PlaybackState::reset()
{
    setIsPlaying(false);
    setIsLooping(false);
    setCurrentTime(0);
}

} // namespace LumivexFeature
