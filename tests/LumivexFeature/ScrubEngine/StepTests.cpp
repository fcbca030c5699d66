// Frame steps through the engine on both routes, counted by frame index.
#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "ScrubEngineSupport.h"
#include "ScrubTestAccess.h"
#include "ScrubTestSupport.h"

namespace {

using namespace scrubengine;
using LumivexFeature::ScrubTestAccess;
using LumivexFeature::stepTarget;
using platform::MediaTime;

// A scrub state whose queue is run by hand against the clock, without
// decoding ahead: the steps' own blocks are counted.
LumivexFeature::ScrubState::Dependencies runByHand(
    platform::ManualClock& clock, const std::shared_ptr<scrubtest::ManualScrubQueue>& queue)
{
    LumivexFeature::ScrubState::Dependencies deps;
    deps.queue = queue;
    deps.clock = &clock;
    return ScrubTestAccess::withoutDecodingAhead(std::move(deps));
}

TEST(StepTargetTest, CountsFramesAndKeepsTheRateTimeBase)
{
    struct Case {
        double position;
        double fps;
        int direction;
        std::int64_t value;
        std::int32_t timescale;
    };
    const Case cases[] = {
        {0.02, 24, -1, 0, 24},                       // never before frame 0
        {0.0, 24, -1, 0, 24},
        {1.0, 48, 1, 49, 48},
        {1.0 + 0.4 / 48, 48, 1, 49, 48},             // a position off the grid rounds to its frame first
        {7 * 1001 / 30000.0, 30000.0 / 1001, 1, 8 * 1001, 30000},
        {7 * 1001 / 30000.0, 30000.0 / 1001, -1, 6 * 1001, 30000},
        {100 * 1001 / 24000.0, 24000.0 / 1001, 1, 101 * 1001, 24000},
        {0.5, 0, 1, 13, 24},                         // unknown rates count as 24
        {0.5, -5, 1, 13, 24},
        {0.5, std::nan(""), 1, 13, 24},
        {0.5, INFINITY, 1, 13, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " s at " << c.fps << " fps, direction " << c.direction);
        const MediaTime t = stepTarget(c.position, c.fps, c.direction);
        EXPECT_EQ(t.value, c.value);
        EXPECT_EQ(t.timescale, c.timescale);
    }
    // Other rates: the frame time to the nanosecond.
    EXPECT_NEAR(stepTarget(1.0, 12.5, 1).seconds(), 14 / 12.5, 1e-9);
    // A thousand steps never drift off the frame grid.
    MediaTime t = MediaTime::zero;
    for (int i = 0; i < 1000; ++i)
        t = stepTarget(t.seconds(), 30000.0 / 1001, 1);
    EXPECT_EQ(t.value, 1000 * 1001);
}

TEST(ShortestDecimalTest, PrintsSecondsAsTheDiagnosticsDo)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0.0"}, {1.5, "1.5"}, {0.1, "0.1"}, {1920, "1920.0"}, {1.0 / 3, "0.3333333333333333"}, {-2, "-2.0"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(LumivexFeature::shortestDecimal(value), text);
}

// 100 steps forward from frame 0, then 100 back: every frame exactly once
// each way, and the engine's position is the shown frame's own time.
void walk(EngineFixture& f, double fps, double frameOffset = 0)
{
    ASSERT_EQ(f.step(stepTarget(0, fps, 0)), 0);
    std::vector<int> forward, backward;
    for (int i = 1; i <= 100; ++i) {
        const auto shown = f.step(stepTarget(f.engine->currentTime(), fps, 1));
        forward.push_back(shown.value_or(-1));
        EXPECT_NEAR(f.engine->currentTime(), i / fps + frameOffset, 1e-6) << "forward step " << i;
    }
    for (int i = 99; i >= 0; --i) {
        const auto shown = f.step(stepTarget(f.engine->currentTime(), fps, -1));
        backward.push_back(shown.value_or(-1));
        EXPECT_NEAR(f.engine->currentTime(), i / fps + frameOffset, 1e-6) << "backward step to " << i;
    }
    std::vector<int> expectedForward, expectedBackward;
    for (int i = 1; i <= 100; ++i)
        expectedForward.push_back(i);
    for (int i = 99; i >= 0; --i)
        expectedBackward.push_back(i);
    EXPECT_EQ(forward, expectedForward);
    EXPECT_EQ(backward, expectedBackward);
}

