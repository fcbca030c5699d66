// The main executor across the application object's lifetime: these tests
// create and destroy QCoreApplication themselves, so they run in their own
// executable without the shared test main.
#include "Platform/Foundation/Executor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

int argc = 1;
char name[] = "executor_lifecycle_tests";
char* argv[] = {name, nullptr};

void processUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The first application goes away with a drain still queued (Qt discards the
// event): posts made once a second application exists must still run, and so
// must the work that was waiting.
TEST(ExecutorLifecycleTest, PostsRunAgainAfterTheApplicationIsReplaced)
{
    std::vector<int> order;
    {
        auto first = std::make_unique<QCoreApplication>(argc, argv);
        platform::mainExecutor().post([&] { order.push_back(1); });
    } // destroyed before its event loop ran the drain
    EXPECT_TRUE(order.empty());

    QCoreApplication second(argc, argv);
    platform::mainExecutor().post([&] { order.push_back(2); });
    processUntil([&] { return order.size() >= 2; });
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // And the executor keeps working afterwards.
    platform::mainExecutor().post([&] { order.push_back(3); });
    processUntil([&] { return order.size() >= 3; });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Work posted while no application exists runs once one does.
TEST(ExecutorLifecycleTest, WorkPostedWithoutAnApplicationRunsOnceOneExists)
{
    std::atomic<int> ran{0};
    platform::mainExecutor().post([&] { ran.fetch_add(1); });
    QCoreApplication app(argc, argv);
    processUntil([&] { return ran.load() >= 1; });
    EXPECT_EQ(ran.load(), 1);
}

// isMainThread() while the application is created and destroyed on the main
// thread: another thread asking meanwhile gets false and touches no dying
// application object (run under AddressSanitizer and ThreadSanitizer).
TEST(ExecutorLifecycleTest, IsMainThreadIsSafeWhileTheApplicationComesAndGoes)
{
    EXPECT_TRUE(platform::isMainThread());
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread asker([&] {
        while (!stop)
            if (platform::isMainThread())
                wrong.fetch_add(1);
    });
    for (int i = 0; i < 50; ++i) {
        auto app = std::make_unique<QCoreApplication>(argc, argv);
        EXPECT_TRUE(platform::isMainThread());
        app.reset();
        EXPECT_TRUE(platform::isMainThread());
    }
    stop = true;
    asker.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
