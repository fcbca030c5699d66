/*
 * Picks the output for callers that supply none: the process-wide factory if one is set, otherwise
 * a new SDL output.
 */
#include "Platform/Audio/AudioOutput.h"

#include <mutex>

#include "Platform/Audio/SDLAudioOutput.h"

namespace platform::audio {

namespace {

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

AudioOutputFactory& factory()
{
    static AudioOutputFactory factory;
    return factory;
}

} // namespace

std::shared_ptr<AudioOutput> makeDefaultAudioOutput()
{
    // Copied under the lock but called after its release, so a factory may itself call
    // setDefaultAudioOutputFactory() without deadlocking.
    AudioOutputFactory make;
    {
        std::lock_guard lock(factoryMutex());
        make = factory();
    }
    if (make)
        return make();
    return std::make_shared<SDLAudioOutput>();
}

void setDefaultAudioOutputFactory(AudioOutputFactory newFactory)
{
    std::lock_guard lock(factoryMutex());
    factory() = std::move(newFactory);
}

} // namespace platform::audio