TEST(EngineStepTest, EveryFrameOnceEachWayAt48And2997FramesPerSecond)
{
    const std::pair<const char*, double> clips[] = {{"se_numbered_48.mp4", 48.0}, {"se_numbered_2997.mp4", 30000.0 / 1001}};
    for (const auto& [name, fps] : clips) {
        SCOPED_TRACE(name);
        EngineFixture f;
        f.open(name);
        walk(f, fps);
    }
}

TEST(EngineStepTest, FFmpegRouteStepsAreExactAt30FramesPerSecond)
{
    EngineFixture f;
    f.openWithFFmpeg("se_numbered_30.mkv");
    walk(f, 30.0);
    // Half a frame of the file's own rate either side.
    EXPECT_DOUBLE_EQ(f.route->lastTolerance.load(), 0.5 / 30);
    EXPECT_EQ(f.route->seekCalls.load(), 0);
}

TEST(EngineStepTest, FFmpegRouteWithoutAFrameRateUsesSixteenMilliseconds)
{
    EngineFixture f;
    f.openWithFFmpeg("se_numbered_30.mkv");
    f.route->frameRateOverride = 0;
    EXPECT_EQ(f.step(stepTarget(1.0, 30, 0)), 30);
    EXPECT_DOUBLE_EQ(f.route->lastTolerance.load(), 0.016);
}

TEST(EngineStepTest, FailedStepKeepsThePositionAndMissingViewStillSteps)
{
    EngineFixture f;
    f.openWithFFmpeg("se_numbered_30.mkv");
    ASSERT_EQ(f.step(stepTarget(0.5, 30, 0)), 15);
    const MediaTime before = f.engine->lastVideoTimestamp();

    f.route->failGetFrame = true;
    EXPECT_FALSE(f.engine->stepToFrame(stepTarget(0.5, 30, 1)));
    EXPECT_EQ(f.engine->lastVideoTimestamp(), before);
    f.executor.runAll();
    EXPECT_EQ(f.view->shown.size(), 1u);  // no late frame either

    f.route->failGetFrame = false;
    f.engine->setMetalView(nullptr);
    const MediaTime next = stepTarget(0.5, 30, 1);
    EXPECT_TRUE(f.engine->stepToFrame(next));
    EXPECT_EQ(f.engine->lastVideoTimestamp(), next);
}

TEST(EngineStepTest, SecondsFormReachesTheDecoderUnrounded)
{
    // Frame 8 of 29.97 fps lies at 0.2669333 s; a 1/600 s grid would make it
    // 0.2666667 s. The position afterwards is the frame's own time.
    EngineFixture f;
    f.open("se_numbered_2997.mp4");
    ASSERT_TRUE(f.engine->stepToFrame(8 * 1001 / 30000.0) || pumpUntil(f.executor, [&] { return !f.view->shown.empty(); }));
    EXPECT_EQ(scrubtest::frameNumber(f.view->last()), 8);
    EXPECT_NEAR(f.engine->currentTime(), 8 * 1001 / 30000.0, 1e-9);
}

