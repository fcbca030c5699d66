#include "Platform/Foundation/ThreadReaper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "tests/support/ThreadNames.h"

namespace {

using namespace std::chrono_literals;

// The end of `main` within its bound: work that ends in time is joined and the
// call returns how many threads it joined.
TEST(ThreadReaperTest, TheBoundedEndJoinsWhatEndsInTime)
{
    struct Case {
        const char* name;
        std::function<void()> hand;
        int joined;
    };
    const Case cases[] = {
        {"nothing handed over", [] {}, 0},
        {"a thread that ends", [] { platform::adoptThread(std::thread([] {})); }, 1},
        {"a hold let go on the thread it was handed to",
         [] {
             platform::adoptThread(std::thread([hold = platform::holdEndOfMain()]() mutable {
                 pthread_setname_np(pthread_self(), "test.reaped");
                 hold.reset();
             }));
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::endAdoptedThreads();
        c.hand();
        // Generous: the bound is not what is tested here, only that the call
        // returns once the work is over.
        EXPECT_EQ(platform::endAdoptedThreads(60s, 0), c.joined);
        EXPECT_EQ(testsupport::threadsNamed("test.reaped"), 0);
    }
}

// Work that has not ended when the bound passes would run on into the
// destruction of the statics: the process ends there with the status given,
// after an error line, instead of waiting for ever.
TEST(ThreadReaperDeathTest, WorkThatOutlastsTheBoundEndsTheProcessWithTheStatusGiven)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a hold never let go", [] { new std::shared_ptr<void>(platform::holdEndOfMain()); }},
        {"a thread that never ends", [] { platform::adoptThread(std::thread([] {
              for (;;)
                  ::pause();
          })); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                c.leave();
                platform::endAdoptedThreads(50ms, 0);
                std::_Exit(3);  // returned: the bound was not kept
            },
            ::testing::ExitedWithCode(0), "did not end within");
    }
}

} // namespace
