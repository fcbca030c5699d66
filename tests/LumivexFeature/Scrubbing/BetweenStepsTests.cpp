// Work between frame steps on the state queue, run by hand: a step asked
// while it runs goes before its next slice and ends it, and the first slice
// after a step runs even when the next step is already queued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "Platform/Foundation/Executor.h"
#include "ScrubTestSupport.h"

using namespace LumivexFeature;

namespace {

struct BetweenSteps {
    platform::ManualClock clock {10.0};
    platform::ManualExecutor executor;
    std::shared_ptr<scrubtest::ManualScrubQueue> queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
    std::shared_ptr<ScrubState> state;
    std::vector<std::string> ran;

    BetweenSteps()
    {
        ScrubState::Dependencies deps;
        deps.queue = queue;
        deps.clock = &clock;
        deps.mainExecutor = &executor;
        deps.media = std::make_shared<scrubtest::FakeMedia>(scrubtest::FakeStream {},
                                                            std::make_shared<scrubtest::FakeLog>());
        deps.prepareForDisplay = false;
        state = ScrubState::make(deps);
    }
    void step(const std::string& name)
    {
        state->stepFrameAsync(
            [this, name](ScrubFrameDecoder&) {
                ran.push_back(name);
                return ScrubState::StepFrame {};
            },
            {});
    }
    // Slices that always have more to do.
    void between(const std::string& name)
    {
        state->runBetweenSteps([this, name] {
            ran.push_back(name);
            return true;
        });
    }
    void runQueue()
    {
        for (int i = 0; i < 20 && queue->runOne(); ++i) {
        }
    }
};

} // namespace

TEST(BetweenStepsTest, AStepGoesBeforeTheNextSliceAndEndsTheChain)
{
    BetweenSteps f;
    f.step("step 1");
    f.between("slice after 1");
    ASSERT_TRUE(f.queue->runOne());
    ASSERT_TRUE(f.queue->runOne());
    ASSERT_TRUE(f.queue->runOne());
    // The next slice is queued; a press now.
    f.step("step 2");
    f.runQueue();
    EXPECT_EQ(f.ran, (std::vector<std::string> {"step 1", "slice after 1", "slice after 1", "step 2"}));
}

TEST(BetweenStepsTest, EveryStepIsFollowedByOneSliceWhenPressesQueueUp)
{
    BetweenSteps f;
    // Presses come faster than the queue runs: each step and its chain are
    // queued before the one before has run.
    for (const char* n : {"1", "2", "3"}) {
        f.step(std::string("step ") + n);
        f.between(std::string("slice ") + n);
    }
    f.runQueue();
    // Each chain's first slice runs after its step; the last chain goes on
    // while nothing newer comes (the queue is run 20 blocks at most here).
    ASSERT_GE(f.ran.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(f.ran.begin(), f.ran.begin() + 6),
              (std::vector<std::string> {"step 1", "slice 1", "step 2", "slice 2", "step 3", "slice 3"}));
    for (std::size_t i = 6; i < f.ran.size(); ++i)
        EXPECT_EQ(f.ran[i], "slice 3");
}