// A step that cannot finish in time gives the main thread back; its frame is
// shown when decoded. Of two such steps only the newer is decoded.
TEST(EngineStepTest, StepWaitIsBoundedAndTheFrameFollows)
{
    platform::ManualClock clock {10.0};
    auto queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
    EngineFixture f(runByHand(clock, queue));
    f.open("se_numbered_48.mp4");

    EXPECT_FALSE(f.engine->stepToFrame(stepTarget(1.0, 48, 0)));
    EXPECT_TRUE(f.view->shown.empty());
    EXPECT_FALSE(f.engine->stepToFrame(stepTarget(0.5, 48, 0)));
    EXPECT_EQ(queue->runReady(), 2);
    ASSERT_TRUE(pumpUntil(f.executor, [&] { return !f.view->shown.empty(); }));
    f.executor.runAll();
    ASSERT_EQ(f.view->shown.size(), 1u);
    EXPECT_EQ(scrubtest::frameNumber(f.view->last()), 24);
    EXPECT_NEAR(f.engine->currentTime(), 0.5, 1e-9);
    // The superseded step decoded nothing: decoding up to frame 24 never
    // reached frame 48.
    bool cached48 = true;
    f.scrubbing().state()->withDecoder([&](LumivexFeature::ScrubFrameDecoder& decoder) {
        cached48 = ScrubTestAccess::getGOPCachedFrame(decoder, MediaTime::make(48, 48), 2).has_value();
    });
    EXPECT_FALSE(cached48);
}

} // namespace

namespace {

// The source frame numbers the variable-rate clip keeps, in order: all of the
// 30 fps seconds, every second frame of the 15 fps ones.
std::vector<int> vfrFrames()
{
    std::vector<int> kept;
    for (int n = 0; kept.size() < 90; ++n)
        if (n % 60 < 30 || n % 2 == 0)
            kept.push_back(n);
    return kept;
}

// Asks for `count` steps of one frame (negative: back) at once, as key
// presses faster than frames arrive, and waits until the engine stands at
// `expected` seconds; the frame number on screen then.
std::optional<int> pressAndSettle(EngineFixture& f, int count, double expected, int* shownCalls = nullptr,
    double within = 1e-6)
{
    for (int i = 0; i < std::abs(count); ++i)
        f.engine->stepFrames(count > 0 ? 1 : -1, [shownCalls](std::optional<MediaTime> time) {
            if (shownCalls && time)
                ++*shownCalls;
        });
    if (!pumpUntil(f.executor, [&] { return std::abs(f.engine->currentTime() - expected) < within; }))
        return std::nullopt;
    f.executor.runAll();
    return scrubtest::frameNumber(f.view->last());
}

} // namespace

// Steps count the frames the file holds: on a clip whose rate changes every
// second, each step shows the next (or previous) frame, and the engine
// stands at that frame's own time, on either route (Matroska keeps times to
// the millisecond).
TEST(EngineStepFramesTest, VariableFrameRateStepsVisitEveryFrameOnceEachWay)
{
    const struct {
        const char* clip;
        bool ffmpeg;
        double within;
    } cases[] = {{"se_vfr_30_15.mp4", false, 1e-6}, {"se_vfr_30_15.mkv", true, 0.0006}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        EngineFixture f;
        f.open(c.clip, c.ffmpeg);
        const auto kept = vfrFrames();
        for (std::size_t i = 1; i < kept.size(); ++i)
            ASSERT_EQ(pressAndSettle(f, 1, kept[i] / 30.0, nullptr, c.within), kept[i]) << "forward step " << i;
        // Past the last frame the picture stays on it.
        EXPECT_EQ(pressAndSettle(f, 1, kept.back() / 30.0, nullptr, c.within), kept.back());
        for (std::size_t i = kept.size() - 1; i-- > 0;)
            ASSERT_EQ(pressAndSettle(f, -1, kept[i] / 30.0, nullptr, c.within), kept[i]) << "backward step to " << i;
    }
}

