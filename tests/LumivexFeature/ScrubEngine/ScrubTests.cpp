// Scrub requests through the engine: the display wrapper on the platform
// route, and the FFmpeg route's pipeline with its standard-output lines.
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "ScrubEngineSupport.h"
#include "ScrubTestSupport.h"

namespace {

using namespace scrubengine;
using LumivexFeature::ScrubImage;
using platform::MediaTime;

// The engine prints other lines as well. rfind() with position 0 looks only at the start of the
// line, so a line that has the prefix further on is dropped.
std::vector<std::string> scrubLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[FFmpeg Scrub] ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// The queue is built on the clock, so the clock is declared first. The dependencies hold the clock
// by address, so a pipeline must be declared before the fixture that uses it and thus be destroyed
// after it.
struct ManualPipeline {
    platform::ManualClock clock {10.0};
    std::shared_ptr<scrubtest::ManualScrubQueue> queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
    // Without a producer the requests are decoded by the engine's own route; with one, a test
    // decides which picture comes back.
    LumivexFeature::ScrubState::Dependencies deps(LumivexFeature::ScrubState::FrameProducer producer = {})
    {
        LumivexFeature::ScrubState::Dependencies d;
        d.queue = queue;
        d.clock = &clock;
        d.producer = std::move(producer);
        d.prepareForDisplay = false;
        return d;
    }
};

// The rows walk the FFmpeg route's ladder: seek, then getFrame when the seek fails, then nothing.
// The lines show which rungs were tried, and the completion must be called on all of them, with an
// empty picture on failure.
TEST(FFmpegScrubTest, LinesAndResultsOfEachOutcome)
{
    struct Case {
        const char* name;
        bool failSeek;
        bool failGetFrame;
        bool deactivate;
        std::vector<std::string> lines;
        bool picture;
    };
    // Written during the request itself. It therefore says isActive=true even in the last row,
    // where the route is switched off afterwards.
    const std::string first = "[FFmpeg Scrub] scrubToTimeWithFFmpeg: 1.01s, ffmpegState.isActive=true, metalView=true";
    const Case cases[] = {
        {"seek", false, false, false,
            {first, "[FFmpeg Scrub] Got frame successfully via seek, size=(0.0, 0.0, 320.0, 180.0)",
                "[FFmpeg Scrub] Setting frame to metalView: true"},
            true},
        {"fallback", true, false, false,
            {first, "[FFmpeg Scrub] seek failed, trying getFrame", "[FFmpeg Scrub] Got frame via getFrame fallback"},
            true},
        {"both fail", true, true, false,
            {first, "[FFmpeg Scrub] seek failed, trying getFrame", "[FFmpeg Scrub] getFrame also failed!"}, false},
        {"inactive when the pass runs", false, false, true, {first, "[FFmpeg Scrub] WARNING: FFmpeg not active!"},
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pipeline and fixture per row, so that the view and the counters start empty.
        ManualPipeline pipeline;
        EngineFixture f(pipeline.deps());
        f.openWithFFmpeg("se_numbered_30.mkv");
        f.route->failSeek = c.failSeek;
        f.route->failGetFrame = c.failGetFrame;
        const MediaTime before = f.engine->lastVideoTimestamp();

        // Capturing starts before the request, as the first line is printed within that call.
        testing::internal::CaptureStdout();
        bool called = false;
        ScrubImage received;
        f.engine->scrubToTime(MediaTime::make(101, 100), [&](ScrubImage image) {
            called = true;
            received = std::move(image);
        });
        // After the request and before the queue runs: the route must be looked at again when the
        // pass starts.
        if (c.deactivate)
            f.route->active = false;
        pipeline.queue->runReady();
        f.executor.runAll();
        const auto lines = scrubLines(testing::internal::GetCapturedStdout());

        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(called);
        EXPECT_EQ(received != nullptr, c.picture);
        if (c.picture) {
            ASSERT_EQ(f.view->shown.size(), 1u);
            EXPECT_EQ(f.view->last(), received);
            // The seek lands on the frame of 1.01 s; the fallback takes the
            // decoder's first frame within half a second.
            const int frame = scrubtest::frameNumber(received).value_or(-1);
            // 1.01 × 30 = 30.3, so frame 30 is on screen at that time. For the fallback, frames 16
            // to 45 pass. An unreadable number becomes -1 and fails either test.
            if (c.failSeek) {
                EXPECT_LE(std::abs(frame / 30.0 - 1.01), 0.5) << frame;
            } else {
                EXPECT_EQ(frame, 30);
            }
            // The requested time, not the frame's (1.0 s).
            EXPECT_EQ(f.engine->lastVideoTimestamp(), MediaTime::make(101, 100));
        } else {
            EXPECT_TRUE(f.view->shown.empty());
            // A scrub without a picture must not move the position either.
            EXPECT_EQ(f.engine->lastVideoTimestamp(), before);
        }
    }
}

// Drag events only store the request; the newest one is decoded.
TEST(FFmpegScrubTest, DragEventsDecodeOnlyTheNewestRequestOffTheCaller)
{
    ManualPipeline pipeline;
    EngineFixture f(pipeline.deps());
    f.openWithFFmpeg("se_numbered_30.mkv");
    int completions = 0;
    testing::internal::CaptureStdout();
    // Twenty requests for frames 0 to 19 while the queue stands still. Each replaces the one
    // before it.
    for (int frame = 0; frame < 20; ++frame)
        f.engine->scrubToTime(MediaTime::make(frame, 30), [&](ScrubImage) { ++completions; });
    // Nothing is decoded inside the calls, so a drag does not block its caller.
    EXPECT_EQ(f.route->seekCalls.load(), 0);
    pipeline.queue->runReady();
    f.executor.runAll();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.route->seekCalls.load(), 1);
    // The replaced requests are dropped without their completions being called.
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(f.view->shown.size(), 1u);
    EXPECT_EQ(scrubtest::frameNumber(f.view->last()), 19);
}

// With the real queue, timing decides how many requests are decoded before a newer one replaces
// them. The seek count thus has only an upper bound, and the last request alone is sure to arrive.
TEST(FFmpegScrubTest, RealQueueShowsTheLastRequestedFrame)
{
    EngineFixture f;
    f.openWithFFmpeg("se_numbered_30.mkv");
    testing::internal::CaptureStdout();
    std::vector<ScrubImage> received;
    for (int frame = 40; frame < 60; ++frame)
        f.engine->scrubToTime(MediaTime::make(frame, 30), [&](ScrubImage image) { received.push_back(image); });
    // On this route the position takes the requested time on delivery, so 59/30 s marks the
    // arrival of the last request.
    const bool done = pumpUntil(f.executor, [&] { return f.engine->lastVideoTimestamp() == MediaTime::make(59, 30); });
    // Capturing ends before the assertion, which would otherwise leave the test with the output
    // still captured.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_LE(f.route->seekCalls.load(), 20);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), f.view->last());
    // The core's precise seek in Matroska (millisecond times: frame 59 is
    // stored at 1.967 s, after 59/30 s) gives the frame before.
    const int shown = scrubtest::frameNumber(f.view->last()).value_or(-1);
    EXPECT_TRUE(shown == 59 || shown == 58) << shown;
}

TEST(EngineScrubTest, DisplayWrapperOrientsShowsAndHandsOver)
{
    ScrubImage produced = platform::video::VideoImage::make(
        platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 4, 2));
    // The producer reads this variable at each request, so the test can change the result later
    // on.
    ScrubImage next = produced;
    ManualPipeline pipeline;
    EngineFixture f(pipeline.deps([&](const MediaTime&, const auto&, std::optional<double>) { return next; }));
    f.open("se_numbered_48.mp4");
    // A portrait track: stored landscape, turned a quarter on playback.
    f.engine->setCachedPreferredTransform(platform::AffineTransform {0, 1, -1, 0, 0, 0});

