#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Audio/AudioFormat.h"

namespace platform::audio {

// What an output asks of the engine that runs on it.
class AudioOutputClient {
public:
    virtual ~AudioOutputClient() = default;
    // Renders `frames` interleaved 32-bit float frames of the output format
    // into `out`. Called on the output's render thread only.
    virtual void renderInterleaved(float* out, std::uint32_t channels, std::uint32_t frames) noexcept = 0;
    // Waits until the completions and taps produced by the renders so far have
    // run (for outputs driven by hand).
    virtual void waitForCallbacks() = 0;
};

// Where an audio engine's mix goes: a sound device, or a test's hand.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // The format the engine renders in: 32-bit float, one channel per speaker.
    // Before open() it is the format the output will ask for.
    virtual AudioFormat format() const = 0;
    // Acquires the device without starting it; may settle the format. Throws
    // a PlatformError when no output can be opened. Does nothing when open.
    virtual void open() = 0;
    // Starts calling the client. Throws a PlatformError when no output can be
    // opened or another client is running on it.
    virtual void start(AudioOutputClient& client) = 0;
    // Stops calling the client: when it returns no render runs or will run.
    // Releases the device.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // How long audio waits in the device after a render hands it over
    // (its buffer), in seconds: a frame rendered at time t is heard at
    // t + latency(). 0 for an output that plays what it renders at once.
    virtual double latency() const { return 0; }
};

using AudioOutputFactory = std::function<std::shared_ptr<AudioOutput>()>;

// The output that engines made without one use: an SDL output unless a
// factory was set (tests set one making manual outputs). Passing an empty
// factory restores the SDL output.
std::shared_ptr<AudioOutput> makeDefaultAudioOutput();
void setDefaultAudioOutputFactory(AudioOutputFactory factory);

} // namespace platform::audio