// Presses made faster than frames arrive all count, each from where the one
// before lands: a burst of ten taps moves exactly ten frames, on both routes,
// across a keyframe back and forth.
TEST(EngineStepFramesTest, QuickTapsEachMoveOneFrame)
{
    const struct {
        const char* clip;
        double fps;
        bool ffmpeg;
    } cases[] = {{"se_numbered_48.mp4", 48, false}, {"se_numbered_2997.mp4", 30000.0 / 1001, false},
        {"sc_numbered_gop250_b.mp4", 25, false}, {"se_numbered_30.mkv", 30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        EngineFixture f;
        f.open(c.clip, c.ffmpeg);
        const int start = std::string(c.clip).rfind("sc_", 0) == 0 ? 255 : 55;
        ASSERT_EQ(f.step(stepTarget(start / c.fps, c.fps, 0)), start);
        EXPECT_EQ(pressAndSettle(f, -10, (start - 10) / c.fps), start - 10);
        EXPECT_EQ(pressAndSettle(f, 10, start / c.fps), start);
        EXPECT_EQ(pressAndSettle(f, 3, (start + 3) / c.fps), start + 3);
    }
}

// An open GOP's leading pictures are shown before its keyframe but decoded
// after it, from the GOP before. Without a keyframe index (as on a slow
// machine while the index is still being built), steps forward cross that
// keyframe picture by picture, and steps back from at or just after it,
// made before anything of the file is known, land on the leading pictures
// and pass them: picture 25 is the second GOP's keyframe, 24 its leading
// picture.
TEST(EngineStepFramesTest, StepsOverAnOpenGOPsKeyframeFindTheLeadingPictures)
{
    const struct {
        const char* clip;
        bool ffmpeg;
        int from;
        int presses;
    } cases[] = {
        {"tr_hevc_open_gop.mp4", false, 25, 1},
        {"tr_hevc_open_gop.mp4", false, 26, 2},
        {"tr_hevc_open_gop.mp4", false, 27, 5},
        {"tr_hevc_open_gop.mkv", true, 25, 1},
        {"tr_hevc_open_gop.mkv", true, 27, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clip << " from frame " << c.from << ", " << c.presses << " back");
        // The pictures' own times by their numbers, learnt by a walk forward
        // on an engine of its own, which crosses the keyframe picture by
        // picture.
        std::map<int, MediaTime> times;
        {
            EngineFixture walker;
            walker.open(c.clip, c.ffmpeg);
            walker.engine->setLastVideoTimestamp(MediaTime::zero);
            std::optional<int> previous;
            while (!times.count(c.from)) {
                std::optional<MediaTime> landed;
                bool answered = false;
                walker.engine->stepFrames(1, [&](std::optional<MediaTime> time) {
                    landed = time;
                    answered = true;
                });
                ASSERT_TRUE(pumpUntil(walker.executor, [&] { return answered; }));
                ASSERT_TRUE(landed);
                const auto number = scrubtest::frameNumber(walker.view->last());
                ASSERT_TRUE(number);
                if (previous)
                    ASSERT_EQ(*number, *previous + 1) << "a step forward from picture " << *previous;
                previous = number;
                times[*number] = *landed;
            }
        }
        EngineFixture f;
        f.open(c.clip, c.ffmpeg);
        f.engine->setLastVideoTimestamp(times[c.from]);
        std::vector<std::optional<MediaTime>> landed;
        for (int i = 0; i < c.presses; ++i)
            f.engine->stepFrames(-1, [&](std::optional<MediaTime> time) { landed.push_back(time); });
        ASSERT_TRUE(pumpUntil(f.executor, [&] { return static_cast<int>(landed.size()) == c.presses; }));
        f.executor.runAll();
        const int expected = c.from - c.presses;
        ASSERT_TRUE(landed.back()) << "the last step failed";
        EXPECT_EQ(*landed.back(), times[expected]);
        EXPECT_EQ(f.engine->lastVideoTimestamp(), times[expected]);
        EXPECT_EQ(scrubtest::frameNumber(f.view->last()), expected);
    }
}

// However slowly frames are decoded, a held key walks: each decoded step is
// shown as it lands, later presses count on from it, and none is lost.
TEST(EngineStepFramesTest, HeldKeyWalksWhileFramesArriveSlowly)
{
    platform::ManualClock clock {10.0};
    auto queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
    EngineFixture f(runByHand(clock, queue));
    f.open("sc_numbered_gop250_b.mp4");
    f.engine->setLastVideoTimestamp(MediaTime::make(252, 25));

    std::vector<MediaTime> shown;
    const auto press = [&] {
        f.engine->stepFrames(-1, [&](std::optional<MediaTime> time) {
            if (time)
                shown.push_back(*time);
        });
    };
    press();
    press();  // the first is still being decoded
    EXPECT_EQ(queue->runReady(), 1);  // one decode under way at a time
    f.executor.runAll();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back(), MediaTime::make(251, 25));
    EXPECT_EQ(scrubtest::frameNumber(f.view->last()), 251);
    for (int i = 0; i < 4; ++i)
        press();  // across the keyframe at 250
    while (queue->runReady() > 0)
        f.executor.runAll();
    f.executor.runAll();
    EXPECT_EQ(shown.back(), MediaTime::make(246, 25));
    EXPECT_EQ(scrubtest::frameNumber(f.view->last()), 246);
    EXPECT_EQ(f.engine->lastVideoTimestamp(), MediaTime::make(246, 25));
    EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend()));
}

