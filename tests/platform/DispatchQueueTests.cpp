// Serial queue behaviour. These tests (with ExecutorTests) are the ones to run
// under ThreadSanitizer:
//   cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVEX_TSAN=ON -DBUILD_TESTING=ON
//   cmake --build build-tsan --target platform_tests
//   build-tsan/tests/platform/platform_tests --gtest_filter='DispatchQueue*:Executor*:ManualExecutor*'
#include "Platform/Foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/StopScope.h"
#include "tests/support/AdoptedThreads.h"

namespace {

using namespace std::chrono_literals;
using platform::DispatchQueue;

// A block that holds the queue until released.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void block(DispatchQueue& q)
    {
        auto f = opened;
        q.async([f] { f.wait(); });
    }
    void release() { open.set_value(); }
};

TEST(DispatchQueueTest, RunsAThousandBlocksInOrder)
{
    std::vector<int> order;
    {
        DispatchQueue q("test.order");
        for (int i = 0; i < 1000; ++i)
            q.async([&order, i] { order.push_back(i); });
        q.sync([] {});
        ASSERT_EQ(order.size(), 1000u);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(DispatchQueueTest, DelayedBlockJoinsTheQueueAtItsDeadline)
{
    DispatchQueue q("test.after");
    std::mutex m;
    std::vector<std::string> order;
    auto log = [&](std::string s) {
        std::lock_guard lock(m);
        order.push_back(std::move(s));
    };

    // Queued before the deadline: run first, even though the queue is busy
    // until after the deadline.
    Gate gate;
    gate.block(q);
    q.asyncAfter(20ms, [&] { log("delayed"); });
    q.async([&] { log("before-1"); });
    q.async([&] { log("before-2"); });
    std::this_thread::sleep_for(60ms); // the deadline has passed
    q.async([&] { log("after"); });
    gate.release();
    q.sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"before-1", "before-2", "delayed", "after"}));
}

TEST(DispatchQueueTest, DelayedBlockRunsWhenTheQueueIsIdle)
{
    DispatchQueue q("test.idle");
    std::promise<bool> ran;
    auto start = std::chrono::steady_clock::now();
    q.asyncAfter(0.03, [&, start] { ran.set_value(std::chrono::steady_clock::now() - start >= 30ms); });
    EXPECT_TRUE(ran.get_future().get());
}

