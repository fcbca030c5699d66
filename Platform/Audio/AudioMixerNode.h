#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Audio/AudioNode.h"
#include "Platform/Audio/AudioTime.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Audio/WakeWord.h"

namespace platform::audio {

class AudioCallbackThread;

// The engine's main mixer: sums its inputs, each converted to the output
// format (sample rate and channel count, with libswresample), applies the
// output volume and hands the result to the engine's output. A tap on output
// bus 0 sees the mix before the volume: what is metered is the programme, not
// the listening level.
//
// A mono input is played on both channels of a stereo output at its own level.
class AudioMixerNode final : public AudioNode {
public:
    // The tapped audio: exactly the tap's buffer size in frames, 32-bit float,
    // one plane per channel, in the mixer's output format; `when` is the
    // sample time of the first frame on the mixer's output timeline. The
    // buffer is only valid during the call (copy what you keep).
    using TapBlock = std::function<void(const PCMBuffer& buffer, const AudioTime& when)>;

    ~AudioMixerNode() override;

    // Gain applied to the mix, 0 or more (a negative value or NaN counts as
    // 0); above 1 it amplifies, and a sample beyond full scale is limited by
    // the output where it converts the mix for its device. Safe from any
    // thread; a change takes effect with the next render quantum.
    float outputVolume() const { return volume_.load(); }
    void setOutputVolume(float volume);

    // Installs the tap on output bus 0; its block runs on the engine's tap
    // thread, never on the render thread. `format` may be left out; when given
    // it must equal the mixer's output format. Throws a PlatformError for
    // another bus, a buffer size of 0 or above 1,048,576 frames, a format that
    // differs, or when a tap is installed already.
    void installTap(std::uint32_t bus, std::uint32_t bufferSize, const std::optional<AudioFormat>& format,
                    TapBlock block);
    // Removes the tap of bus 0, if any. When it returns the block is not
    // running and will not be called again, unless it is called from the block
    // itself (which then simply finishes).
    void removeTap(std::uint32_t bus);
    bool hasTap() const;

    // Most frames rendered in one pass; longer requests are split.
    static constexpr std::uint32_t maximumFramesPerSlice = 4096;

protected:
    void render(float* const* out, std::uint32_t channels, std::uint32_t frames, const AudioRenderPull& input,
                AudioRenderContext& context) noexcept override;
    bool hasInput() const override { return true; }
    bool hasOutput() const override { return true; }

private:
    friend class AudioEngine;
    AudioMixerNode();
    static std::shared_ptr<AudioMixerNode> make();

    // One input bus as the render thread sees it: the chain of nodes feeding
    // it, first node connected to the mixer, and the connection's format.
    struct InputChain {
        std::vector<std::shared_ptr<AudioNode>> nodes;
        AudioFormat format;
    };
    struct RenderPlan;
    struct Tap;

    // Control thread: replaces the render plan (converters, buffers) and the
    // output format. Allocates; the render thread picks the plan up with its
    // next pass.
    void configure(std::vector<InputChain> inputs, const AudioFormat& outputFormat,
                   const std::shared_ptr<AudioCallbackThread>& completionThread,
                   const std::shared_ptr<AudioCallbackThread>& tapThread);
    // Render thread: renders `frames` interleaved frames of the output format.
    void renderOutput(float* interleaved, std::uint32_t channels, std::uint32_t frames) noexcept;
    // Tap thread: delivers the filled tap buffers.
    void drainTap();
    // Returns once a render pass that was running has ended, sleeping until
    // the render thread ends it.
    void waitForRenderPass() const;
    // Render thread: marks the pass ended and wakes whoever waits for that.
    void endRenderPass() noexcept;
    std::shared_ptr<Tap> makeTap(std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) const;
    static void retireTap(const std::shared_ptr<Tap>& tap);

    std::mutex configureMutex_;
    std::unique_ptr<RenderPlan> ownedPlan_;
    std::atomic<RenderPlan*> plan_ {nullptr};
    // Odd while a render pass runs; waitForRenderPass() sleeps on it.
    WakeWord renderEpoch_;
    mutable std::atomic<std::uint32_t> passWaiters_ {0};
    std::int64_t sampleTime_ = 0; // render thread only

    mutable std::mutex tapMutex_;
    std::shared_ptr<Tap> tap_;
    std::atomic<Tap*> renderTap_ {nullptr};

    std::atomic<float> volume_ {1.0f};
};

} // namespace platform::audio