// On the FFmpeg route a step learns which picture lies before or after the
// one on screen from the pictures' times, and makes only the picture it
// lands on: a full-size picture costs several times what finding it does
// (the first step back after a pause used to make three). Single steps each
// way, across the keyframe at 250, and steps of several pictures at once.
TEST(EngineStepFramesTest, FFmpegRouteStepsMakeOnlyThePictureTheyShow)
{
    EngineFixture f(ScrubTestAccess::withoutDecodingAhead({}));
    f.openWithFFmpeg("sc_numbered_gop250_b.mkv");
    ASSERT_EQ(f.step(stepTarget(252 / 25.0, 25, 0)), 252);
    const struct {
        int count;
        int frame;
    } steps[] = {{-1, 251}, {-1, 250}, {-1, 249}, {1, 250}, {1, 251}, {-6, 245}, {-1, 244}, {4, 248}, {3, 251}};
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.count << " to " << s.frame);
        const int made = f.route->getFrameCalls.load();
        bool landed = false;
        f.engine->stepFrames(s.count, [&](std::optional<MediaTime>) { landed = true; });
        ASSERT_TRUE(pumpUntil(f.executor, [&] { return landed; }));
        EXPECT_EQ(scrubtest::frameNumber(f.view->last()), s.frame);
        EXPECT_NEAR(f.engine->lastVideoTimestamp().seconds(), s.frame / 25.0, 1e-6);
        EXPECT_EQ(f.route->getFrameCalls.load() - made, 1) << "pictures made for one step";
    }
}

// A key held while the first step into a cold GOP is decoded: the presses
// that came in meanwhile are shown one frame at a time once it lands, each
// step a picture of its own, never a jump over them; the walk ends where the
// presses add up to. Both routes; 50 presses are what the key's repeat makes
// in the two seconds a 4K first step can take.
TEST(EngineStepFramesTest, HeldKeyShowsEveryFrameAfterASlowFirstStep)
{
    const struct {
        const char* clip;
        bool ffmpeg;
        int start;
        int presses;
    } cases[] = {{"sc_numbered_gop250_b.mp4", false, 240, 21}, {"se_numbered_30.mkv", true, 55, 21},
        {"sc_numbered_gop250_b.mp4", false, 240, 50}, {"se_numbered_30.mkv", true, 80, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clip << ", " << c.presses << " presses");
        platform::ManualClock clock {10.0};
        auto queue = std::make_shared<scrubtest::ManualScrubQueue>(clock);
        EngineFixture f(runByHand(clock, queue));
        if (c.ffmpeg)
            f.openWithFFmpeg(c.clip);
        else
            f.open(c.clip);
        const double fps = c.ffmpeg ? 30 : 25;
        f.engine->setLastVideoTimestamp(stepTarget(c.start / fps, fps, 0));

        std::vector<int> shown;
        const auto press = [&] {
            f.engine->stepFrames(-1, [&](std::optional<MediaTime> time) {
                if (time)
                    shown.push_back(static_cast<int>(std::lround(time->seconds() * fps)));
            });
        };
        // The first press starts the cold decode; the key repeats while it runs.
        for (int i = 0; i < c.presses; ++i)
            press();
        // Each block the queue runs is one step, and each step shows its frame.
        for (int block = 0; block < c.presses; ++block) {
            ASSERT_EQ(queue->runReady(), 1) << "step " << block + 1;
            f.executor.runAll();
            ASSERT_EQ(shown.size(), static_cast<std::size_t>(block + 1)) << "step " << block + 1;
            EXPECT_EQ(shown.back(), c.start - block - 1) << "step " << block + 1;
            EXPECT_EQ(scrubtest::frameNumber(f.view->last()), c.start - block - 1) << "step " << block + 1;
        }
        EXPECT_EQ(queue->runReady(), 0);
        EXPECT_NEAR(f.engine->lastVideoTimestamp().seconds(), (c.start - c.presses) / fps, 1e-6);
    }
}

