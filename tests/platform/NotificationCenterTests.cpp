#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Foundation/Url.h"

namespace {

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenterTest, DeliversNameAndUserInfoToObserversOfThatName)
{
    NotificationCenter center;
    std::vector<std::string> seen;
    std::optional<platform::Url> url;
    center.addObserver("openMediaFile", [&](const Notification& n) {
        seen.push_back("first:" + n.name);
        url = n.value<platform::Url>("url");
        EXPECT_FALSE(n.value<std::string>("url")); // wrong type: nothing
    });
    center.addObserver("openMediaFile", [&](const Notification&) { seen.push_back("second"); });
    center.addObserver("toggleInspector", [&](const Notification&) { seen.push_back("other"); });

    center.post("openMediaFile", {{"url", platform::Url::fromFilePath("/tmp/clip.mov")}});
    EXPECT_EQ(seen, (std::vector<std::string>{"first:openMediaFile", "second"}));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), "/tmp/clip.mov");
}

TEST(NotificationCenterTest, ObserverGoesAwayWithItsContext)
{
    NotificationCenter center;
    int calls = 0;
    auto context = std::make_unique<QObject>();
    center.addObserver("addToRecentFiles", context.get(), [&](const Notification&) { ++calls; });
    center.post("addToRecentFiles");
    EXPECT_EQ(calls, 1);
    context.reset();
    EXPECT_EQ(center.observerCount(), 0u);
    center.post("addToRecentFiles");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, HandlersMayRemoveObserversAndDestroyTheirContext)
{
    NotificationCenter center;
    int a = 0;
    int b = 0;
    NotificationCenter::ObserverId idB = 0;
    auto* context = new QObject();
    center.addObserver("n", context, [&](const Notification&) {
        ++a;
        delete context; // removes this very observer while it runs
        center.removeObserver(idB);
    });
    idB = center.addObserver("n", [&](const Notification&) { ++b; });
    center.post("n");
    center.post("n");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenterTest, DeliveryHappensOnThePostersThread)
{
    NotificationCenter center;
    std::thread::id deliveredOn;
    center.addObserver("n", [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center.post("n");
    });
    t.join();
    EXPECT_EQ(deliveredOn, poster);
}

TEST(NotificationCenterTest, ContextOutlivingTheCenterIsHarmless)
{
    auto context = std::make_unique<QObject>();
    {
        NotificationCenter center;
        center.addObserver("n", context.get(), [](const Notification&) {});
    }
    context.reset();
    SUCCEED();
}

// Posting from several threads while other threads add observers, remove them
// and destroy their contexts: no delivery after a removal has returned, no
// race (run under ThreadSanitizer as described in DispatchQueueTests.cpp).
TEST(NotificationCenterTest, ObserversComeAndGoWhilePostsArriveFromOtherThreads)
{
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    std::mutex goneMutex;
    std::set<NotificationCenter::ObserverId> gone;
    auto isGone = [&](NotificationCenter::ObserverId id) {
        std::lock_guard lock(goneMutex);
        return gone.count(id) != 0;
    };
    auto markGone = [&](NotificationCenter::ObserverId id) {
        std::lock_guard lock(goneMutex);
        gone.insert(id);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!stop)
                center.post("n");
        });
    // Adds and removes plain observers; some remove themselves from inside a
    // delivery on a posting thread.
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            auto id = std::make_shared<std::atomic<NotificationCenter::ObserverId>>(0);
            const bool selfRemoving = i % 3 == 0;
            *id = center.addObserver("n", [&, id, selfRemoving](const Notification&) {
                calls.fetch_add(1);
                if (isGone(*id))
                    lateCalls.fetch_add(1);
                if (selfRemoving)
                    center.removeObserver(*id);
            });
            std::this_thread::yield();
            center.removeObserver(*id);
            markGone(*id);
        }
    });
    // Observers bound to contexts made and destroyed on this thread. (Their
    // connections are only dropped here: Qt's own bookkeeping of a connection
    // cut on one thread while its sender dies on another is invisible to
    // ThreadSanitizer, which then reports races inside Qt.)
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            auto context = std::make_unique<QObject>();
            auto id = std::make_shared<std::atomic<NotificationCenter::ObserverId>>(0);
            *id = center.addObserver("n", context.get(), [&, id](const Notification&) {
                calls.fetch_add(1);
                if (isGone(*id))
                    lateCalls.fetch_add(1);
            });
            std::this_thread::yield();
            context.reset();
            markGone(*id);
        }
    });
    threads[2].join();
    threads[3].join();
    stop = true;
    threads[0].join();
    threads[1].join();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(center.observerCount(), 0u);
}

// Two threads whose handlers remove each other's observers while both are
// running: neither removal may wait for the other handler to finish.
TEST(NotificationCenterTest, HandlersOnTwoThreadsRemovingEachOthersObserversDoNotDeadlock)
{
    NotificationCenter center;
    std::atomic<int> running{0};
    auto bothRunning = [&] {
        running.fetch_add(1);
        while (running.load() < 2)
            std::this_thread::yield();
    };
    NotificationCenter::ObserverId x = 0;
    NotificationCenter::ObserverId y = 0;
    std::atomic<int> calls{0};
    x = center.addObserver("x", [&](const Notification&) {
        calls.fetch_add(1);
        bothRunning();
        center.removeObserver(y);
    });
    y = center.addObserver("y", [&](const Notification&) {
        calls.fetch_add(1);
        bothRunning();
        center.removeObserver(x);
    });
    auto done = std::async(std::launch::async, [&] {
        std::thread a([&] { center.post("x"); });
        std::thread b([&] { center.post("y"); });
        a.join();
        b.join();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: handlers removing each other's observers\n");
        std::abort();
    }
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(center.observerCount(), 0u);
    center.post("x");
    center.post("y");
    EXPECT_EQ(calls.load(), 2);
}

// A removal from outside any handler waits for a delivery in progress on
// another thread; after it returns the handler is never entered again.
TEST(NotificationCenterTest, RemovalFromOutsideWaitsForTheDeliveryInProgress)
{
    NotificationCenter center;
    std::promise<void> entered;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto id = center.addObserver("n", [&](const Notification&) {
        entered.set_value();
        while (!release)
            std::this_thread::yield();
        finished = true;
    });
    std::thread poster([&] { center.post("n"); });
    entered.get_future().wait();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    center.removeObserver(id);
    EXPECT_TRUE(finished.load());
    poster.join();
    releaser.join();
}

// A context destroyed on one thread while the center is destroyed on another:
// the context's removal must not touch the center that is going away (run
// under ThreadSanitizer).
TEST(NotificationCenterTest, ContextsDestroyedWhileTheCenterIsDestroyed)
{
    for (int round = 0; round < 50; ++round) {
        auto center = std::make_unique<NotificationCenter>();
        std::vector<std::unique_ptr<QObject>> contexts;
        for (int i = 0; i < 20; ++i) {
            contexts.push_back(std::make_unique<QObject>());
            center->addObserver("n", contexts.back().get(), [](const Notification&) {});
        }
        std::thread t([&] { contexts.clear(); });
        center.reset();
        t.join();
    }
    SUCCEED();
}

} // namespace
