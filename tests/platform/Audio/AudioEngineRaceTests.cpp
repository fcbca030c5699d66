/*
 * Drives one engine from three threads at once: one pulls renders from a manual output, one keeps
 * buffers queued on the player, and one changes volume, play state, tap and wiring. The render
 * thread sets the pace: after its fixed number of passes it raises the flag that ends the other
 * two loops. Once the threads are joined, the player is stopped and the engine destroyed, and only
 * then are the completions compared with the schedules.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Audio/AudioEngine.h"
#include "Platform/Audio/AudioPlayerNode.h"
#include "Platform/Audio/AudioUnitTimePitch.h"
#include "Platform/Audio/ManualAudioOutput.h"

using namespace platform::audio;

namespace {

// The render thread renders while other threads schedule, play and stop,
// change the volume, install and remove taps and rewire the graph. Meant for
// ThreadSanitizer; under the other builds it checks that nothing is lost.
TEST(AudioEngineRaceTest, RenderThreadAgainstControlThreads)
{
    const AudioFormat format = *AudioFormat::make(CommonFormat::pcmFormatFloat32, 44100, 2, false);
    auto output = std::make_shared<ManualAudioOutput>();
    auto engine = std::make_unique<AudioEngine>(output);
    auto player = AudioPlayerNode::make();
    auto timePitch = AudioUnitTimePitch::make();
    engine->attach(player);
    engine->attach(timePitch);
    engine->connect(player, timePitch, format);
    engine->connect(timePitch, engine->mainMixerNode(), format);
    engine->start();
    player->play();

    std::atomic<bool> finished {false};
    std::atomic<int> scheduled {0};
    std::atomic<int> completed {0};
    std::atomic<int> tapped {0};

    std::thread render([&] {
        for (int pass = 0; pass < 400; ++pass)
            output->render(pass % 2 ? 512 : 300);
        finished.store(true);
    });
    std::thread scheduler([&] {
        while (!finished.load()) {
            // A handler may run before the fetch_add below, so the difference can dip to -1; as
            // the counters are signed, that still counts as room.
            if (scheduled.load() - completed.load() < 12) {
                std::shared_ptr<PCMBuffer> buffer = PCMBuffer::make(format, 441);
                buffer->setFrameLength(441);
                buffer->floatChannelData()[0][0] = 0.5f;
                player->scheduleBuffer(buffer, [&] { completed.fetch_add(1); });
                scheduled.fetch_add(1);
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::thread control([&] {
        int step = 0;
        while (!finished.load()) {
            ++step;
            engine->mainMixerNode()->setOutputVolume((step % 10) / 10.0f);
            if (auto time = player->lastRenderTime())
                (void)player->playerTime(*time);
            if (step % 7 == 0) {
                player->stop();
                player->play();
            }
            if (step % 5 == 0) {
                // Only this thread installs or removes the tap, so the answer cannot go stale
                // before it is used.
                if (engine->mainMixerNode()->hasTap())
                    engine->mainMixerNode()->removeTap(0);
                else
                    engine->mainMixerNode()->installTap(0, 256, std::nullopt,
                                                        [&](const PCMBuffer&, const AudioTime&) { tapped.fetch_add(1); });
            }
            if (step % 11 == 0)
                engine->connect(timePitch, engine->mainMixerNode(), format);
            std::this_thread::yield();
        }
    });
    render.join();
    scheduler.join();
    control.join();

    player->stop();
    output->render(16); // lets the completion thread run the flushed handlers
    // The check below does not wait, so the handlers must have run by the time this returns.
    engine.reset();
    EXPECT_EQ(completed.load(), scheduled.load()) << "every scheduled buffer completes exactly once";
    // A thirteenth buffer needs a completion first, so this shows that buffers were coming back
    // while the threads ran.
    EXPECT_GT(scheduled.load(), 12);
}

} // namespace
