#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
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

} // namespace
