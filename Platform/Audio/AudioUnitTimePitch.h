#pragma once

#include <atomic>
#include <memory>

#include "Platform/Audio/AudioNode.h"

namespace platform::audio {

// An effect node between a source and the mixer that would change playback
// rate and pitch. At rate 1.0 and pitch 0 cents (the values the player uses)
// the audio passes through unchanged, sample for sample.
//
// Time stretching and pitch shifting are not implemented: other values are
// kept (and read back) but the audio still passes through unchanged; setting
// one logs a warning once per node.
class AudioUnitTimePitch final : public AudioNode {
public:
    static std::shared_ptr<AudioUnitTimePitch> make();

    // Playback rate, limited to 1/32 … 32; default 1.0.
    float rate() const { return rate_.load(); }
    void setRate(float rate);
    // Pitch shift in cents, limited to -2400 … 2400; default 0.
    float pitch() const { return pitch_.load(); }
    void setPitch(float cents);

protected:
    void render(float* const* out, std::uint32_t channels, std::uint32_t frames, const AudioRenderPull& input,
                AudioRenderContext& context) noexcept override;
    bool hasInput() const override { return true; }
    bool hasOutput() const override { return true; }
    bool passesFormatThrough() const override { return true; }

private:
    AudioUnitTimePitch() = default;
    void warnIfNotIdentity();

    std::atomic<float> rate_ {1.0f};
    std::atomic<float> pitch_ {0.0f};
    std::atomic<bool> warned_ {false};
};

} // namespace platform::audio
