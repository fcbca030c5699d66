/*
 * Drives a ScrubState through whole request, production, delivery and cleanup cycles without
 * threads or real time. A request queues a pass on the manual queue, the pass calls the recording
 * producer, and the completion then waits on the manual main executor until the test runs it. Time
 * moves only when a test advances the clock, so the order of requests, cleanup, queue steps and
 * clock steps is what each scenario is made of. The checks read the produced times, the
 * deliveries, the queue's contents and the state's snapshot.
 */
#include <gtest/gtest.h>

#include "LumivexFeature/Engine/Scrubbing/ScrubState.h"
#include "Platform/Foundation/Logger.h"
#include "ScrubTestSupport.h"

using namespace LumivexFeature;
using platform::MediaTime;
using scrubtest::ManualScrubQueue;

namespace {

// A scrub state run entirely by hand: manual clock, queue and main executor,
// and a producer that records its targets.
struct Pipeline {
    // Must stay ahead of the queue, which keeps a reference to it, and of the state, which is
    // given a plain pointer. Members are destroyed in reverse order, so the clock goes last.
    platform::ManualClock clock {100.0};
    std::shared_ptr<ManualScrubQueue> queue = std::make_shared<ManualScrubQueue>(clock);
    platform::ManualExecutor main;
    std::vector<double> produced;
    // Runs once, inside the next production, to stand for requests that arrive while a pass is
    // busy.
    std::function<void()> duringProduction;
    bool produceNothing = false;
    std::shared_ptr<ScrubState> state;
    std::vector<std::pair<int, bool>> delivered;  // request number, had a picture
    platform::Url url = platform::Url::fromFilePath("/nonexistent/clip.mp4");

    Pipeline()
    {
        ScrubState::Dependencies deps;
        deps.queue = queue;
        deps.clock = &clock;
        deps.mainExecutor = &main;
        deps.prepareForDisplay = false;
        // Captures this, as do the completions, so a Pipeline must stay where it was built and not
        // be copied or moved.
        deps.producer = [this](const MediaTime& t, const auto&, std::optional<double>) -> ScrubImage {
            produced.push_back(t.seconds());
            if (duringProduction) {
                // The member is emptied before the hook runs, so a later production doesn't repeat
                // it and the hook could set a new one.
                auto hook = std::move(duringProduction);
                duringProduction = nullptr;
                hook();
            }
            return produceNothing ? nullptr : scrubtest::fakeImage();
        };
        state = ScrubState::make(std::move(deps));
    }
    void request(double seconds, int number)
    {
        state->scrubWithDebounce(MediaTime::fromSeconds(seconds, 600), url, 100.0,
            [this, number](ScrubImage image) { delivered.emplace_back(number, image != nullptr); });
    }
};

} // namespace

TEST(ScrubPipelineTest, FirstRequestQueuesOnePassDeliveredOnMain)
{
    Pipeline p;
    p.request(1.0, 1);
    EXPECT_EQ(p.queue->pending(), 1u);
    p.request(1.5, 2);  // replaces the pending request, schedules nothing
    EXPECT_EQ(p.queue->pending(), 1u);
    EXPECT_EQ(p.queue->runReady(), 1);
    ASSERT_EQ(p.produced, std::vector<double>({1.5}));
    EXPECT_TRUE(p.delivered.empty());  // only on the main executor
    p.main.runAll();
    ASSERT_EQ(p.delivered.size(), 1u);
    EXPECT_EQ(p.delivered[0], std::make_pair(2, true));
    EXPECT_EQ(p.state->snapshot().frameSequenceNumber, 1u);
    EXPECT_FALSE(p.state->snapshot().isFrameGenerationScheduled);
}

TEST(ScrubPipelineTest, TenRequestsDuringAPassCauseOneMorePass)
{
    // Requests 1 to 10 ask for 1.1 s to 2.0 s while request 0 is being produced. Only the last
    // survives, so the second pass produces 2.0 s and delivers number 10.
    Pipeline p;
    p.request(1.0, 0);
    p.duringProduction = [&] {
        for (int i = 1; i <= 10; ++i)
            p.request(1.0 + i * 0.1, i);
    };
    // One step only: runReady could go on to the further pass before it is counted.
    p.queue->runOne();
    EXPECT_EQ(p.queue->pending(), 1u);  // the loop's one further pass
    p.clock.advance(0.016);
    p.queue->runReady();
    ASSERT_EQ(p.produced.size(), 2u);
    EXPECT_NEAR(p.produced[1], 2.0, 1e-9);
    p.main.runAll();
    ASSERT_EQ(p.delivered.size(), 2u);
    EXPECT_EQ(p.delivered[0].first, 0);
    EXPECT_EQ(p.delivered[1].first, 10);
}

