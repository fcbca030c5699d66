#pragma once

#include "Platform/Audio/AudioOutput.h"

namespace audiotest {

// An output whose render the test calls directly, as a device thread would:
// 48 kHz stereo, rendering through client_ once started.
class DirectOutput final : public platform::audio::AudioOutput {
public:
    platform::audio::AudioFormat format() const override
    {
        return *platform::audio::AudioFormat::make(platform::audio::CommonFormat::pcmFormatFloat32, 48000, 2, false);
    }
    void open() override {}
    void start(platform::audio::AudioOutputClient& client) override { client_ = &client; }
    void stop() override { client_ = nullptr; }
    bool isRunning() const override { return client_ != nullptr; }
    platform::audio::AudioOutputClient* client_ = nullptr;
};

} // namespace audiotest