TEST(DispatchQueueTest, SyncReturnsTheValueFromAnotherThreadAndRethrows)
{
    DispatchQueue q("test.sync");
    bool onQueue = false;
    int v = q.sync([&] {
        onQueue = q.isCurrent();
        return 42;
    });
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(q.isCurrent());
    auto text = q.sync([] { return std::string("label=") + *DispatchQueue::currentLabel(); });
    EXPECT_EQ(text, "label=test.sync");
    EXPECT_THROW(q.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue keeps working after a throwing block.
    EXPECT_EQ(q.sync([] { return 7; }), 7);
}

// A block run with sync is its caller's work: a stop of the caller's scope
// reaches it on the queue's thread, and the queue's later blocks are not in it.
TEST(DispatchQueueTest, SyncBlockRunsUnderTheCallersStopScope)
{
    DispatchQueue queue("test.scope");
    std::stop_source source;
    {
        const platform::StopScope scope(source.get_token());
        EXPECT_TRUE(queue.sync([] { return platform::StopScope::current().stop_possible(); }));
        EXPECT_FALSE(queue.sync([] { return platform::StopScope::stopRequested(); }));
        source.request_stop();
        EXPECT_TRUE(queue.sync([] { return platform::StopScope::stopRequested(); }));
    }
    std::promise<bool> outside;
    queue.async([&] { outside.set_value(platform::StopScope::current().stop_possible()); });
    EXPECT_FALSE(outside.get_future().get());
}

TEST(DispatchQueueTest, ThrowingAsyncBlockIsLoggedWithTheFullLabel)
{
    platform::LogCapture capture;
    DispatchQueue q("com.lumivex.engine.bufferScheduling");
    q.async([] { throw std::runtime_error("bad block"); });
    EXPECT_EQ(q.sync([] { return 1; }), 1);
    bool found = false;
    for (const auto& r : capture.records())
        if (r.message.find("com.lumivex.engine.bufferScheduling") != std::string::npos
            && r.message.find("bad block") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
}

TEST(DispatchQueueTest, ThreadNamesFitTheOsLimit)
{
    struct Case {
        const char* label;
        const char* name;
    };
    for (const Case& c : {Case{"short", "short"}, Case{"exactly15chars!", "exactly15chars!"},
                          Case{"com.lumivex.engine.reader", "reader"},
                          Case{"com.lumivex.bufferSchedulingQueue", "bufferScheduling"},
                          Case{"no-dots-but-far-too-long", "no-dots-but-far"}}) {
        std::string name = DispatchQueue::threadName(c.label);
        EXPECT_LE(name.size(), 15u);
        EXPECT_EQ(name, std::string(c.name).substr(0, 15)) << c.label;
    }
    DispatchQueue q("com.lumivex.scrubbing.display");
    std::string osName = q.sync([] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        return std::string(buf);
    });
    EXPECT_EQ(osName, "display");
}

TEST(DispatchQueueTest, ReleasedFromItsOwnBlockNeitherDeadlocksNorCrashes)
{
    for (int round = 0; round < 20; ++round) {
        auto q = std::make_shared<DispatchQueue>("test.self-release");
        std::weak_ptr<DispatchQueue> weak = q;
        DispatchQueue* raw = q.get();
        Gate gate;
        gate.block(*raw);
        std::promise<void> released;
        std::promise<void> behind;
        // The only reference goes into a block, so the queue dies on its own thread.
        raw->async([q = std::move(q), &released]() mutable {
            q.reset();
            released.set_value();
        });
        // Queued before the release: still runs, after the queue object is gone.
        raw->async([&behind] { behind.set_value(); });
        gate.release();
        released.get_future().wait();
        EXPECT_EQ(behind.get_future().wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(weak.expired());
    }
}

// Released from its own block, a queue's thread runs on past its owner: it is
// handed over, and joined when the end of `main` asks.
TEST(DispatchQueueTest, ReleasedFromItsOwnBlockItsThreadIsJoinedAtTheEnd)
{
    platform::endAdoptedThreads();
    const int before = testsupport::threadsNamed("test.selfend");
    auto q = std::make_shared<DispatchQueue>("test.selfend");
    DispatchQueue* raw = q.get();
    std::atomic<bool> released {false};
    raw->async([q = std::move(q), &released]() mutable {
        q.reset();
        released = true;
    });
    testsupport::expectJoinedAtTheEnd("test.selfend", before, [&] { return released.load(); });
}

// A block held where the queue cannot stop it: on a condition, or by the
// kernel in the open of a FIFO nobody writes to.
struct HeldBlock {
    std::function<void()> block;
    std::function<void()> release;
};

HeldBlock heldOnACondition()
{
    auto gate = std::make_shared<Gate>();
    return {[opened = gate->opened] { opened.wait(); }, [gate] { gate->release(); }};
}

HeldBlock heldInAFIFOOpen()
{
    const auto path = std::filesystem::temp_directory_path()
        / ("dispatchqueue-held-" + std::to_string(::getpid()) + ".fifo");
    std::filesystem::remove(path);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return {[path] {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            },
            [path] {
                // A writer lets the open return (it then reads the end at once).
                const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                std::filesystem::remove(path);
            }};
}

// Destroyed from another thread while a block is held, a queue with an end
// bound returns instead of waiting for the block: its thread finishes the
// block and what is queued behind it once let go, and the end of `main`
// joins it.
TEST(DispatchQueueTest, WithAnEndBoundAHeldBlockDoesNotHoldItsDestroyer)
{
    struct Case {
        const char* name;
        HeldBlock (*hold)();
    };
    for (const Case& c : {Case{"on a condition", heldOnACondition}, Case{"in the open of a FIFO", heldInAFIFOOpen}}) {
        SCOPED_TRACE(c.name);
        platform::endAdoptedThreads();
        const int before = testsupport::threadsNamed("test.heldend");
        const HeldBlock held = c.hold();
        auto queue = std::make_unique<DispatchQueue>("test.heldend");
        queue->setEndBound(20ms);
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto behind = std::make_shared<std::atomic<bool>>(false);
        queue->async([started, block = held.block] {
            *started = true;
            block();
        });
        queue->async([behind] { *behind = true; });
        ASSERT_TRUE(testsupport::eventually([&] { return started->load(); }));

        std::promise<void> destroyed;
        std::thread destroyer([&] {
            queue.reset();
            destroyed.set_value();
        });
        const bool returned = destroyed.get_future().wait_for(60s) == std::future_status::ready;
        if (!returned)
            held.release();  // the destroyer waits for the block: let it go so the test ends
        destroyer.join();
        ASSERT_TRUE(returned) << "destroying the queue waited for its held block";
        EXPECT_FALSE(behind->load());

        held.release();
        testsupport::expectJoinedAtTheEnd("test.heldend", before, [&] { return behind->load(); });
    }
}

TEST(DispatchQueueTest, DestroyingRunsQueuedBlocksAndDropsFutureOnes)
{
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        DispatchQueue q("test.drain");
        Gate gate;
        gate.block(q);
        for (int i = 0; i < 10; ++i)
            q.async([&] { ran.fetch_add(1); });
        q.asyncAfter(10.0, [&] { delayedRan = true; });
        q.asyncAfter(DispatchQueue::Duration::max(), [&] { delayedRan = true; });
        gate.release();
    }
    EXPECT_EQ(ran.load(), 10);
    EXPECT_FALSE(delayedRan.load());
}

TEST(DispatchQueueTest, ManyThreadsPostingKeepEachThreadsOrder)
{
    DispatchQueue q("test.fanin");
    std::vector<std::vector<int>> seen(4);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                q.async([&seen, t, i] { seen[static_cast<std::size_t>(t)].push_back(i); });
        });
    for (auto& p : posters)
        p.join();
    q.sync([] {});
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), 500u);
        for (int i = 0; i < 500; ++i)
            EXPECT_EQ(s[static_cast<std::size_t>(i)], i);
    }
}

