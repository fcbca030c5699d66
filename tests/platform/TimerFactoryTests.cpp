/*
 * Exercises timers in two ways: a manual factory whose time moves only through advance() or whose
 * timers are fired by fireAll(), and the system factory, which is driven here by pumping the Qt
 * event loop. In both, the returned handle controls the timer's life, and invalidating it stops
 * further firing.
 */
#include "Platform/Foundation/TimerFactory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <vector>

namespace {

using platform::ManualTimerFactory;
using platform::Timer;

TEST(ManualTimerFactoryTest, FiresOnlyWhenTold)
{
    ManualTimerFactory factory;
    int ticks = 0;
    int once = 0;
    auto repeating = factory.scheduledTimer(0.1, true, [&] { ++ticks; });
    auto oneShot = factory.scheduledTimer(0.5, false, [&] { ++once; });
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(factory.validTimerCount(), 2u);

    // fireAll() runs each valid timer once whether or not it is due, and returns how many ran.
    EXPECT_EQ(factory.fireAll(), 2u);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(once, 1);
    EXPECT_TRUE(repeating->isValid());
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_EQ(factory.validTimerCount(), 1u);

    // Three due times add to the one tick from fireAll(), giving 4.
    factory.advance(0.35); // due at 0.1, 0.2, 0.3 from creation
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(once, 1);

    repeating->invalidate();
    factory.advance(1.0);
    EXPECT_EQ(ticks, 4);
}

TEST(ManualTimerFactoryTest, AdvanceFiresInDueOrderAndHandlesTimersThatStopThemselves)
{
    ManualTimerFactory factory;
    std::vector<std::string> order;
    std::unique_ptr<Timer> self;
    auto slow = factory.scheduledTimer(0.3, false, [&] { order.push_back("slow"); });
    // The action destroys its own handle while it is running, so advance() must cope with a timer
    // that disappears in the middle of its loop.
    self = factory.scheduledTimer(0.1, true, [&] {
        order.push_back("fast");
        if (order.size() == 2)
            self.reset(); // dropping the handle from its own action
    });
    factory.advance(1.0);
    // Due times decide the order, not creation: fast at 0.1 and 0.2, then slow at 0.3, by which
    // time fast is gone.
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "fast", "slow"}));
    EXPECT_EQ(factory.validTimerCount(), 0u);
}

TEST(ManualTimerFactoryTest, DestroyingTheHandleStopsTheTimer)
{
    ManualTimerFactory factory;
    int ticks = 0;
    factory.scheduledTimer(0.1, true, [&] { ++ticks; }).reset();
    factory.scheduledTimer(0.1, true, [&] { ++ticks; }); // handle dropped at once
    EXPECT_EQ(factory.fireAll(), 0u);
    EXPECT_EQ(ticks, 0);
}

TEST(SystemTimerFactoryTest, OneShotAndRepeatingTimersFireOnTheEventLoop)
{
    int once = 0;
    int ticks = 0;
    auto oneShot = platform::systemTimerFactory().scheduledTimer(0.01, false, [&] { ++once; });
    // Declared before it is assigned so that the action can capture it by reference and invalidate
    // it.
    std::unique_ptr<Timer> repeating;
    repeating = platform::systemTimerFactory().scheduledTimer(0.01, true, [&] {
        if (++ticks == 3)
            repeating->invalidate();
    });
    QElapsedTimer clock;
    clock.start();
    // The five-second limit turns a timer that never fires into failed expectations instead of a
    // hang.
    while ((once < 1 || ticks < 3) && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Let a few more intervals pass: neither timer fires again.
    QElapsedTimer settle;
    // 60 ms spans about six 10 ms intervals, enough for a timer that was not stopped to show
    // itself.
    settle.start();
    while (settle.elapsed() < 60)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_FALSE(repeating->isValid());
}

} // namespace