// A scrub shows the frame nearest the request and tells its own time.
TEST(EngineScrubShowsFrameTest, TheFrameTimeIsTheShownFramesOwn)
{
    EngineFixture f;
    f.open("se_numbered_48.mp4");
    std::optional<MediaTime> shown;
    // 1.03 s is 49.44 frames at 48 fps: frame 49 is nearest.
    f.engine->scrubShowingFrame(MediaTime::make(103, 100), [&](const MediaTime& time) { shown = time; });
    ASSERT_TRUE(pumpUntil(f.executor, [&] { return shown.has_value(); }));
    EXPECT_EQ(scrubtest::frameNumber(f.view->last()), 49);
    EXPECT_NEAR(shown->seconds(), 49 / 48.0, 1e-9);
    // The paused engine now stands at that frame.
    EXPECT_NEAR(f.engine->currentTime(), 49 / 48.0, 1e-9);
}

namespace {

// Playback puts pictures on screen up to `paused` and pauses there: the
// pictures handed to the step machinery, by frame (stand-ins: a playback
// picture is whatever the view was given).
std::map<int, std::shared_ptr<platform::media::PixelBuffer>> playAndPause(EngineFixture& f, int paused, int shown)
{
    std::map<int, std::shared_ptr<platform::media::PixelBuffer>> pictures;
    for (int frame = paused - shown + 1; frame <= paused; ++frame) {
        auto picture = platform::media::PixelBuffer::make(platform::media::kPixelFormatBGRA, 4, 4);
        auto image = platform::video::VideoImage::make(picture);
        f.view->displayImage(image);
        f.scrubbing().pictureShown(*f.engine, image, MediaTime::make(frame, 25));
        pictures[frame] = picture;
    }
    f.engine->setLastVideoTimestamp(MediaTime::make(paused, 25));
    f.scrubbing().playbackPaused(*f.engine);
    return pictures;
}

} // namespace