TEST(DispatchQueueTest, ReleasedFromItsOwnBlockDropsPendingDelayedBlocksAndFinishes)
{
    auto q = std::make_shared<DispatchQueue>("test.self-delayed");
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> captured = token;
    q->asyncAfter(60.0, [token] {});
    q->asyncAfter(std::chrono::hours(1), [token] {});
    token.reset();
    std::promise<void> released;
    DispatchQueue* raw = q.get();
    raw->async([q = std::move(q), &released]() mutable {
        q.reset();
        released.set_value();
    });
    released.get_future().wait();
    // The thread ends without waiting for the deadlines, releasing
    // what the delayed blocks captured.
    for (int i = 0; i < 500 && !captured.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(captured.expired());
}

TEST(DispatchQueueTest, SyncFromAnotherQueuesBlockReturnsValuesAndExceptions)
{
    DispatchQueue outer("test.outer");
    DispatchQueue inner("test.inner");
    int v = outer.sync([&] { return inner.sync([&] { return inner.isCurrent() && !outer.isCurrent() ? 5 : -1; }); });
    EXPECT_EQ(v, 5);
    EXPECT_THROW(outer.sync([&] { inner.sync([] { throw std::logic_error("inner"); }); }), std::logic_error);
    // Both queues carry on, and a queue made and destroyed inside another's block joins cleanly.
    EXPECT_EQ(outer.sync([&] {
        DispatchQueue temporary("test.temporary");
        temporary.async([] {});
        return temporary.sync([] { return 3; }) + inner.sync([] { return 4; });
    }),
              7);
}

TEST(DispatchQueueTest, PostingMayHandOverTheLastReferenceToTheQueue)
{
    // The block can run, and release the queue, before async() or
    // asyncAfter() has returned to its caller.
    for (int round = 0; round < 300; ++round) {
        auto q = std::make_shared<DispatchQueue>("test.handover");
        std::weak_ptr<DispatchQueue> weak = q;
        DispatchQueue* raw = q.get();
        if (round % 2 == 0)
            raw->async([q = std::move(q)]() mutable { q.reset(); });
        else
            raw->asyncAfter(1ns, [q = std::move(q)]() mutable { q.reset(); });
        for (int i = 0; i < 500 && !weak.expired(); ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(weak.expired());
    }
}

TEST(DispatchQueueDeathTest, SyncOnItsOwnQueueAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            DispatchQueue q("test.deadlock");
            q.sync([&] { q.sync([] {}); });
        },
        "own thread");
}

} // namespace
