#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Platform/Audio/AudioOutput.h"

namespace platform::audio {

// The default sound device through SDL2: 32-bit float stereo at 48 kHz, or at
// the device's own rate when it prefers another (SDL converts everything
// else). SDL_AUDIODRIVER picks the driver; "dummy" and "disk" work without
// sound hardware. The device is opened by open() or start() and released by
// stop().
class SDLAudioOutput final : public AudioOutput {
public:
    SDLAudioOutput();
    ~SDLAudioOutput() override;

    AudioFormat format() const override;
    void open() override;
    void start(AudioOutputClient& client) override;
    void stop() override;
    bool isRunning() const override;
    // One device buffer: the callback fills the buffer that plays next.
    double latency() const override;

private:
    static void callback(void* userdata, std::uint8_t* stream, int length);
    void close();

    mutable std::mutex mutex_;
    std::uint32_t device_ = 0;
    double sampleRate_ = 48000;
    std::uint32_t channels_ = 2;
    std::uint32_t bufferFrames_ = 0;
    std::atomic<AudioOutputClient*> client_ {nullptr};
    bool running_ = false;
};

} // namespace platform::audio