    ScrubImage received;
    f.engine->scrubToTime(MediaTime::make(1, 2), [&](ScrubImage image) { received = std::move(image); });
    pipeline.queue->runReady();
    f.executor.runAll();
    ASSERT_TRUE(received);
    // Turning makes a new picture, and this one, not the producer's, reaches both the view and the
    // caller.
    EXPECT_NE(received, produced);
    EXPECT_EQ(received->extent().minX(), 0);
    EXPECT_EQ(received->extent().minY(), 0);
    EXPECT_EQ(received->extent().width(), 2);
    EXPECT_EQ(received->extent().height(), 4);
    ASSERT_EQ(f.view->shown.size(), 1u);
    EXPECT_EQ(f.view->last(), received);
    // The asynchronous route leaves the position to the window.
    EXPECT_EQ(f.engine->lastVideoTimestamp(), MediaTime::zero);

    // An empty result leaves the view as it is.
    next = nullptr;
    bool called = false;
    f.engine->scrubToTime(MediaTime::make(1, 1), [&](ScrubImage image) {
        called = true;
        received = std::move(image);
    });
    pipeline.clock.advance(1);
    pipeline.queue->runReady();
    f.executor.runAll();
    EXPECT_TRUE(called);
    EXPECT_FALSE(received);
    EXPECT_EQ(f.view->shown.size(), 1u);
}

