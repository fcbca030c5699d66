/*
 * Checks when a display link calls its handler, what stamps it hands over and how its thread ends.
 * The threaded link ticks on a thread of its own, so the tests gather ticks in a locked log or
 * hold a callback at a chosen point, and wait on condition variables instead of guessing times. A
 * manual clock makes lateness exact. Stopping is tried from outside, with a time bound, from
 * inside the callback and by destroying the link there; threads that cannot be joined at once are
 * handed over and joined through endAdoptedThreads().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Video/DisplayLink.h"
#include "tests/support/AdoptedThreads.h"

using platform::MediaTime;
using namespace platform::video;

namespace {

struct Tick {
    MediaTime period;
    DisplayLinkTimeStamp now;
    DisplayLinkTimeStamp output;
};

// Collects ticks and lets a test wait for a number of them.
struct TickLog {
    // Guards ticks, which the link's thread fills while the test reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Tick> ticks;

    // The handler keeps a pointer to this log, so the link must be stopped before the log goes out
    // of scope.
    DisplayLink::OutputHandler handler()
    {
        return [this](const MediaTime& period, const DisplayLinkTimeStamp& now, const DisplayLinkTimeStamp& output) {
            std::lock_guard lock(mutex);
            ticks.push_back({period, now, output});
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // True as soon as at least count ticks are in; false after ten seconds, so a link that
        // never ticks fails the test instead of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticks.size() >= count; });
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return ticks.size();
    }
};

TEST(DisplayLinkTest, TicksHandThePeriodAndConsecutiveStamps)
{
    TickLog log;
    DisplayLink link(MediaTime(1, 200));
    EXPECT_EQ(link.nominalRefreshPeriod(), MediaTime(1, 200));
    link.setOutputHandler(log.handler());
    EXPECT_FALSE(link.isRunning());
    link.start();
    EXPECT_TRUE(link.isRunning());
    ASSERT_TRUE(log.waitFor(10));
    link.stop();
    EXPECT_FALSE(link.isRunning());

    std::lock_guard lock(log.mutex);
    // Refreshes are numbered from 1, since the first tick comes one period after the start; entry
    // n thus carries n + 1.
    for (std::size_t n = 0; n < log.ticks.size(); ++n) {
        const Tick& tick = log.ticks[n];
        EXPECT_EQ(tick.period, MediaTime(1, 200));
        EXPECT_EQ(tick.now.videoTimeScale, 200);
        EXPECT_EQ(tick.now.videoRefreshPeriod, 1);
        EXPECT_EQ(tick.now.videoTime, static_cast<std::int64_t>(n + 1)) << "no tick is skipped";
        EXPECT_EQ(tick.output.videoTime, tick.now.videoTime + 1);
        // The output stamp is one refresh ahead: 1/200 s is 5,000,000 ns of host time.
        EXPECT_EQ(tick.output.hostTime - tick.now.hostTime, 5'000'000u);
        if (n > 0) {
            EXPECT_GT(tick.now.hostTime, log.ticks[n - 1].now.hostTime);
        }
    }
}

TEST(DisplayLinkTest, LateTicksAreDeliveredAtOnceAndInOrder)
{
    platform::ManualClock clock(100);
    TickLog log;
    DisplayLink link(MediaTime(1, 60), clock);
    link.setOutputHandler(log.handler());
    link.start();
    // Refreshes 1 to 5 fall due in one step, and each still gets its own call.
    clock.advance(5.0 / 60.0); // the thread was held up for five refreshes
    ASSERT_TRUE(log.waitFor(5));
    // Two half periods make one refresh, so the total must be six ticks and not seven.
    clock.advance(0.5 / 60.0);
    clock.advance(0.5 / 60.0);
    ASSERT_TRUE(log.waitFor(6));
    link.stop();

    std::lock_guard lock(log.mutex);
    // Reads the vector directly: log.size() would lock the mutex already held here.
    ASSERT_EQ(log.ticks.size(), 6u);
    for (std::size_t n = 0; n < 6; ++n)
        EXPECT_EQ(log.ticks[n].now.videoTime, static_cast<std::int64_t>(n + 1));
}

TEST(DisplayLinkTest, BacklogBeyondOneSecondResynchronisesWithAWarning)
{
    platform::LogCapture capture;
    platform::ManualClock clock(0);
    TickLog log;
    DisplayLink link(MediaTime(1, 60), clock);
    link.setOutputHandler(log.handler());
    link.start();
    clock.advance(30.0 / 60.0); // half a second: worked off
    // The first backlog must be worked off before the clock moves again; otherwise it would add to
    // the 90 refreshes the warning is expected to name.
    ASSERT_TRUE(log.waitFor(30));
    clock.advance(1.5); // 90 refreshes: dropped
    ASSERT_TRUE(log.waitFor(31));
    clock.advance(1.0 / 60.0);
    ASSERT_TRUE(log.waitFor(32));
    link.stop();

    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.ticks.size(), 32u);
    // Time is now 0.5 + 1.5 = 2 s, which is refresh 120. The 31st tick jumps there from 30, and
    // counting goes on with 121.
    EXPECT_EQ(log.ticks[30].now.videoTime, 120) << "resynchronised to the current refresh";
    EXPECT_EQ(log.ticks[31].now.videoTime, 121);
    EXPECT_TRUE(capture.contains("DisplayLink", "Display link fell 90 refreshes behind; resynchronising"));
}

// A handler whose first call waits until released (held, as by a read the
// kernel keeps waiting); later calls return at once.
struct HeldCallback {
    // Guards entered and released. The two atomics are read by the tests without it.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<bool> finished {false};
    std::atomic<int> calls {0};

    DisplayLink::OutputHandler handler()
    {
        return [this](const MediaTime&, const DisplayLinkTimeStamp&, const DisplayLinkTimeStamp&) {
            ++calls;
            std::unique_lock lock(mutex);
            // Only the first call finds entered unset; later ones just add to calls.
            if (entered)
                return;
            entered = true;
            changed.notify_all();
            // Waiting gives up the mutex, so the test can see entered and call release()
            // meanwhile. If release() came first, the wait ends at once.
            changed.wait(lock, [&] { return released; });
            finished.store(true);
        };
    }
    bool waitUntilEntered()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        // Both directions share one condition variable, each with its own predicate, so everyone
        // is woken.
        changed.notify_all();
    }
};

TEST(DisplayLinkTest, StopReturnsOnlyAfterASlowCallbackFinished)
{
    DisplayLink link(MediaTime(1, 500));
    HeldCallback callback;
    link.setOutputHandler(callback.handler());
    link.start();
    ASSERT_TRUE(callback.waitUntilEntered());
    std::atomic<bool> stopReturned {false};
    // A plain bool is enough: it is read only after stopper has been joined.
    bool finishedWhenStopReturned = false;
    std::thread stopper([&] {
        link.stop();
        // Taken right after stop() returns, before the test can learn of it, so it shows whether
        // the callback had really ended by then.
        finishedWhenStopReturned = callback.finished.load();
        stopReturned.store(true);
    });
    // Give a faulty stop() the chance to return while the callback still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(stopReturned.load());
    callback.release();
    stopper.join();
    EXPECT_TRUE(finishedWhenStopReturned);
}

// A callback held in a read the kernel keeps waiting (here: until the test
// lets it go) is given up once the bound passes: the stop returns, so does
// every later stop, the link does not start again, and the thread, handed
// over, is joined at the end once the callback returns. A callback that
// ends within the bound is waited for as by stop().
TEST(DisplayLinkTest, StopWithinGivesUpAHeldCallbackAndItsThreadIsJoinedAtTheEnd)
{
    // Joins threads left over from earlier tests, so that the count taken next is a steady base.
    platform::endAdoptedThreads();
    const int before = testsupport::threadsNamed("DisplayLink");
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "ends in time");
        DisplayLink link(MediaTime(1, 500));
        HeldCallback callback;
        // Released in advance, the first call passes straight through.
        if (!held)
            callback.release();
        link.setOutputHandler(callback.handler());
        link.start();
        ASSERT_TRUE(callback.waitUntilEntered());
        // The short bound is sure to pass while the callback is held; the long one leaves a
        // callback that ends by itself ample time.
        const auto bound = held ? std::chrono::milliseconds(50) : std::chrono::milliseconds(60000);
        EXPECT_EQ(link.stopWithin(std::chrono::steady_clock::now() + bound), !held);
        EXPECT_EQ(callback.finished.load(), !held);
        EXPECT_FALSE(link.isRunning());
        if (!held)
            continue;
        link.stop();
        link.start();
        EXPECT_FALSE(link.isRunning());
        // Must come before endAdoptedThreads(), which joins the thread and could not finish while
        // the callback waits. The join in turn has to happen before callback goes out of scope,
        // since the thread still uses it.
        callback.release();
        EXPECT_GE(platform::endAdoptedThreads(), 1) << "the held callback's thread was not handed over";
        EXPECT_TRUE(callback.finished.load());
        // The link was given up during its first call, so no second one may follow, not even after
        // the release.
        EXPECT_EQ(callback.calls.load(), 1);
    }
    EXPECT_EQ(testsupport::threadsNamed("DisplayLink"), before);
}

TEST(DisplayLinkTest, StopFromTheCallbackEndsTheLinkWithoutWaitingForItself)
{
    DisplayLink link(MediaTime(1, 500));
    std::atomic<int> calls {0};
    link.setOutputHandler([&](const MediaTime&, const DisplayLinkTimeStamp&, const DisplayLinkTimeStamp&) {
        ++calls;
        // Runs on the link's own thread, where joining that thread would never end.
        link.stop();
    });
    link.start();
    // Polls for up to 1000 * 5 ms = 5 s, as the callback's stop gives the test nothing to wait on.
    for (int wait = 0; wait < 1000 && link.isRunning(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(link.isRunning());
    link.stop();
    EXPECT_EQ(calls.load(), 1);

    // It starts again afterwards.
    TickLog log;
    link.setOutputHandler(log.handler());
    link.start();
    EXPECT_TRUE(log.waitFor(3));
    // Needed before the end of the test: log is declared after link and so is destroyed first.
    link.stop();
}

// The last reference to a link goes in its own callback: the link's thread
// ends once the callback returns and is joined when the end of `main` asks.
TEST(DisplayLinkTest, DestroyedFromItsOwnCallbackItsThreadIsJoinedAtTheEnd)
{
    platform::endAdoptedThreads();
    const int before = testsupport::threadsNamed("DisplayLink");
    // The only reference is the callback's to let go.
    auto slot = std::make_shared<DisplayLink>(MediaTime(1, 500));
    // The test starts the link through this pointer, because slot may be reset on the link's
    // thread as soon as ticks begin.
    DisplayLink* link = slot.get();
    std::atomic<bool> first {true};
    std::atomic<bool> released {false};
    link->setOutputHandler([&](const MediaTime&, const DisplayLinkTimeStamp&, const DisplayLinkTimeStamp&) {
        if (!first.exchange(false))
            return;
        slot.reset();
        // Set after the reset, so the test sees it only once the destructor has returned inside
        // the callback.
        released = true;
    });
    link->start();
    testsupport::expectJoinedAtTheEnd("DisplayLink", before, [&] { return released.load(); });
}

TEST(DisplayLinkTest, RefreshPeriodIsSixtyHertzWithoutAScreen)
{
    EXPECT_EQ(DisplayLink::primaryScreenRefreshPeriod(), MediaTime(1, 60));
    DisplayLink link;
    EXPECT_EQ(link.nominalRefreshPeriod(), MediaTime(1, 60));
    // A period that is not valid falls back to 1/60 s, as does leaving it out.
    DisplayLink invalid(MediaTime::invalid);
    EXPECT_EQ(invalid.nominalRefreshPeriod(), MediaTime(1, 60));
}

TEST(DisplayLinkTest, MainDisplayFactoryCanBeReplacedForTests)
{
    DisplayLink::setMainDisplayFactory([] { return std::make_shared<ManualDisplayLink>(MediaTime(1, 120)); });
    auto manual = DisplayLink::makeForMainDisplay();
    EXPECT_NE(std::dynamic_pointer_cast<ManualDisplayLink>(manual), nullptr);
    // The factory is shared by the whole process; an empty one brings back the threaded link for
    // later tests.
    DisplayLink::setMainDisplayFactory({});
    auto threaded = DisplayLink::makeForMainDisplay();
    EXPECT_EQ(std::dynamic_pointer_cast<ManualDisplayLink>(threaded), nullptr);
}

TEST(ManualDisplayLinkTest, TicksOnlyWhileRunningOnTheCallersThread)
{
    TickLog log;
    ManualDisplayLink link;
    link.setOutputHandler(log.handler());
    // Before start() a tick is refused, and the log stays empty.
    EXPECT_FALSE(link.tick(MediaTime(1, 60)));
    link.start();
    EXPECT_TRUE(link.tick(MediaTime(1, 60)));
    EXPECT_TRUE(link.tick(MediaTime(1001, 60000)));
    link.stop();
    EXPECT_FALSE(link.tick());
    // No waiting is needed: tick() calls the handler before it returns.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.ticks[1].period, MediaTime(1001, 60000));
    // Video time counts in units of the period's time scale: the second refresh at 1001/60000 s
    // stands at 2 * 1001.
    EXPECT_EQ(log.ticks[1].now.videoTime, 2 * 1001);
}

} // namespace
