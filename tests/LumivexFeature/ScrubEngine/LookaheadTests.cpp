// The lookahead coordinator and decoder, and their wiring into the scrub state.
#include <cstdio>

#include <gtest/gtest.h>

#include "LumivexFeature/Engine/Scrubbing/LookaheadCoordinator.h"
#include "LumivexFeature/Engine/Scrubbing/LookaheadDecoder.h"
#include "Platform/Media/Asset.h"
#include "ScrubEngineSupport.h"
#include "ScrubTestAccess.h"
#include "ScrubTestSupport.h"

namespace {

using namespace LumivexFeature;
using platform::MediaTime;

// Readers that cannot be made: passes end at once.
class NoMedia final : public ScrubMediaSource {
public:
    // The count goes up before the null is returned, so it tells how many passes got as far as
    // asking for a reader, although none ever receives one.
    std::unique_ptr<ScrubSampleReader> makeReader(
        const std::shared_ptr<const platform::media::Asset>&, const platform::MediaTimeRange&) override
    {
        ++readers;
        return nullptr;
    }
    std::unique_ptr<ScrubVideoDecoder> makeDecoder(const platform::media::FormatDescription&) override { return nullptr; }
    std::atomic<int> readers {0};
};

// Records what the coordinator asks of its decoder.
class RecordingDecoder final : public LookaheadDecoder {
public:
    // What is not overridden below, such as cacheSize(), is answered by the base class, whose
    // prediction is never started. That is why the statistics lines in these tests read
    // active=false, cache=0.
    RecordingDecoder()
        : LookaheadDecoder(nullptr, nullptr, 20, std::make_shared<NoMedia>())
    {
    }
    void startPrediction(double position, double velocity) override
    {
        // Four fixed decimals turn the numbers into text that can be compared exactly: 0.75
        // becomes "0.7500". snprintf cuts a longer text to the buffer instead of running over it.
        char text[64];
        std::snprintf(text, sizeof text, "start %.4f %.4f", position, velocity);
        calls.push_back(text);
    }
    void stopPrediction() override { calls.push_back("stop"); }
    ScrubImage getPredecodedFrame(double, double tolerance) override
    {
        // Stored before the hit is decided, so a miss records its tolerance too.
        lastTolerance = tolerance;
        if (hits == 0)
            return nullptr;
        --hits;
        return scrubtest::fakeImage();
    }
    void clearCache() override { calls.push_back("clear"); }
    void invalidate() override { calls.push_back("invalidate"); }
    std::vector<std::string> calls;
    // The number of lookups still to be answered with a picture. Each hit takes one off, and at 0
    // lookups miss.
    int hits = 0;
    double lastTolerance = -1;
};

// Members are initialised in the order of declaration, so the clock and decoder exist before the
// coordinator that uses them, and they outlive it. The factory hands out the same recorder at each
// configuration and captures this fixture's address, so the fixture must not be copied or moved.
struct CoordinatorFixture {
    platform::ManualClock clock {100.0};
    std::shared_ptr<RecordingDecoder> decoder = std::make_shared<RecordingDecoder>();
    LookaheadCoordinator coordinator {[this](auto, auto, double) { return decoder; }, &clock};
    CoordinatorFixture() { coordinator.configure(nullptr, nullptr, 20); }
};

TEST(LookaheadCoordinatorTest, PredictionFollowsTheVelocityBand)
{
    CoordinatorFixture f;
    EXPECT_EQ(f.coordinator.statsDescription(), "Lookahead: active=false, cache=0, hitRate=0.0%, velocity=0.00");
    // 0, 0.5, 1.0 recorded 0.1 s apart: velocities 0, 0.75, 1.3875.
    f.coordinator.update(0.0);
    f.clock.advance(0.1);
    f.coordinator.update(0.5);
    f.clock.advance(0.1);
    f.coordinator.update(1.0);
    EXPECT_EQ(f.decoder->calls, (std::vector<std::string> {"stop", "start 0.5000 0.7500", "start 1.0000 1.3875"}));
    EXPECT_EQ(f.coordinator.statsDescription(), "Lookahead: active=false, cache=0, hitRate=0.0%, velocity=1.39");

    // Far too fast (a jump of 100 s in 0.1 s): above the band, prediction stops.
    f.decoder->calls.clear();
    f.clock.advance(0.1);
    // The speed is 1000, so the smoothed velocity becomes 0.15 × 1000 + 0.85 × 1.3875, about 151.
    f.coordinator.update(101.0);
    EXPECT_GT(f.coordinator.currentVelocity(), LookaheadCoordinator::maxVelocityForLookahead);
    EXPECT_EQ(f.decoder->calls, (std::vector<std::string> {"stop"}));

    // A reset starts the velocity afresh: the next update stops.
    f.coordinator.reset();
    // Cleared after the reset, because the reset itself records a stop and a clear.
    f.decoder->calls.clear();
    f.clock.advance(0.1);
    f.coordinator.update(5.0);
    EXPECT_EQ(f.decoder->calls, (std::vector<std::string> {"stop"}));
}

// The rate is hits over lookups that reached the decoder. Disabled or paused lookups must leave it
// untouched, which is why 0.25 is checked again after each switch.
TEST(LookaheadCoordinatorTest, HitRateCountersSurviveAResetAndSwitchesStopCounting)
{
    CoordinatorFixture f;
    // One hit and then three misses make 1 of 4, or 0.25.
    f.decoder->hits = 1;
    EXPECT_TRUE(f.coordinator.getPredecodedFrame(1.0, 0.016));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(f.coordinator.getPredecodedFrame(1.0, 0.016));
    EXPECT_DOUBLE_EQ(f.coordinator.hitRate(), 0.25);
    EXPECT_EQ(f.coordinator.statsDescription(), "Lookahead: active=false, cache=0, hitRate=25.0%, velocity=0.00");
    f.coordinator.reset();
    EXPECT_DOUBLE_EQ(f.coordinator.hitRate(), 0.25);
    EXPECT_EQ(f.decoder->calls, (std::vector<std::string> {"stop", "clear"}));

    // Disabled: no positions recorded, lookups answer nothing and count nothing.
    f.decoder->calls.clear();
    f.coordinator.setEnabled(false);
    f.coordinator.update(3.0);
    // The decoder would answer if it were asked, so the empty result comes from the coordinator's
    // switch.
    f.decoder->hits = 1;
    EXPECT_FALSE(f.coordinator.getPredecodedFrame(1.0, 0.016));
    EXPECT_DOUBLE_EQ(f.coordinator.hitRate(), 0.25);
    EXPECT_EQ(f.decoder->calls, (std::vector<std::string> {"stop"}));
    f.coordinator.setEnabled(true);

    // Paused likewise; resuming without a pause does nothing; a resume
    // restarts prediction from the last position when the drag moves.
    f.decoder->calls.clear();
    f.coordinator.resumeAfterMainDecode();
    EXPECT_TRUE(f.decoder->calls.empty());
    f.coordinator.update(0.0);
    f.clock.advance(0.1);
    f.coordinator.update(0.5);
    f.coordinator.pauseForMainDecode();
    // Pauses do not nest: the second adds no stop, and the single resume below ends both.
    f.coordinator.pauseForMainDecode();
    f.coordinator.update(9.0);
    EXPECT_FALSE(f.coordinator.getPredecodedFrame(1.0, 0.016));
    f.coordinator.resumeAfterMainDecode();
    // In order: the first position at velocity 0, the move to 0.5, the pause, and the resume. The
    // position 9.0 sent during the pause was dropped, so the resume repeats 0.5 and its velocity.
    EXPECT_EQ(f.decoder->calls,
        (std::vector<std::string> {"stop", "start 0.5000 0.7500", "stop", "start 0.5000 0.7500"}));
    EXPECT_DOUBLE_EQ(f.coordinator.hitRate(), 0.25);

    // A new configuration invalidates the old decoder and clears the counters.
    f.coordinator.configure(nullptr, nullptr, 30);
    EXPECT_EQ(f.decoder->calls.back(), "invalidate");
    EXPECT_DOUBLE_EQ(f.coordinator.hitRate(), 0.0);
    f.coordinator.invalidate();
    EXPECT_EQ(f.coordinator.cacheSize(), 0u);
    EXPECT_FALSE(f.coordinator.getPredecodedFrame(1.0, 0.016));
}

std::shared_ptr<LookaheadDecoder> decoderWithoutMedia(double duration, std::shared_ptr<NoMedia> media)
{
    return LookaheadDecoder::make(nullptr, nullptr, duration, std::move(media));
}

// The target lies half a second of drag ahead: position + 0.5 × velocity, held between 0 and the
// duration of 20 s. A speed below 0.5 in either direction stops prediction.
TEST(LookaheadDecoderTest, TargetsClampAndMoveOnlyBeyondTheHysteresis)
{
    auto media = std::make_shared<NoMedia>();
    auto decoder = decoderWithoutMedia(20, media);
    struct Case {
        double position, velocity;
        std::optional<double> target;  // none: prediction stopped
        // The rows share one decoder and build on each other, so this is a running total and their
        // order matters.
        int readers;                   // passes that asked for a reader so far
    };
    // From the first row, 10.0 + 0.5 × 2.0 = 11.0. The third gives 11.1, which is 0.1 s from the
    // last target and thus beyond the hysteresis, so a second pass runs.
    const Case cases[] = {
        {10.0, 2.0, 11.0, 1},
        {10.01, 2.0, 11.0, 1},   // 11.01 is within 0.05 s of 11.0: nothing queued
        {10.1, 2.0, 11.1, 2},
        {19.9, 2.0, 20.0, 2},    // clamped to the end: an empty range reads nothing
        {0.2, -1.0, 0.0, 2},     // clamped to the start: backward range 0 to 0
        {5.0, 0.4, std::nullopt, 2},
        {5.0, 0.5, 5.25, 3},
        {5.0, -0.5, 4.75, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " at " << c.velocity);
        decoder->startPrediction(c.position, c.velocity);
        // The counter and the predicting flag settle only once the queued passes are over.
        ScrubTestAccess::waitForPasses(*decoder);
        const auto target = ScrubTestAccess::currentPredictionTarget(*decoder);
        // An assertion and not an expectation, as the target is dereferenced just below.
        ASSERT_EQ(target.has_value(), c.target.has_value());
        if (c.target) {
            EXPECT_NEAR(*target, *c.target, 1e-9);
        }
        // Active means that a target is set, and it stays true after the pass. Predicting ends
        // with the pass.
        EXPECT_EQ(decoder->isActive(), c.target.has_value());
        EXPECT_FALSE(decoder->isPredicting());
        EXPECT_EQ(media->readers.load(), c.readers);
    }
}

// Frames are stored under the times 0 to 9, which fills the cache. A hit moves its frame to the
// newest end, a miss changes nothing.
TEST(LookaheadDecoderTest, LeastRecentlyUsedCacheOfTen)
{
    auto decoder = decoderWithoutMedia(20, std::make_shared<NoMedia>());
    std::vector<ScrubImage> images;
    for (int i = 0; i < 10; ++i) {
        images.push_back(scrubtest::fakeImage());
        ScrubTestAccess::cacheFrame(*decoder, images.back(), i);
    }
    EXPECT_EQ(decoder->cacheSize(), 10u);
    // A lookup exactly at the tolerance hits and makes its frame the newest.
    EXPECT_EQ(decoder->getPredecodedFrame(0.25, 0.25), images[0]);
    // 0.5 lies half a second from both 0 and 1, outside the tolerance.
    EXPECT_FALSE(decoder->getPredecodedFrame(0.5, 0.25));
    // The eleventh frame pushes out the one at 1, since the earlier lookup had made the one at 0
    // newer than all the others.
    ScrubTestAccess::cacheFrame(*decoder, scrubtest::fakeImage(), 10);
    EXPECT_EQ(decoder->cacheSize(), 10u);
    EXPECT_EQ(decoder->getPredecodedFrame(0, 0), images[0]);
    EXPECT_FALSE(decoder->getPredecodedFrame(1, 0));  // the least recently used went
    // Oldest first. The lookup at 0 came after frame 10 was stored, so 0 stands last.
    EXPECT_EQ(ScrubTestAccess::cacheOrder(*decoder), (std::vector<double> {2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
    decoder->invalidate();
    EXPECT_EQ(decoder->cacheSize(), 0u);
    // Stopping an idle decoder is harmless.
    decoder->stopPrediction();
    EXPECT_FALSE(decoder->isActive());
}

// The clip has 48 frames a second, so the half second after a target holds 24 frames. A pass stops
// after ten, as many as the cache holds.
TEST(LookaheadDecoderTest, PassDecodesTenFramesAheadOfARealClip)
{
    const auto path = scrubengine::mediaPath("se_numbered_48.mp4");
    auto asset = platform::media::Asset::make(path);
    auto track = asset->tracks(platform::media::MediaType::video).at(0);
    auto decoder = LookaheadDecoder::make(asset, track, asset->duration().seconds());
    decoder->startPrediction(1.0, 2.0);  // target 2.0 s, frames 96 … 119 in range
    ScrubTestAccess::waitForPasses(*decoder);
    EXPECT_EQ(decoder->cacheSize(), 10u);
    // The tolerance of 0.001 s is far below the frame spacing of about 0.021 s, so a lookup cannot
    // be answered by a neighbour.
    for (int frame = 96; frame < 106; ++frame) {
        const auto image = decoder->getPredecodedFrame(frame / 48.0, 0.001);
        EXPECT_EQ(scrubtest::frameNumber(image), frame);
    }
    // Backward: the half second before the target, also read forward.
    decoder->clearCache();
    decoder->startPrediction(1.0, -1.0);  // target 0.5 s: frames 0 … 24
    ScrubTestAccess::waitForPasses(*decoder);
    EXPECT_EQ(decoder->cacheSize(), 10u);
    // Reading starts at the beginning of the range, so the ten kept frames are the earliest ones
    // and not those nearest the target at 0.5 s.
    EXPECT_EQ(scrubtest::frameNumber(decoder->getPredecodedFrame(0.0, 0.001)), 0);
    decoder->invalidate();
    EXPECT_EQ(decoder->cacheSize(), 0u);
}

// The scrub state consults the configured lookahead first and feeds it each
// request; clean-ups reset and drop it.
TEST(ScrubStateLookaheadTest, WiringIntoTheScrubPipeline)
{
    platform::ManualClock clock {10.0};
    platform::ManualExecutor main;
    auto queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
    auto decoder = std::make_shared<RecordingDecoder>();
    int produced = 0;
    ScrubState::Dependencies deps;
    deps.queue = queue;
    deps.clock = &clock;
    deps.mainExecutor = &main;
    deps.prepareForDisplay = false;
    // Stands for the main decode. Its counter tells whether a request was answered by the
    // lookahead or had to be decoded.
    deps.producer = [&](const MediaTime&, const auto&, std::optional<double>) {
        ++produced;
        return scrubtest::fakeImage();
    };
    deps.lookaheadDecoderFactory = [&](auto, auto, double) { return decoder; };
    auto state = ScrubState::make(deps);
    EXPECT_EQ(state->getLookaheadStats(), "Lookahead: not configured");
    state->configureLookahead(nullptr, nullptr, 10);
    EXPECT_EQ(state->getLookaheadStats(), "Lookahead: active=false, cache=0, hitRate=0.0%, velocity=0.00");

    const auto url = platform::Url::fromFilePath("/nonexistent/clip.mp4");
    decoder->hits = 1;
    ScrubImage received;
    state->scrubWithDebounce(MediaTime::make(20, 1), url, 10.0, [&](ScrubImage image) { received = image; });
    // The queue does the lookup or the decode and posts the result, and the main executor then
    // delivers it. Run the other way round, the completion would not have been called yet.
    queue->runReady();
    main.runAll();
    EXPECT_TRUE(received);
    EXPECT_EQ(produced, 0);  // answered from the lookahead
    EXPECT_DOUBLE_EQ(decoder->lastTolerance, 0.016);
    EXPECT_EQ(decoder->calls, (std::vector<std::string> {"stop"}));  // fed the request

    // One second passes between the requests, so the move from 20 s to 2 s is a speed of −18. The
    // recorder's single hit is used up, so this request goes on to the producer.
    clock.advance(1);
    state->scrubWithDebounce(MediaTime::make(2, 1), url, 10.0, [&](ScrubImage image) { received = image; });
    queue->runReady();
    main.runAll();
    EXPECT_EQ(produced, 1);
    // 20 s back in one second: velocity 0.15 × −18, inside the band.
    EXPECT_EQ(decoder->calls.back(), "start 2.0000 -2.7000");
    // One hit in two lookups.
    EXPECT_EQ(state->getLookaheadStats(), "Lookahead: active=false, cache=0, hitRate=50.0%, velocity=-2.70");

    // Switched off: neither fed nor asked.
    state->setLookaheadEnabled(false);
    // Cleared after the switch, because switching off may itself stop the decoder and only the
    // request is of interest here.
    decoder->calls.clear();
    clock.advance(1);
    state->scrubWithDebounce(MediaTime::make(3, 1), url, 10.0, [&](ScrubImage) {});
    queue->runReady();
    main.runAll();
    EXPECT_EQ(produced, 2);
    EXPECT_TRUE(decoder->calls.empty());
    state->setLookaheadEnabled(true);

    decoder->calls.clear();
    state->cleanup();
    // The same pair that a reset of the coordinator records. The configuration itself goes only
    // with the full clean-up below.
    EXPECT_EQ(decoder->calls, (std::vector<std::string> {"stop", "clear"}));
    queue->runReady();
    state->fullCleanup();
    EXPECT_EQ(decoder->calls.back(), "invalidate");
    EXPECT_EQ(state->getLookaheadStats(), "Lookahead: not configured");
}

} // namespace
