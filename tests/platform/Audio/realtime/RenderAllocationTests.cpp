/*
 * Proves that rendering makes no heap allocation once it is warmed up. The program replaces the
 * global allocation functions with ones that count while a per-thread flag is set, and the test
 * raises that flag around the render call alone. The graph being rendered mixes a player behind a
 * time-pitch unit with a directly connected one, and a tap and completion callbacks are active
 * meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioPlayerNode.h"
#include "tests/platform/Audio/realtime/DirectOutput.h"
#include "Platform/Audio/AudioUnitTimePitch.h"

using namespace platform::audio;

namespace {
// Being per thread, the flag leaves out allocations by other threads, such as those running
// callbacks at the same time.
thread_local bool countAllocations = false;
std::atomic<int> allocations {0};
} // namespace

void* operator new(std::size_t size)
{
    if (countAllocations)
        allocations.fetch_add(1);
    // malloc may return null for a size of 0, which would look like a failure, while operator new
    // must return a valid pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Memory now comes from malloc, so the matching deletes must use free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using audiotest::DirectOutput;

std::shared_ptr<PCMBuffer> tone(const AudioFormat& format, std::uint32_t frames)
{
    std::shared_ptr<PCMBuffer> buffer = PCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        buffer->floatChannelData()[0][i] = 0.1f * static_cast<float>(i % 100) / 100.0f;
    return buffer;
}

TEST(AudioRenderRealtimeTest, RenderAllocatesNothingOnceRunning)
{
    auto output = std::make_shared<DirectOutput>();
    AudioEngine engine(output);
    // Two inputs: one converted (44.1 kHz mono), one passed straight through.
    auto converted = AudioPlayerNode::make();
    auto timePitch = AudioUnitTimePitch::make();
    auto direct = AudioPlayerNode::make();
    for (const auto& node : std::vector<std::shared_ptr<AudioNode>> {converted, timePitch, direct})
        engine.attach(node);
    const AudioFormat mono = *AudioFormat::make(CommonFormat::pcmFormatFloat32, 44100, 1, false);
    const AudioFormat stereo = *AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, 2, false);
    engine.connect(converted, timePitch, mono);
    engine.connect(timePitch, engine.mainMixerNode(), mono);
    engine.connect(direct, engine.mainMixerNode(), stereo);
    engine.start();
    std::atomic<int> tapped {0};
    engine.mainMixerNode()->installTap(0, 1024, std::nullopt, [&](const PCMBuffer&, const AudioTime&) { ++tapped; });

    std::atomic<int> completed {0};
    // Either player gets 0.4 s of sound: 40 * 441 frames at 44.1 kHz or 40 * 480 at 48 kHz. The 34
    // renders below take 34 * 512 = 17408 frames, about 0.36 s, so neither runs dry.
    for (int n = 0; n < 40; ++n) {
        converted->scheduleBuffer(tone(mono, 441), [&] { ++completed; });
        direct->scheduleBuffer(tone(stereo, 480), [&] { ++completed; });
    }
    converted->play();
    direct->play();

    std::vector<float> out(2 * 512);
    auto render = [&] {
        output->client_->renderInterleaved(out.data(), 2, 512);
        output->client_->waitForCallbacks();
    };
    for (int n = 0; n < 4; ++n) // warm-up: the resampler sizes its buffers
        render();
    for (int n = 0; n < 30; ++n) {
        countAllocations = true;
        output->client_->renderInterleaved(out.data(), 2, 512);
        countAllocations = false;
        output->client_->waitForCallbacks();
    }
    EXPECT_EQ(allocations.load(), 0) << "the render thread allocated";
    // One player has only 40 buffers, so a count above 40 shows that both were consumed.
    EXPECT_GT(completed.load(), 40);
    EXPECT_GT(tapped.load(), 10);
}

} // namespace