TEST(ScrubPipelineTest, RequestForTheSameTimeDuringAPassAddsNoPass)
{
    Pipeline p;
    p.request(3.0, 1);
    p.duringProduction = [&] { p.request(3.0, 2); };
    p.queue->runReady();
    EXPECT_EQ(p.produced.size(), 1u);
    EXPECT_EQ(p.queue->pending(), 0u);
    EXPECT_FALSE(p.state->snapshot().isFrameGenerationScheduled);
}

TEST(ScrubPipelineTest, RateLimitWaitsOutSixteenMilliseconds)
{
    struct Case {
        const char* name;
        // Negative when the clock goes back.
        double after;        // seconds after the previous production start
        bool cleanup;        // the cleanup flag is set
        bool runsAtOnce;
        // Wait expected before the retry: 16 ms less the time since the last production start. At
        // 10 ms that leaves 6 ms; at -500 ms the sum would be 516 ms, so it is capped at 16 ms.
        double delay;
    };
    const Case cases[] = {
        {"10 ms after waits 6 ms more", 0.010, false, false, 0.006},
        {"20 ms after runs at once", 0.020, false, true, 0},
        {"cleanup flag runs at once", 0.010, true, true, 0},
        {"a clock that went back waits at most 16 ms", -0.5, false, false, 0.016},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p;
        p.request(1.0, 1);
        p.queue->runReady();
        ASSERT_EQ(p.produced.size(), 1u);
        p.clock.advance(c.after);
        p.request(2.0, 2);
        // Called after the request, so the pass is already queued ahead of the cleanup block and
        // runs with the flag set.
        if (c.cleanup)
            p.state->cleanup();
        // The freshly queued pass (and, with cleanup, the cleanup block after it).
        p.queue->runOne();
        if (c.runsAtOnce) {
            EXPECT_EQ(p.produced.size(), 2u);
            // The queue records only asyncAfter calls here, so an empty list shows that no delayed
            // retry was asked for.
            EXPECT_TRUE(p.queue->delays.empty());
        } else {
            EXPECT_EQ(p.produced.size(), 1u);
            ASSERT_EQ(p.queue->delays.size(), 1u);
            EXPECT_NEAR(p.queue->delays[0], c.delay, 1e-9);
            EXPECT_TRUE(p.state->snapshot().isFrameGenerationScheduled);
            // In the last case the clock now reads 99.516, still before the first production at
            // 100.0, yet the delayed pass has to produce.
            p.clock.advance(c.delay);
            p.queue->runReady();
            EXPECT_EQ(p.produced.size(), 2u);
        }
    }
}

TEST(ScrubPipelineTest, NoPictureStillCompletesAndUsesItsNumber)
{
    // A null picture takes sequence number 1 and still calls its completion, so the next frame
    // gets number 2.
    Pipeline p;
    p.produceNothing = true;
    p.request(1.0, 1);
    p.queue->runReady();
    p.produceNothing = false;
    p.clock.advance(0.02);
    p.request(2.0, 2);
    p.queue->runReady();
    p.main.runAll();
    ASSERT_EQ(p.delivered.size(), 2u);
    EXPECT_EQ(p.delivered[0], std::make_pair(1, false));
    EXPECT_EQ(p.delivered[1], std::make_pair(2, true));
    EXPECT_EQ(p.state->snapshot().frameSequenceNumber, 2u);
}

