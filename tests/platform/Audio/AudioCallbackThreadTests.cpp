#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "Platform/Audio/AudioCallbackThread.h"
#include "tests/support/AdoptedThreads.h"

using platform::audio::AudioCallbackThread;

namespace {

// The callback thread ends with its owner: joined by the destructor, or, when
// the owner goes in the thread's own drain, handed over and joined when the
// end of `main` asks. Several rounds each, so a thread left to end by itself
// is seen still running.
TEST(AudioCallbackThread, EndsWithItsOwner)
{
    struct Case {
        const char* name;
        bool fromItsOwnDrain;
    };
    const Case cases[] = {
        {"released by another thread", false},
        {"released in its own drain", true},
    };
    constexpr const char* threadName = "cbthread.test";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::endAdoptedThreads();
        const int before = testsupport::threadsNamed(threadName);
        for (int round = 0; round < 20; ++round) {
            std::atomic<bool> drained {false};
            std::atomic<bool> released {false};
            // The drain lets go of its owner only once signal() has returned.
            std::promise<void> signalled;
            std::shared_future<void> signalDone = signalled.get_future().share();
            std::unique_ptr<AudioCallbackThread> slot;
            slot = std::make_unique<AudioCallbackThread>(threadName, [&, signalDone] {
                if (c.fromItsOwnDrain && !released.load()) {
                    signalDone.wait();
                    slot.reset();
                    released = true;
                }
                drained = true;
            });
            ASSERT_TRUE(testsupport::eventually([&] { return testsupport::threadsNamed(threadName) == before + 1; }));
            if (c.fromItsOwnDrain) {
                slot->signal();
                signalled.set_value();
                testsupport::expectJoinedAtTheEnd(threadName, before, [&] { return released.load(); });
            } else {
                slot->signal();
                ASSERT_TRUE(testsupport::eventually([&] { return drained.load(); }));
                slot.reset();
                EXPECT_EQ(testsupport::threadsNamed(threadName), before) << "the thread outlived its owner";
            }
        }
    }
}

} // namespace
