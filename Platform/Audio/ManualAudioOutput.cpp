/*
 * Stands in for a sound device whose clock is the caller. start() attaches a client, render()
 * pulls its mix in slices and sorts the interleaved samples into a planar buffer, and stop()
 * detaches it. All of them share one mutex, so a client is not detached while its slice is being
 * mixed.
 */
#include "Platform/Audio/ManualAudioOutput.h"

#include <algorithm>

#include "Platform/Audio/AudioMixerNode.h"
#include "Platform/Foundation/Error.h"

namespace platform::audio {

ManualAudioOutput::ManualAudioOutput()
    : ManualAudioOutput(*AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, 2, false))
{
}

// Only the rate and channel count come from the caller; float samples and separate planes are
// fixed because render() writes through floatChannelData().
ManualAudioOutput::ManualAudioOutput(const AudioFormat& format)
    : format_(*AudioFormat::make(CommonFormat::pcmFormatFloat32, format.sampleRate(),
                                 std::clamp<std::uint32_t>(format.channelCount(), 1, 64), false))
{
}

void ManualAudioOutput::start(AudioOutputClient& client)
{
    std::lock_guard lock(mutex_);
    // Starting again with the same client is accepted; a different one throws and leaves the first
    // attached.
    if (client_ != nullptr && client_ != &client)
        throw PlatformError("platform.audio.AudioOutput", 2,
                            {{std::string(NSLocalizedDescriptionKey), "The audio output is in use by another engine"}});
    client_ = &client;
}

void ManualAudioOutput::stop()
{
    std::lock_guard lock(mutex_);
    client_ = nullptr;
}

bool ManualAudioOutput::isRunning() const
{
    std::lock_guard lock(mutex_);
    return client_ != nullptr;
}

std::unique_ptr<PCMBuffer> ManualAudioOutput::render(std::uint32_t frames)
{
    auto result = PCMBuffer::make(format_, frames);
    if (!result)
        return nullptr;
    const std::uint32_t channels = format_.channelCount();
    float* const* planes = result->floatChannelData();
    std::uint32_t done = 0;
    // Slice by slice, letting the callbacks of each run before the next, as a
    // device's render thread would.
    while (done < frames) {
        const std::uint32_t slice = std::min(frames - done, AudioMixerNode::maximumFramesPerSlice);
        AudioOutputClient* client;
        {
            std::lock_guard lock(mutex_);
            client = client_;
            // The client is read anew for each slice, so a stop() between slices discards the
            // whole buffer, finished slices included.
            if (client == nullptr)
                return nullptr;
            interleaved_.resize(std::size_t {slice} * channels);
            client->renderInterleaved(interleaved_.data(), channels, slice);
            // In stereo, channel 1 of frame 3 is read from index 3 * 2 + 1 = 7.
            for (std::uint32_t frame = 0; frame < slice; ++frame)
                for (std::uint32_t channel = 0; channel < channels; ++channel)
                    planes[channel][done + frame] = interleaved_[std::size_t {frame} * channels + channel];
        }
        // Waits with the mutex released, so a callback that calls stop() or isRunning() does not
        // deadlock.
        client->waitForCallbacks();
        done += slice;
    }
    result->setFrameLength(frames);
    return result;
}

} // namespace platform::audio
