#pragma once

#include <memory>
#include <mutex>

#include "Platform/Audio/AudioOutput.h"
#include "Platform/Audio/PCMBuffer.h"

namespace platform::audio {

// An output driven by hand, for tests: nothing renders until render() is
// called, on the caller's thread. After render() returns, the completions and
// taps of the audio it rendered have run (on their own threads).
class ManualAudioOutput final : public AudioOutput {
public:
    // 48 kHz stereo unless told otherwise; the format must have 1 … 64 channels.
    ManualAudioOutput();
    explicit ManualAudioOutput(const AudioFormat& format);

    AudioFormat format() const override { return format_; }
    void open() override {}
    void start(AudioOutputClient& client) override;
    void stop() override;
    bool isRunning() const override;

    // Renders `frames` frames of the running engine's mix and returns them as
    // a 32-bit float buffer, one plane per channel; nothing when no engine
    // runs on this output or `frames` is 0.
    std::unique_ptr<PCMBuffer> render(std::uint32_t frames);

private:
    AudioFormat format_;
    mutable std::mutex mutex_; // held while a slice renders, so stop() waits for it
    AudioOutputClient* client_ = nullptr;
    std::vector<float> interleaved_;
};

} // namespace platform::audio
