/*
 * Holds a rate and a pitch for the node while handing its input's audio on untouched. The setters
 * limit and store their value in an atomic, then go through one shared check that may log.
 * render() reads neither value.
 */
#include "Platform/Audio/AudioUnitTimePitch.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Logger.h"

namespace platform::audio {

std::shared_ptr<AudioUnitTimePitch> AudioUnitTimePitch::make()
{
    return std::shared_ptr<AudioUnitTimePitch>(new AudioUnitTimePitch());
}

void AudioUnitTimePitch::setRate(float rate)
{
    // NaN would pass through std::clamp, since its comparisons are false; returning here keeps the
    // previous rate.
    if (!std::isfinite(rate))
        return;
    rate_.store(std::clamp(rate, 1.0f / 32.0f, 32.0f));
    warnIfNotIdentity();
}

void AudioUnitTimePitch::setPitch(float cents)
{
    if (!std::isfinite(cents))
        return;
    pitch_.store(std::clamp(cents, -2400.0f, 2400.0f));
    warnIfNotIdentity();
}

void AudioUnitTimePitch::warnIfNotIdentity()
{
    // The exchange runs only for a non-default value, so setting 1.0 or 0 does not use up the
    // single warning.
    if ((rate_.load() != 1.0f || pitch_.load() != 0.0f) && !warned_.exchange(true)) {
        static const Logger logger("Lumivex", "AudioEngine");
        logger.warning("Time-pitch rate %f and pitch %f are not applied: audio passes through unchanged",
                       static_cast<double>(rate_.load()), static_cast<double>(pitch_.load()));
    }
}

void AudioUnitTimePitch::render(float* const* out, std::uint32_t channels, std::uint32_t frames,
                                const AudioRenderPull& input, AudioRenderContext&) noexcept
{
    input(out, channels, frames);
}

} // namespace platform::audio