// After playing and pausing, the first steps back show the pictures playback
// showed last: no decoder is opened and nothing is decoded from the keyframe,
// whether the pause came 4 or 200 pictures after it. The steps land where
// the file's frames lie, and the picture of each is the one playback showed
// for that frame.
TEST(EngineStepFramesTest, FirstStepsBackAfterAPauseShowWhatPlaybackShowed)
{
    const struct {
        int paused;
        const char* where;
    } cases[] = {{254, "4 pictures after a keyframe"}, {200, "200 pictures after a keyframe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // Nothing decoded ahead or behind a step: whatever decodes, the step did.
        EngineFixture f(ScrubTestAccess::withoutDecodingAhead({}));
        f.open("sc_numbered_gop250_b.mp4");
        const auto played = playAndPause(f, c.paused, 8);
        for (int back = 1; back <= 3; ++back) {
            const int frame = c.paused - back;
            bool landed = false;
            std::optional<MediaTime> at;
            f.engine->stepFrames(-1, [&](std::optional<MediaTime> time) {
                landed = true;
                at = time;
            });
            ASSERT_TRUE(pumpUntil(f.executor, [&] { return landed; }));
            ASSERT_TRUE(at.has_value()) << "step " << back << " failed";
            EXPECT_NEAR(at->seconds(), frame / 25.0, 1e-6) << "step " << back;
            ASSERT_TRUE(f.view->last() != nullptr);
            EXPECT_EQ(f.view->last()->pixelBuffer().get(), played.at(frame).get()) << "step " << back << " to frame " << frame
                                                                       << " does not show what playback showed";
        }
        bool decoderOpened = true;
        f.scrubbing().state()->withDecoder([&](LumivexFeature::ScrubFrameDecoder& decoder) {
            decoderOpened = ScrubTestAccess::hasSession(decoder) || ScrubTestAccess::hasReader(decoder);
        });
        EXPECT_FALSE(decoderOpened);
    }
}

namespace {

// Pictures the step decoder's session has made so far (0 without one).
std::uint64_t stepPicturesDecoded(EngineFixture& f)
{
    std::uint64_t made = 0;
    f.scrubbing().state()->withDecoder(
        [&](LumivexFeature::ScrubFrameDecoder& decoder) { made = ScrubTestAccess::picturesDecoded(decoder); });
    return made;
}

std::optional<MediaTime> pressOnce(EngineFixture& f, int count)
{
    bool landed = false;
    std::optional<MediaTime> at;
    f.engine->stepFrames(count, [&](std::optional<MediaTime> time) {
        landed = true;
        at = time;
    });
    if (!pumpUntil(f.executor, [&] { return landed; }))
        return std::nullopt;
    f.executor.runAll();
    return at;
}

} // namespace

// A step forward after the window's clean-up (half a second after the last
// step) goes on from the picture on screen: the step decoder is kept where
// the last step left it, so each step decodes the pictures between the one
// on screen and the next, not the whole GOP from its keyframe again. A
// phone's slow motion (60 and 30 fps stretches in a 1/600 s time scale, one
// GOP) beside a constant-rate clip (a 250-picture GOP), both with B-frames,
// each step deep inside its GOP.
TEST(EngineStepFramesTest, AStepForwardAfterTheCleanUpDecodesOnFromThePictureOnScreen)
{
    const struct {
        const char* clip;
        double from;  // seconds, more than 100 pictures after the keyframe
        std::vector<int> frames;  // the frames the steps land on (numbered at 60 and 25 fps)
    } cases[] = {{"se_vfr_60_30.mp4", 2.95, {178, 179, 180, 182, 184, 186, 188}},
        {"sc_numbered_gop250_b.mp4", 5.0, {126, 127, 128, 129, 130, 131, 132}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        // Nothing decoded ahead of a step: whatever decodes, the step did.
        EngineFixture f(ScrubTestAccess::withoutDecodingAhead({}));
        f.open(c.clip);
        f.engine->setLastVideoTimestamp(MediaTime::fromSeconds(c.from, 600));
        ASSERT_TRUE(pressOnce(f, 1));
        EXPECT_EQ(scrubtest::frameNumber(f.view->last()), c.frames.front());
        for (std::size_t i = 1; i < c.frames.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            // The window's clean-up after the steps, run to its end.
            f.engine->cleanupScrubbing();
            f.scrubbing().state()->withDecoder([](LumivexFeature::ScrubFrameDecoder&) {});
            f.executor.runAll();
            const std::uint64_t before = stepPicturesDecoded(f);
            ASSERT_TRUE(pressOnce(f, 1));
            EXPECT_EQ(scrubtest::frameNumber(f.view->last()), c.frames[i]);
            EXPECT_LE(stepPicturesDecoded(f) - before, 4u) << "pictures decoded for one step forward";
        }
    }
}
