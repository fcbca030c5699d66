// The engine's threads that wait for the render thread (the completion and
// tap threads, and a graph change waiting for a render pass to end) must sleep
// until woken, not spin through sched_yield: on a loaded machine every yield
// is a trip through the scheduler. This program counts the sched_yield calls
// of the process by replacing the function, so it is an executable of its own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioPlayerNode.h"
#include "tests/platform/Audio/realtime/DirectOutput.h"

using namespace platform::audio;

namespace {

std::mutex yieldsMutex;
std::map<std::string, int> yieldsByThread; // thread name → sched_yield calls

std::string threadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

extern "C" int sched_yield() noexcept
{
    {
        const std::string name = threadName();
        std::lock_guard lock(yieldsMutex);
        ++yieldsByThread[name];
    }
    return static_cast<int>(syscall(SYS_sched_yield));
}

namespace {

int yieldsOf(const std::string& name)
{
    std::lock_guard lock(yieldsMutex);
    const auto found = yieldsByThread.find(name);
    return found == yieldsByThread.end() ? 0 : found->second;
}

using audiotest::DirectOutput;

std::shared_ptr<PCMBuffer> silence(const AudioFormat& format, std::uint32_t frames)
{
    std::shared_ptr<PCMBuffer> buffer = PCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    return buffer;
}

// A source whose render holds the render pass open until the test lets it go.
class HeldSource final : public AudioNode {
public:
    static std::shared_ptr<HeldSource> make() { return std::shared_ptr<HeldSource>(new HeldSource()); }
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    bool waitUntilRendering()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return rendering_; });
    }

protected:
    void render(float* const* out, std::uint32_t channels, std::uint32_t frames, const AudioRenderPull&,
                AudioRenderContext&) noexcept override
    {
        std::unique_lock lock(mutex_);
        rendering_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            std::fill(out[channel], out[channel] + frames, 0.0f);
    }
    bool hasInput() const override { return false; }
    bool hasOutput() const override { return true; }

private:
    HeldSource() = default;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool rendering_ = false;
};

// The scheduler state of thread `tid` of this process ('S' while it sleeps).
char threadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(AudioCallbackWaitTest, CompletionAndTapThreadsSleepBetweenRendersInsteadOfYielding)
{
    auto output = std::make_shared<DirectOutput>();
    AudioEngine engine(output);
    auto player = AudioPlayerNode::make();
    engine.attach(player);
    const AudioFormat stereo = *AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, 2, false);
    engine.connect(player, engine.mainMixerNode(), stereo);
    engine.start();
    std::atomic<int> tapped {0};
    engine.mainMixerNode()->installTap(0, 512, std::nullopt, [&](const PCMBuffer&, const AudioTime&) { ++tapped; });
    std::atomic<int> completed {0};
    for (int n = 0; n < 100; ++n)
        player->scheduleBuffer(silence(stereo, 512), [&] { ++completed; });
    player->play();

    // Each render hands one buffer's completion and one tap buffer over; the
    // threads run them and go back to waiting for the next.
    std::vector<float> out(2 * 512);
    for (int n = 0; n < 100; ++n) {
        output->client_->renderInterleaved(out.data(), 2, 512);
        output->client_->waitForCallbacks();
    }
    EXPECT_EQ(completed.load(), 100);
    EXPECT_EQ(tapped.load(), 100);
    EXPECT_EQ(yieldsOf("AudioCompletion"), 0) << "the completion thread yielded while it waited";
    EXPECT_EQ(yieldsOf("AudioTap"), 0) << "the tap thread yielded while it waited";
}

TEST(AudioCallbackWaitTest, AGraphChangeSleepsUntilTheRenderPassUnderWayEnds)
{
    auto output = std::make_shared<DirectOutput>();
    AudioEngine engine(output);
    auto source = HeldSource::make();
    engine.attach(source);
    const AudioFormat stereo = *AudioFormat::make(CommonFormat::pcmFormatFloat32, 48000, 2, false);
    engine.connect(source, engine.mainMixerNode(), stereo);
    engine.start();
    engine.mainMixerNode()->installTap(0, 512, std::nullopt, [](const PCMBuffer&, const AudioTime&) {});

    source->hold();
    std::thread render([&] {
        std::vector<float> out(2 * 512);
        output->client_->renderInterleaved(out.data(), 2, 512);
    });
    ASSERT_TRUE(source->waitUntilRendering());

    // Removing the tap waits for the pass under way to end.
    std::atomic<pid_t> waiterTid {0};
    std::atomic<bool> removed {false};
    std::thread waiter([&] {
        pthread_setname_np(pthread_self(), "GraphChange");
        waiterTid = static_cast<pid_t>(syscall(SYS_gettid));
        engine.mainMixerNode()->removeTap(0);
        removed = true;
    });
    // Until the waiter sleeps (or shows that it does not, by yielding).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline
           && (waiterTid.load() == 0 || threadState(waiterTid.load()) != 'S') && yieldsOf("GraphChange") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(removed.load()) << "the tap was removed while the render pass was under way";
    source->release();
    render.join();
    waiter.join();
    EXPECT_TRUE(removed.load());
    EXPECT_FALSE(engine.mainMixerNode()->hasTap());
    EXPECT_EQ(yieldsOf("GraphChange"), 0) << "the graph change yielded while it waited";
}

} // namespace