TEST(ScrubPipelineTest, CleanupDropsThePendingRequestAndNumberingRestartsAtOne)
{
    Pipeline p;
    p.request(1.0, 1);
    p.queue->runReady();
    p.clock.advance(0.02);
    p.request(2.0, 2);
    p.queue->runReady();
    EXPECT_EQ(p.state->snapshot().frameSequenceNumber, 2u);
    p.state->cleanup();
    p.queue->runReady();
    auto s = p.state->snapshot();
    EXPECT_FALSE(s.hasPendingAsset);
    EXPECT_FALSE(s.hasPendingCompletion);
    EXPECT_FALSE(s.isFrameGenerationScheduled);
    EXPECT_FALSE(s.cleanupRequested);
    EXPECT_EQ(s.chaseTime, MediaTime::zero);
    EXPECT_EQ(s.frameSequenceNumber, 0u);
    EXPECT_EQ(s.lastDisplayedSequence, 0u);
    p.clock.advance(0.02);
    p.request(3.0, 3);
    p.queue->runReady();
    EXPECT_EQ(p.state->snapshot().frameSequenceNumber, 1u);
    // First run of the main executor in this test: the deliveries queued before the cleanup run
    // here too, ahead of the new frame's. Only the last entry is checked for that reason.
    p.main.runAll();
    // Frame 1 after the clean-up is newer than anything displayed: delivered.
    EXPECT_EQ(p.delivered.back(), std::make_pair(3, true));
}

TEST(ScrubPipelineTest, RequestBeforeTheCleanupBlockSurvivesIt)
{
    platform::LogCapture capture;
    Pipeline p;
    p.request(1.0, 1);
    p.queue->runReady();
    p.state->cleanup();
    p.request(4.0, 2);  // before the block runs: queues a pass ahead of nothing else
    // Past the 16 ms limit, so the new request's pass isn't put off.
    p.clock.advance(0.02);
    p.queue->runReady();
    EXPECT_TRUE(capture.contains("Scrubbing", "cleanup: new scrub started, preserving pending state"));
    ASSERT_EQ(p.produced.size(), 2u);
    EXPECT_NEAR(p.produced[1], 4.0, 1e-9);
    EXPECT_EQ(p.state->snapshot().chaseTime, MediaTime::fromSeconds(4.0, 600));
}

TEST(ScrubPipelineTest, CleanupDuringRateLimitWaitDiscardsTheRequest)
{
    Pipeline p;
    p.request(1.0, 1);
    p.queue->runReady();
    // 5 ms after the first production, so the pass for 2.0 s is put off by 11 ms. The cleanup
    // block, due at once, therefore overtakes it.
    p.clock.advance(0.005);
    p.request(2.0, 2);
    p.queue->runReady();  // rate limited: delayed pass queued
    ASSERT_EQ(p.queue->delays.size(), 1u);
    p.state->cleanup();
    p.queue->runReady();  // cleanup block runs first
    p.clock.advance(0.02);
    p.queue->runReady();  // the delayed pass finds nothing pending
    EXPECT_EQ(p.produced.size(), 1u);
    EXPECT_FALSE(p.state->snapshot().isFrameGenerationScheduled);
}

TEST(ScrubPipelineTest, RequestDuringTheFinalPassIsProduced)
{
    Pipeline p;
    p.request(1.0, 1);
    p.state->cleanup();
    // The new request arrives after the flag was set but before the cleanup block runs, so the
    // block must not clear it.
    p.duringProduction = [&] { p.request(5.0, 2); };
    p.queue->runOne();  // the final pass (cleanup flag seen)
    p.queue->runOne();  // the cleanup block keeps the new request
    p.clock.advance(0.02);
    p.queue->runReady();
    ASSERT_EQ(p.produced.size(), 2u);
    EXPECT_NEAR(p.produced[1], 5.0, 1e-9);
    p.main.runAll();
    ASSERT_EQ(p.delivered.size(), 2u);
    EXPECT_EQ(p.delivered[1], std::make_pair(2, true));
    EXPECT_FALSE(p.state->snapshot().isFrameGenerationScheduled);
}

TEST(ScrubPipelineTest, OneAssetPerFile)
{
    Pipeline p;
    // Each call builds its own Url, so the match has to come from the path and not from the
    // object.
    auto a = p.state->getOrCreateAsset(platform::Url::fromFilePath("/nonexistent/a.mp4"));
    EXPECT_EQ(a, p.state->getOrCreateAsset(platform::Url::fromFilePath("/nonexistent/a.mp4")));
    auto b = p.state->getOrCreateAsset(platform::Url::fromFilePath("/nonexistent/b.mp4"));
    EXPECT_NE(a, b);
    EXPECT_EQ(p.state->getLookaheadStats(), "Lookahead: not configured");
}