// The engine goes after the picture is made and before it is delivered. The completion must still
// be called, without orientation or display.
TEST(EngineScrubTest, EngineGoneBeforeDeliveryHandsOverThePictureAsProduced)
{
    ScrubImage produced = scrubtest::fakeImage();
    ManualPipeline pipeline;
    EngineFixture f(pipeline.deps([&](const MediaTime&, const auto&, std::optional<double>) { return produced; }));
    f.open("se_numbered_48.mp4");
    // A mirroring that would produce a different picture if it were applied, so equality below
    // proves that it was skipped.
    f.engine->setCachedPreferredTransform(platform::AffineTransform::scale(-1, 1));
    ScrubImage received;
    f.engine->scrubToTime(MediaTime::make(1, 2), [&](ScrubImage image) { received = std::move(image); });
    pipeline.queue->runReady();
    f.engine.reset();
    f.executor.runAll();
    EXPECT_EQ(received, produced);
    EXPECT_TRUE(f.view->shown.empty());
}

TEST(EngineScrubTest, OrientationTransformCases)
{
    EngineFixture f;
    f.open("se_numbered_48.mp4");
    auto image = platform::video::VideoImage::make(
        platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 4, 2));
    // No transform has been set yet, so the identity applies and no new picture is made.
    EXPECT_EQ(f.engine->applyOrientationTransform(image), image);  // identity: the picture itself
    EXPECT_EQ(f.engine->applyOrientationTransform(nullptr), nullptr);
    struct Case {
        platform::AffineTransform transform;
        double width, height;
    };
    // Only the size differs between the rows, as the result is moved to the origin each time. In
    // the first, the translation puts the picture at 178 to 180 across, and it still comes back at
    // 0 to 2.
    const Case cases[] = {
        {{0, 1, -1, 0, 180, 0}, 2, 4},   // quarter turn with its translation
        {{-1, 0, 0, -1, 4, 2}, 4, 2},    // half turn
        {{-1, 0, 0, 1, 0, 0}, 4, 2},     // mirrored, extent left of the origin
    };
    for (const auto& c : cases) {
        f.engine->setCachedPreferredTransform(c.transform);
        const auto oriented = f.engine->applyOrientationTransform(image);
        ASSERT_TRUE(oriented);
        EXPECT_EQ(oriented->extent().minX(), 0);
        EXPECT_EQ(oriented->extent().minY(), 0);
        EXPECT_EQ(oriented->extent().width(), c.width);
        EXPECT_EQ(oriented->extent().height(), c.height);
    }
}

TEST(EngineScrubTest, LookaheadStatisticsThroughTheEngine)
{
    EngineFixture f;
    f.open("se_numbered_48.mp4");
    EXPECT_EQ(f.engine->getLookaheadStats(), "Lookahead: not configured");
    // Building the keyframe index also configures the lookahead, which is why the statistics
    // change below. The second, asynchronous request finds the index built and leaves it so.
    f.engine->buildKeyframeIndex();
    f.engine->buildKeyframeIndexAsync();
    EXPECT_TRUE(f.scrubbing().state()->keyframeIndexManager().isBuilt());
    EXPECT_EQ(f.engine->getLookaheadStats(), "Lookahead: active=false, cache=0, hitRate=0.0%, velocity=0.00");
    f.engine->setLookaheadEnabled(false);
    // The full clean-up drops the lookahead even while it is switched off, and the statistics
    // return to their first answer.
    f.engine->fullCleanupScrubbing();
    EXPECT_EQ(f.engine->getLookaheadStats(), "Lookahead: not configured");
}

} // namespace
