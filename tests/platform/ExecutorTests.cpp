// Run under ThreadSanitizer as described in DispatchQueueTests.cpp.
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/MainExecutorEnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using platform::ManualExecutor;

TEST(ExecutorTest, MainExecutorKeepsEachThreadsOrderAndRunsOnTheMainThread)
{
    ASSERT_TRUE(platform::isMainThread());
    constexpr int perThread = 1000;
    std::vector<std::vector<int>> seen(3);
    std::atomic<int> offMain{0};
    std::atomic<int> total{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            EXPECT_FALSE(platform::isMainThread());
            for (int i = 0; i < perThread; ++i)
                platform::mainExecutor().post([&, t, i] {
                    // Counted here and checked on the main thread later, so work run on a wrong
                    // thread shows up as a number.
                    if (!platform::isMainThread())
                        offMain.fetch_add(1);
                    // Needs no lock as long as the executor runs its work on the main thread
                    // alone.
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    total.fetch_add(1);
                });
        });
    for (auto& p : posters)
        p.join();
    QElapsedTimer timer;
    timer.start();
    // The joins above block the main thread, so posted work waits until this loop turns the event
    // loop. The 20 s limit turns lost work into a failure instead of a hang.
    while (total.load() < 3 * perThread && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Stops the test before the indexing below: each poster adds at most 1000 entries, so a total
    // of 3000 means that every vector is full.
    ASSERT_EQ(total.load(), 3 * perThread);
    EXPECT_EQ(offMain.load(), 0);
    for (const auto& s : seen)
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(s[static_cast<std::size_t>(i)], i);
}

TEST(ExecutorTest, MainExecutorWorkPostedFromWorkRunsAfterwardsAndThrowingWorkIsContained)
{
    std::vector<int> order;
    // The nested post joins the back of the queue, behind the throwing block and the one that adds
    // 2. Run inline, it would give 1, 3, 2.
    platform::mainExecutor().post([&] {
        order.push_back(1);
        platform::mainExecutor().post([&] { order.push_back(3); });
    });
    // Sits between the blocks that add 1 and 2, so reaching 2 shows that the exception did not
    // stop later work.
    platform::mainExecutor().post([] { throw std::runtime_error("contained"); });
    platform::mainExecutor().post([&] { order.push_back(2); });
    QElapsedTimer timer;
    timer.start();
    while (order.size() < 3 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// After the event loop, the work still waiting for the main thread is let go
// unrun, with what it holds, and so is work posted while it goes; a later
// turn of the loop runs none of it.
TEST(ExecutorTest, MainExecutorWorkLetGoAtTheEndIsReleasedUnrun)
{
    struct PostsWhenGone {
        std::atomic<int>* ran = nullptr;
        ~PostsWhenGone()
        {
            // Copies the pointer, since the object is gone by the time this work could run.
            platform::mainExecutor().post([ran = ran] { ++*ran; });
        }
    };
    std::atomic<int> ran {0};
    auto held = std::make_shared<PostsWhenGone>();
    held->ran = &ran;
    std::weak_ptr<PostsWhenGone> watch = held;
    // Moving `held` leaves the block as sole owner, so `watch` expires only when the block itself
    // is destroyed.
    platform::mainExecutor().post([held = std::move(held), &ran] { ++ran; });
    platform::mainExecutor().post([&ran] { ++ran; });
    platform::dropMainExecutorWork();
    EXPECT_TRUE(watch.expired()) << "the work let go still holds what it captured";
    // A marker posted now runs, and nothing let go runs before it.
    std::atomic<bool> marker {false};
    platform::mainExecutor().post([&] { marker = true; });
    QElapsedTimer timer;
    timer.start();
    while (!marker && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(marker.load());
    // Covers both dropped blocks and the one posted by the destructor during the drop.
    EXPECT_EQ(ran.load(), 0);
}

TEST(ManualExecutorTest, RunsStepByStepInPostOrder)
{
    ManualExecutor ex;
    std::vector<int> order;
    ex.post([&] { order.push_back(1); });
    ex.post([&] {
        order.push_back(2);
        ex.post([&] { order.push_back(3); });
    });
    EXPECT_EQ(ex.pendingCount(), 2u);
    EXPECT_TRUE(ex.runOne());
    EXPECT_EQ(order, (std::vector<int>{1}));
    // Counts the second block and the one it posts while running: `runAll` goes on until nothing
    // is pending.
    EXPECT_EQ(ex.runAll(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(ex.runOne());
}

TEST(ManualExecutorTest, AcceptsPostsFromOtherThreads)
{
    ManualExecutor ex;
    std::atomic<int> count{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                ex.post([&] { count.fetch_add(1); });
        });
    // All 3 * 100 posts must be in before `runAll`, or its count could fall short.
    for (auto& p : posters)
        p.join();
    EXPECT_EQ(ex.runAll(), 300u);
    EXPECT_EQ(count.load(), 300);
}

} // namespace
