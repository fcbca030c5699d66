/*
 * Checks how the engine state owns its two resources, the engine and the timer for time updates.
 * Manual timers and a manual executor make ticks and their delivery separate steps. That lets the
 * tests tell a replaced timer from a second one running beside it, and count change signals
 * exactly.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "LumivexFeature/Models/States/EngineState.h"
#include "Platform/Foundation/TimerFactory.h"

using LumivexFeature::EngineState;

TEST(EngineStateTest, SecondStartReplacesTheTimer)
{
    platform::ManualTimerFactory timers;
    platform::ManualExecutor executor;
    EngineState state(timers, executor);
    int first = 0;
    int second = 0;
    state.stopTimeUpdates(); // nothing running: nothing happens
    state.startTimeUpdates([&] { ++first; });
    state.startTimeUpdates([&] { ++second; });
    EXPECT_EQ(timers.validTimerCount(), 1u);
    timers.advance(0.35);
    EXPECT_EQ(first + second, 0); // updates run in a later turn of the main loop
    executor.runAll();
    // The replaced callback gets none of the three ticks, not even late ones.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 3);
    state.stopTimeUpdates();
    EXPECT_EQ(timers.validTimerCount(), 0u);
    EXPECT_FALSE(state.hasTimeUpdates());
}

TEST(EngineStateTest, CleanupStopsTheEngineAndTheTimer)
{
    enginetest::Harness harness;
    harness.make(enginetest::mediaPath("engine_tone_2s.wav"));
    platform::ManualTimerFactory timers;
    EngineState state(timers, harness.executor);
    int engineChanges = 0;
    QObject::connect(&state, &EngineState::engineChanged, [&] { ++engineChanges; });
    state.setEngine(harness.engine);
    harness.engine->play();
    state.startTimeUpdates([] {});
    state.cleanup();
    EXPECT_EQ(timers.validTimerCount(), 0u);
    EXPECT_FALSE(state.engine());
    EXPECT_FALSE(state.hasEngine());
    EXPECT_FALSE(harness.engine->isPlaying());
    // One change comes from setting the engine and one from the clean-up; the harness still holds
    // the engine, so its stop can be seen.
    EXPECT_EQ(engineChanges, 2);

    // Without an engine the clean-up still notifies and stops any timer.
    state.startTimeUpdates([] {});
    state.cleanup();
    EXPECT_EQ(timers.validTimerCount(), 0u);
    EXPECT_EQ(engineChanges, 3);
}
