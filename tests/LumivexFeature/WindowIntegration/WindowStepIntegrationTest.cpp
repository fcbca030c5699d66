#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../Scrubbing/NumberedFrame.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegStartTimecode.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Models/MediaPlayerEngineAdapter.h"
#include "LumivexFeature/Models/TimecodeComponents.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"
#include "tests/support/PlainUser.h"

using namespace LumivexFeature;

namespace {

// Keeps every picture the engine hands to the screen.
class CapturingView final : public RenderView {
public:
    void displayImage(std::shared_ptr<const platform::video::VideoImage> image) override
    {
        images.push_back(std::move(image));
    }
    std::vector<std::shared_ptr<const platform::video::VideoImage>> images;
};

template <typename Predicate>
bool pumpUntil(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The window's timers as the system makes them, except while `holding`:
// those are kept back until the test fires them.
class HoldableTimers final : public platform::TimerFactory {
public:
    std::unique_ptr<platform::Timer> scheduledTimer(double interval, bool repeats, Action action) override
    {
        if (holding)
            return held.scheduledTimer(interval, repeats, std::move(action));
        return platform::systemTimerFactory().scheduledTimer(interval, repeats, std::move(action));
    }

    bool holding = false;
    platform::ManualTimerFactory held;
};

// A window with a numbered clip loaded, its pictures captured.
class WindowWithClip : public ::testing::Test {
protected:
    void open(const std::string& clip)
    {
        openPath(std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + clip);
        if (state && state->engine())
            state->engine()->setMetalView(view);
    }

    // Loads the file at `path`; the pictures are not shown until the view
    // is attached.
    void openPath(const std::string& path)
    {
        installWindowStateServices();
        installVideoPath();
        installFFmpegRoute();
        installFrameAccurateScrubbing();
        AppState::Environment environment;
        environment.timers = &timers;
        environment.debugLogPath = dir.filePath(QStringLiteral("debug.log")).toStdString();
        state.emplace(std::move(environment));
        load.emplace(state->loadMedia(platform::Url::fromFilePath(path)));
        ASSERT_TRUE(pumpUntil([&] { return state->isReadyForPlayback() && state->engine(); }))
            << "the clip never loaded";
    }

    QTemporaryDir dir;
    HoldableTimers timers;  // outlives the window's timers
    std::optional<AppState> state;
    std::optional<QCoro::Task<>> load;
    std::shared_ptr<CapturingView> view = std::make_shared<CapturingView>();
};

// The long-GOP numbered clip.
class WindowStepIntegration : public WindowWithClip {
protected:
    void SetUp() override { open("sc_numbered_gop250_b.mp4"); }
};

TEST_F(WindowStepIntegration, TenStepsEachWayShowConsecutiveFramesOfALongGOPClip)
{
    AppState& state = *this->state;
    // Start inside the first GOP, away from its keyframe.
    state.seek(100.0 / 25);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(state.engine()->currentTime() - 4.0) < 1e-6; }));
    // A seek while paused shows its frame; the steps count from there.
    ASSERT_TRUE(pumpUntil([&] {
        return !view->images.empty() && scrubtest::frameNumber(view->images.back()) == 100;
    })) << "the paused seek never showed its frame";

    auto stepAndRead = [&](bool forward) -> std::optional<int> {
        const std::size_t before = view->images.size();
        if (forward)
            state.seekForwardOneFrame();
        else
            state.seekBackwardOneFrame();
        if (!pumpUntil([&] { return view->images.size() > before; }))
            return std::nullopt;
        return scrubtest::frameNumber(view->images.back());
    };
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(stepAndRead(true), 100 + i) << "step forward " << i;
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(stepAndRead(false), 110 - i) << "step back " << i;
    EXPECT_NEAR(state.engine()->currentTime(), 4.0, 1e-6);
}

// While paused, the readers made for playing hold a running decoder with
// several full-size pictures. Steps back further than the pictures the steps
// hold between the frame stepped to and the readers' next one move the
// picture away from them: they are let go, and once the steps settle (a
// timer after the last press) they are made again, and playing goes on from
// the frame stepped to. A step back by one picture lands just before the
// picture they give next, a few more steps back before pictures the steps
// hold: they may stay, and playing goes on with them (through those). A step
// forward reads its frame on from them: they stay, standing at that frame,
// and playing goes on from it. The steps settle when the test says: once the
// readers were let go (or the step's frame is on screen, when they may
// stay), or at once when the step's frame is on screen (the timer is armed
// then), before the readers may have been let go.
TEST_F(WindowStepIntegration, AStepLetsThePausedPlaybackReaderGoUntilTheStepsSettleAndPlayingGoesOnFromTheSteppedFrame)
{
    struct Case {
        const char* name;
        int steps;  // one press a picture, forward (> 0) or back (< 0)
        bool settleAtOnce;
    };
    const Case cases[] = {
        {"back two, settled once the step's frame is on screen", -2, false},
        {"back two, settled as soon as the step's frame is on screen", -2, true},
        {"back eighteen, settled once the readers were let go", -18, false},
        {"back one, settled once the step's frame is on screen", -1, false},
        {"forward, settled once the step's frame is on screen", 1, false},
        {"forward, settled at once", 1, true},
    };
    AppState& state = *this->state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int stepped = 100 + c.steps;
        state.seek(100.0 / 25);
        ASSERT_TRUE(pumpUntil([&] {
            return !view->images.empty() && scrubtest::frameNumber(view->images.back()) == 100
                && std::abs(state.currentTime() - 4.0) < 1e-6 && state.engine()->holdsVideoReader();
        })) << "the paused seek never showed its frame with the playback reader made";

        timers.holding = true;
        for (int press = 0; press < std::abs(c.steps); ++press) {
            if (c.steps > 0)
                state.seekForwardOneFrame();
            else
                state.seekBackwardOneFrame();
        }
        ASSERT_TRUE(pumpUntil([&] {
            return scrubtest::frameNumber(view->images.back()) == stepped && timers.held.validTimerCount() > 0;
        })) << "the step's frame never came";
        timers.holding = false;
        ASSERT_EQ(timers.held.validTimerCount(), 1u) << "the step set no timer for its settling";
        if (c.settleAtOnce)
            timers.held.fireAll();
        if (!c.settleAtOnce) {
            // A step forward may read on from the paused reader or, when
            // that is not at hand yet, decode its frame itself, and a step
            // back by one keeps it, as may steps back over pictures the
            // steps hold: only the steps back further are bound to let the
            // reader go.
            if (c.steps < -static_cast<int>(LumivexFeature::FrameAccurateScrubbing::heldRunPictures) - 1)
                EXPECT_TRUE(pumpUntil([&] { return !state.engine()->holdsVideoReader(); }))
                    << "the paused playback reader is still held after the step";
            timers.held.fireAll();
        }
        // Once the steps settle, the readers are there (kept or made again),
        // so that a play need not open them first.
        EXPECT_TRUE(pumpUntil([&] { return state.engine()->holdsVideoReader(); }))
            << "the playback reader was not there once the steps settled";

        const std::size_t before = view->images.size();
        state.play();
        ASSERT_TRUE(pumpUntil([&] {
            return view->images.size() > before && scrubtest::frameNumber(view->images.back()) > stepped;
        })) << "playing showed nothing after the step";
        state.pause();
        // Playing went on from the frame stepped to, not from the seek's.
        for (std::size_t i = before; i < view->images.size(); ++i)
            EXPECT_GE(scrubtest::frameNumber(view->images[i]), stepped) << "picture " << i - before << " of playing";
        ASSERT_TRUE(pumpUntil([&] { return !state.engine()->isPlaying(); })) << "the pause never landed";
    }
}

// Presses faster than frames arrive: ten quick taps move exactly ten frames,
// and the picture, the read-out and the timecode then name the same frame.
TEST_F(WindowStepIntegration, QuickTapsAllCountAndTheTimecodeNamesTheFrameShown)
{
    AppState& state = *this->state;
    state.seek(255.0 / 25);
    ASSERT_TRUE(pumpUntil([&] { return std::abs(state.engine()->currentTime() - 10.2) < 1e-6; }));

    const auto tapsThenSettle = [&](bool forward, int taps, int expected) {
        for (int i = 0; i < taps; ++i) {
            if (forward)
                state.seekForwardOneFrame();
            else
                state.seekBackwardOneFrame();
        }
        EXPECT_TRUE(pumpUntil([&] { return std::abs(state.currentTime() - expected / 25.0) < 1e-6; }))
            << "read-out " << state.currentTime() << " s, expected frame " << expected;
        QCoreApplication::processEvents();
        ASSERT_FALSE(view->images.empty());
        EXPECT_EQ(scrubtest::frameNumber(view->images.back()), expected);
        EXPECT_NEAR(state.engine()->currentTime(), expected / 25.0, 1e-6);
    };
    tapsThenSettle(false, 10, 245);  // back across the keyframe at 250
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:09:20");
    tapsThenSettle(true, 10, 255);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:10:05");
}

// A drag that ends while its frames are still being decoded: the frame
// playback starts from is the one left on screen and named, and a frame of
// the drag that comes later neither replaces it nor moves the position.
TEST_F(WindowStepIntegration, ADragEndingBeforeItsFramesArriveLeavesTheFramePlaybackStartsFrom)
{
    AppState& state = *this->state;
    state.seek(100.0 / 25);
    ASSERT_TRUE(pumpUntil([&] {
        return !view->images.empty() && scrubtest::frameNumber(view->images.back()) == 100;
    }));
    // A step there and back leaves the frames around 100 decoded, so the
    // drag's first frame is ready at once and arrives after the drag's end.
    state.seekForwardOneFrame();
    ASSERT_TRUE(pumpUntil([&] { return scrubtest::frameNumber(view->images.back()) == 101; }));
    state.seekBackwardOneFrame();
    ASSERT_TRUE(pumpUntil([&] { return scrubtest::frameNumber(view->images.back()) == 100; }));
    state.beginScrubbing();
    state.scrubToTime(102.0 / 25);
    state.scrubToTime(6.0);
    state.endScrubbing();
    // Every frame the scrub machinery still had on its way has arrived.
    auto scrubbing = std::dynamic_pointer_cast<FrameAccurateScrubbing>(state.engine()->scrubState());
    ASSERT_TRUE(scrubbing);
    const auto idle = [&] {
        scrubbing->state()->withDecoder([](ScrubFrameDecoder&) {});
        return !scrubbing->state()->snapshot().isFrameGenerationScheduled;
    };
    ASSERT_TRUE(pumpUntil([&] { return idle() && std::abs(state.currentTime() - 6.0) < 1e-6; }))
        << "read-out " << state.currentTime();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    ASSERT_FALSE(view->images.empty());
    EXPECT_EQ(scrubtest::frameNumber(view->images.back()), 150);
    EXPECT_NEAR(state.engine()->currentTime(), 6.0, 1e-6);
    EXPECT_NEAR(state.currentTime(), 6.0, 1e-6);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:06:00");
}

// Steps count the pictures a file holds, by their own times, on either
// route: through the part of a variable-rate clip where every picture of its
// 30 fps numbering is there and the part where every second one is left
// out, each step shows the next (or previous) picture, the read-out is that
// picture's own time and the timecode names it. The constant-rate Matroska
// clip keeps its frame slots. Matroska keeps times to the millisecond.
class WindowPictureSteps : public WindowWithClip {};

TEST_F(WindowPictureSteps, EachStepShowsTheNextPictureAndNamesItsOwnTime)
{
    const struct {
        const char* clip;
        bool variable;  // every second picture past 1 s left out for a second, and so on
        int start;      // the picture the steps start from
        int steps;      // forward, then as many back
    } cases[] = {
        {"se_vfr_30_15.mp4", true, 24, 16},
        {"se_vfr_30_15.mkv", true, 24, 16},
        {"se_numbered_30.mkv", false, 50, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        open(c.clip);
        AppState& state = *this->state;
        const auto has = [&](int n) { return !c.variable || n % 60 < 30 || n % 2 == 0; };
        // The window's timecode for a picture's true time.
        TimecodeViewModel shadow;
        if (const auto& holder = state.currentHolder())
            shadow.setHolder(holder);
        else if (const auto& info = state.media().ffmpegMediaInfo())
            shadow.setFFmpegMedia(info->duration(), extractStartTimecode(*info));
        const auto timecodeOf = [&](int n) {
            shadow.updatePlaybackTime(n / 30.0);
            return shadow.currentTimecode();
        };
        const auto settlesOn = [&](int n) {
            const bool settled = pumpUntil(
                [&] {
                    return !view->images.empty() && scrubtest::frameNumber(view->images.back()) == n
                        && std::abs(state.currentTime() - n / 30.0) <= 0.0006
                        && state.timecodeViewModel().currentTimecode() == timecodeOf(n);
                },
                std::chrono::seconds(20));
            const auto shown = view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
            EXPECT_TRUE(settled) << "expected picture " << n << " at " << n / 30.0 << " s (" << timecodeOf(n)
                                 << "); shows " << (shown ? std::to_string(*shown) : std::string("none"))
                                 << ", read-out " << state.currentTime() << " s, timecode "
                                 << state.timecodeViewModel().currentTimecode();
            return settled;
        };
        state.seek((c.start + 0.3) / 30);
        ASSERT_TRUE(settlesOn(c.start)) << "the paused seek";
        int at = c.start;
        for (int i = 1; i <= c.steps; ++i) {
            do
                ++at;
            while (!has(at));
            state.seekForwardOneFrame();
            ASSERT_TRUE(settlesOn(at)) << "step forward " << i;
        }
        for (int i = 1; i <= c.steps; ++i) {
            do
                --at;
            while (!has(at));
            state.seekBackwardOneFrame();
            ASSERT_TRUE(settlesOn(at)) << "step back " << i;
        }
        EXPECT_EQ(at, c.start);
        load.reset();
        this->state.reset();
        view->images.clear();
    }
}

// Between pictures far apart, on either route: seeks 5 s on or back (the
// Right and Left keys) count from the position, the read-out and the
// timecode name it, and the picture is the latest one at or before it (the
// last before a still stretch, picture 49 at 1.96 s; the picture of 15 s in a
// file with one every 15 s).
class WindowFarApartPictures : public WindowWithClip {};

TEST_F(WindowFarApartPictures, SeeksOnCountFromThePositionWhichTheReadOutAndTimecodeName)
{
    const struct {
        const char* clip;
        double from;
        int presses;  // Right, or Left when negative
        double position;
        int picture;
        const char* timecode;
    } cases[] = {
        {"pos_gap.mkv", 3.0, 1, 8.0, 49, "00:00:08:00"},
        {"pos_gap.mp4", 3.0, 1, 8.0, 49, "00:00:08:00"},
        {"pos_every15s.mkv", 0.0, 3, 15.0, 1, "00:00:15:00"},
        {"pos_every15s.mp4", 0.0, 3, 15.0, 1, "00:00:15:00"},
        // Back from the first picture after the still stretch, or from one
        // after it, across the stretch to the pictures before it.
        {"pos_gap.mkv", 12.04, -2, 2.04, 49, "00:00:02:01"},
        {"pos_gap.mp4", 12.04, -2, 2.04, 49, "00:00:02:01"},
        {"pos_gap.mkv", 13.0, -2, 3.0, 49, "00:00:03:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " from " + std::to_string(c.from));
        open(c.clip);
        AppState& state = *this->state;
        const auto settlesAt = [&](double position) {
            return pumpUntil(
                [&] {
                    return std::abs(state.currentTime() - position) < 1e-3
                        && std::abs(state.engine()->currentTime() - position) < 1e-3;
                },
                std::chrono::seconds(20));
        };
        state.seek(c.from);
        ASSERT_TRUE(settlesAt(c.from)) << state.currentTime();
        const int step = c.presses < 0 ? -5 : 5;
        for (int i = 1; i <= std::abs(c.presses); ++i) {
            state.seekBy(step);
            ASSERT_TRUE(settlesAt(c.from + step * i)) << "press " << i << ": " << state.currentTime();
        }
        EXPECT_NEAR(state.currentTime(), c.position, 1e-3);
        EXPECT_TRUE(pumpUntil(
            [&] { return !view->images.empty() && scrubtest::frameNumber(view->images.back()) == c.picture; },
            std::chrono::seconds(20)))
            << "shows " << (view->images.empty() ? -1 : scrubtest::frameNumber(view->images.back()).value_or(-1));
        // The timecode follows once the last seek has landed.
        EXPECT_TRUE(pumpUntil([&] { return state.timecodeViewModel().currentTimecode() == c.timecode; },
                              std::chrono::seconds(20)))
            << state.timecodeViewModel().currentTimecode();
        EXPECT_NEAR(state.currentTime(), c.position, 1e-3);
        load.reset();
        this->state.reset();
        view->images.clear();
    }
}

// Right pressed past the end, on either route, where the sound lasts a second
// longer than the pictures (75 pictures at 25 fps, 4 s of sound) and where
// it ends with them: the last picture comes to the screen, and the read-out
// and the timecode name it.
class WindowPastTheEnd : public WindowWithClip {};

TEST_F(WindowPastTheEnd, RightPressedPastTheEndRestsOnTheLastPictureNamedByIt)
{
    const char* clips[] = {"pos_sound_past_video.mp4", "pos_sound_past_video.mkv", "e2e_numbered_3s.mp4"};
    for (const char* clip : clips) {
        SCOPED_TRACE(clip);
        open(clip);
        AppState& state = *this->state;
        const auto shown = [&]() -> std::optional<int> {
            return view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
        };
        state.seek(2.0);
        ASSERT_TRUE(pumpUntil([&] { return shown() == 50; }, std::chrono::seconds(20)))
            << "shows " << shown().value_or(-1);
        state.seekBy(5);
        state.seekBy(5);
        const std::string label = TimecodeComponents::fromTotalFrames(74, 25, false)->toString(false);
        EXPECT_TRUE(pumpUntil(
            [&] {
                return shown() == 74 && state.timecodeViewModel().currentTimecode() == label
                    && std::abs(state.currentTime() - 2.96) < 0.021;
            },
            std::chrono::seconds(20)))
            << "shows " << shown().value_or(-1) << " under " << state.timecodeViewModel().currentTimecode()
            << ", read-out " << state.currentTime();
        load.reset();
        this->state.reset();
        view->images.clear();
    }
}

// A file cut with a stream copy from inside a group of pictures: its edit
// list presents the pictures a few milliseconds longer than its last
// picture's own duration (35 ms in a camera's QuickTime file). Played to the
// end, from the start or after seeks (the arrow keys' Right Right Left, a
// seek just after a picture's start), it rests on its last picture, named by
// it, at its position, on either route; no picture on the way is black.
// Seeks that reach the end (Right three times) rest there on it already.
class WindowPlayedToTheEnd : public WindowWithClip {};

TEST_F(WindowPlayedToTheEnd, AfterAnySeeksRestsOnTheLastPictureNamedByIt)
{
    const std::vector<double> rightRightLeft {5, 5, -5};
    const std::vector<double> rightThrice {5, 5, 5};
    const struct {
        const char* clip;
        double rate;              // the file's frame rate, which the timecode counts in
        std::vector<double> seekBy;  // relative seeks, as the arrow keys make them
        std::optional<double> seekTo;
        int lastNumber;           // the last picture: its number,
        int lastFrame;            // its frame count since the file's start,
        double lastTime;          // and its time
        bool seeksReachTheEnd = false;
    } cases[] = {
        {"end_cut_2997.mp4", 30000.0 / 1001, rightRightLeft, std::nullopt, 317, 98, 98 * 1001 / 30000.0},
        {"end_cut_2997.mp4", 30000.0 / 1001, {}, 1.003, 317, 98, 98 * 1001 / 30000.0},
        {"end_cut_5994.mp4", 60000.0 / 1001, {}, 1.003, 395, 197, 197 * 1001 / 60000.0},
        {"end_cut_2997.mkv", 30000.0 / 1001, rightRightLeft, std::nullopt, 317, 107, 3.570},
        {"end_cut_2398.mov", 24000.0 / 1001, rightThrice, std::nullopt, 95, 63, 63 * 1001 / 24000.0, true},
        {"end_cut_2398.mkv", 24000.0 / 1001, rightThrice, std::nullopt, 95, 71, 2.962, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + (c.seekTo ? " after a seek to " + std::to_string(*c.seekTo)
                                                     : " after " + std::to_string(c.seekBy.size()) + " arrow keys"));
        open(c.clip);
        AppState& state = *this->state;
        const auto shown = [&]() -> std::optional<int> {
            return view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
        };
        const std::string label = TimecodeComponents::fromTotalFrames(c.lastFrame, c.rate, false)->toString(false);
        const auto restsOnTheLast = [&] {
            return pumpUntil(
                [&] {
                    return shown() == c.lastNumber && state.timecodeViewModel().currentTimecode() == label
                        && std::abs(state.currentTime() - c.lastTime) < 0.001
                        && std::abs(state.engine()->currentTime() - c.lastTime) < 0.001;
                },
                std::chrono::seconds(10));
        };
        const auto whatIsShown = [&] {
            return "shows " + std::to_string(shown().value_or(-1)) + " under "
                + state.timecodeViewModel().currentTimecode() + ", read-out " + std::to_string(state.currentTime())
                + ", engine at " + std::to_string(state.engine()->currentTime());
        };
        state.engine()->displayFirstFrame();
        ASSERT_TRUE(pumpUntil([&] { return shown().has_value(); }, std::chrono::seconds(20)));
        for (const double by : c.seekBy)
            state.seekBy(by);
        if (c.seekTo)
            state.seek(*c.seekTo);
        if (c.seeksReachTheEnd) {
            ASSERT_TRUE(pumpUntil([&] { return state.engine()->currentTime() > c.lastTime - 0.5; },
                                  std::chrono::seconds(20)))
                << "the seeks never landed: " << state.engine()->currentTime();
            EXPECT_TRUE(restsOnTheLast()) << "after the seeks: " << whatIsShown();
        } else {
            const double landing = c.seekTo.value_or(0);
            ASSERT_TRUE(pumpUntil([&] { return std::abs(state.engine()->currentTime() - landing) < 0.04; },
                                  std::chrono::seconds(20)))
                << "the seeks never landed: " << state.engine()->currentTime();
        }
        const std::size_t before = view->images.size();
        state.play();
        // From the last picture the end comes within a few refreshes.
        ASSERT_TRUE(pumpUntil([&] { return state.engine()->isPlaying() || !state.isPlaying(); },
                              std::chrono::seconds(20)));
        ASSERT_TRUE(pumpUntil([&] { return !state.isPlaying() && !state.engine()->isPlaying(); },
                              std::chrono::seconds(60)))
            << "never reached the end";
        EXPECT_TRUE(restsOnTheLast()) << whatIsShown();
        for (std::size_t i = before; i < view->images.size(); ++i)
            EXPECT_NE(scrubtest::frameNumber(view->images[i]), 0) << "picture " << i - before << " of playing is black";
        load.reset();
        this->state.reset();
        view->images.clear();
    }
}

// Played to the end (it rests on picture 74 of 75), a walk back moves the
// position away from the end as a seek does: Space plays on from the picture
// on screen, on either route, instead of starting again from the first
// picture. Back one and forward one again rests on the last picture: Space
// plays that out, and the Space after starts again from the first picture.
TEST_F(WindowPlayedToTheEnd, SpaceAfterStepsBackFromTheEndPlaysOnFromThePictureOnScreen)
{
    const struct {
        const char* clip;
        std::vector<int> steps;  // one picture forward (1) or back (-1) each
    } cases[] = {
        {"e2e_numbered_3s.mp4", {-1, -1, -1}},
        {"e2e_numbered_3s.mkv", {-1, -1, -1}},
        {"e2e_numbered_3s.mp4", {-1, 1}},
        {"e2e_numbered_3s.mkv", {-1, 1}},
    };
    constexpr int last = 74;
    for (const auto& c : cases) {
        std::string steps;
        for (const int step : c.steps)
            steps += step > 0 ? " ." : " ,";
        SCOPED_TRACE(std::string(c.clip) + ", steps" + steps);
        open(c.clip);
        AppState& state = *this->state;
        const auto shown = [&]() -> std::optional<int> {
            return view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
        };
        // The first picture played from `before` on that is not `from`.
        const auto firstNewPicture = [&](std::size_t before, int from) -> std::optional<int> {
            for (std::size_t i = before; i < view->images.size(); ++i)
                if (const auto n = scrubtest::frameNumber(view->images[i]); n != from)
                    return n;
            return std::nullopt;
        };
        // The window stays playing until the engine tells it of the end.
        const auto playToTheEnd = [&] {
            state.play();
            ASSERT_TRUE(pumpUntil([&] { return !state.isPlaying() && !state.engine()->isPlaying(); },
                                  std::chrono::seconds(60)))
                << "never reached the end";
        };
        state.engine()->displayFirstFrame();
        ASSERT_TRUE(pumpUntil([&] { return shown().has_value(); }, std::chrono::seconds(20)));
        ASSERT_NO_FATAL_FAILURE(playToTheEnd());
        ASSERT_TRUE(pumpUntil([&] { return shown() == last; }, std::chrono::seconds(10)))
            << "rests on " << shown().value_or(-1);
        int stepped = last;
        for (const int step : c.steps) {
            stepped += step;
            if (step > 0)
                state.seekForwardOneFrame();
            else
                state.seekBackwardOneFrame();
            ASSERT_TRUE(pumpUntil([&] { return shown() == stepped && std::abs(state.currentTime() - stepped / 25.0) < 1e-3; },
                                  std::chrono::seconds(20)))
                << "the step to " << stepped << " shows " << shown().value_or(-1);
        }
        std::size_t before = view->images.size();
        if (stepped < last) {
            state.play();
            ASSERT_TRUE(pumpUntil([&] { return firstNewPicture(before, stepped).has_value(); }, std::chrono::seconds(20)))
                << "playing showed nothing new";
            EXPECT_EQ(firstNewPicture(before, stepped), stepped + 1) << "the first picture played after the steps";
            state.pause();
            ASSERT_TRUE(pumpUntil([&] { return !state.engine()->isPlaying(); }, std::chrono::seconds(20)));
        } else {
            // On the last picture: it is played out, and the play ends there.
            ASSERT_NO_FATAL_FAILURE(playToTheEnd());
            EXPECT_EQ(firstNewPicture(before, last), std::nullopt) << "the play from the last picture";
            EXPECT_EQ(shown(), last);
            before = view->images.size();
            state.play();
            ASSERT_TRUE(pumpUntil([&] { return firstNewPicture(before, last).has_value(); }, std::chrono::seconds(20)))
                << "playing again showed nothing new";
            EXPECT_EQ(firstNewPicture(before, last), 0) << "the play after the end";
            state.pause();
            ASSERT_TRUE(pumpUntil([&] { return !state.engine()->isPlaying(); }, std::chrono::seconds(20)));
        }
        load.reset();
        this->state.reset();
        view->images.clear();
    }
}

// The timecode of variable-rate files, on either route. A screen recording
// (pictures only where the screen changes, 25 fps there): each step's
// timecode has the picture's own whole seconds, and consecutive pictures
// have consecutive labels, across a still stretch too. A phone's 30 fps
// timed a few milliseconds early or late: 20 steps give 20 consecutive
// labels, each picture's own.
class WindowVariableRateTimecode : public WindowWithClip {};

TEST_F(WindowVariableRateTimecode, EachStepNamesThePictureOnScreenByItsOwnTime)
{
    const auto screen = [](int n) { return n <= 50 || (n >= 125 && n <= 150) || (n >= 250 && n <= 275) || n >= 325; };
    const auto every = [](int) { return true; };
    const struct {
        const char* clip;
        double rate;                     // the pictures' numbering
        std::function<bool(int)> holds;  // which pictures the file holds
        double seekTo;
        int steps;
    } cases[] = {
        {"tc_screen.mp4", 25, screen, 262.3 / 25, 18},
        {"tc_screen.mkv", 25, screen, 262.3 / 25, 18},
        {"tc_jitter.mp4", 30, every, 40.3 / 30, 20},
        {"tc_jitter.mkv", 30, every, 40.3 / 30, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        open(c.clip);
        AppState& state = *this->state;
        // Picture n's label: n frames at the pictures' rate, from 00:00:00:00.
        const auto label = [&](int n) {
            return TimecodeComponents::fromTotalFrames(n, c.rate, false)->toString(false);
        };
        const auto shown = [&]() -> std::optional<int> {
            return view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
        };
        const auto settlesOn = [&](int n) {
            const bool settled = pumpUntil(
                [&] { return shown() == n && state.timecodeViewModel().currentTimecode() == label(n); },
                std::chrono::seconds(20));
            EXPECT_TRUE(settled) << "expected picture " << n << " named " << label(n) << "; shows "
                                 << shown().value_or(-1) << ", timecode "
                                 << state.timecodeViewModel().currentTimecode();
            return settled;
        };
        // The paused seek shows a picture of the stretch (the latest at or
        // before the target on the platform route) and names it.
        state.seek(c.seekTo);
        ASSERT_TRUE(pumpUntil([&] { return shown() && c.holds(*shown()) && *shown() > c.seekTo * c.rate - 4; },
                              std::chrono::seconds(20)))
            << "the paused seek shows " << shown().value_or(-1);
        int at = *shown();
        ASSERT_TRUE(settlesOn(at)) << "the paused seek";
        for (int i = 1; i <= c.steps; ++i) {
            do
                ++at;
            while (!c.holds(at));
            state.seekForwardOneFrame();
            ASSERT_TRUE(settlesOn(at)) << "step " << i;
        }
        load.reset();
        this->state.reset();
        view->images.clear();
    }
}

// Pictures timed to a container's millisecond, on either route: a screen
// recorder's 30 fps Matroska, with stretches without pictures, and its MP4
// copy (whose average rate is under 13 fps); 120 fps Matroska, whose every
// third picture lies a third of a millisecond after its exact time, and its
// MP4 copy. A paused seek to a picture's exact time in the Matroska files (a
// quarter of a frame after it in the MP4 copies) shows that picture under its
// own label (n frames in at the pictures' rate), "." then shows the next
// picture of the file and "," the one before it again.
class WindowMillisecondTimes : public WindowWithClip {};

TEST_F(WindowMillisecondTimes, ASeekToAPicturesTimeShowsItUnderItsOwnLabelAndStepsGoToItsNeighbours)
{
    const auto screen = [](int n) { return n <= 40 || (n >= 100 && n <= 130) || (n >= 200 && n <= 215) || n >= 260; };
    const auto every = [](int) { return true; };
    const struct {
        const char* clip;
        double rate;                     // the pictures' numbering
        std::function<bool(int)> holds;  // which pictures the file holds
        std::vector<int> pictures;       // sought to
        double into;                     // how far after its exact time, in frames
    } cases[] = {
        {"tc_screen30.mkv", 30, screen, {20, 110, 130, 205}, 0},
        {"tc_screen30.mp4", 30, screen, {20, 110, 130, 205}, 0.25},
        {"tc_120.mkv", 120, every, {119, 179, 180, 254}, 0},
        {"tc_120.mp4", 120, every, {119, 179, 180, 254}, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        open(c.clip);
        AppState& state = *this->state;
        const auto label = [&](int n) {
            return TimecodeComponents::fromTotalFrames(n, c.rate, false)->toString(false);
        };
        const auto shown = [&]() -> std::optional<int> {
            return view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
        };
        const auto restsOn = [&](int n, const std::string& way) {
            const bool settled = pumpUntil(
                [&] { return shown() == n && state.timecodeViewModel().currentTimecode() == label(n); },
                std::chrono::seconds(20));
            EXPECT_TRUE(settled) << way << ": expected picture " << n << " named " << label(n) << "; shows "
                                 << shown().value_or(-1) << ", timecode "
                                 << state.timecodeViewModel().currentTimecode();
            return settled;
        };
        for (const int n : c.pictures) {
            state.seek((n + c.into) / c.rate);
            if (!restsOn(n, "a paused seek to picture " + std::to_string(n)))
                continue;
            int next = n + 1;
            while (!c.holds(next))
                ++next;
            state.seekForwardOneFrame();
            restsOn(next, "a step forward from picture " + std::to_string(n));
            state.seekBackwardOneFrame();
            restsOn(n, "a step back to picture " + std::to_string(n));
        }
        load.reset();
        this->state.reset();
        view->images.clear();
    }
}

// A picture has one label, whichever way it comes to the screen, on either
// route: a paused seek lands on it, steps each way reach it, a drag (scrub)
// shows it, also one to just after a picture timed early, a pause after
// playing rests on it, a pause after a loop's wrap rests on it and a step
// from there reaches the next. Phones' 30 and 60 fps timed up to 4.5 ms off
// their slots, and constant 25 fps that a copy's sound's priming placed late
// as a whole (Matroska with AAC or Opus, and the AAC one copied back into
// MP4, whose pictures lie 0.525 of a frame late): picture n is named n
// frames in.
class WindowPictureLabels : public WindowWithClip {
protected:
    // Playing and looping follow the sound's clock: a device that takes the
    // sound in real time stands in for a sound card the machine lacks.
    static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(WindowPictureLabels, APictureHasOneLabelWhicheverWayItComesToTheScreen)
{
    const struct {
        const char* clip;
        double rate;
    } cases[] = {
        {"tc_jitter.mp4", 30},        {"tc_jitter.mkv", 30},      {"tc_jitter60.mp4", 60},
        {"tc_jitter60.mkv", 60},      {"tc_primed_aac.mkv", 25},  {"tc_primed_opus.mkv", 25},
        {"tc_late.mp4", 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        open(c.clip);
        AppState& state = *this->state;
        const auto label = [&](int n) {
            return TimecodeComponents::fromTotalFrames(n, c.rate, false)->toString(false);
        };
        const auto shown = [&]() -> std::optional<int> {
            return view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
        };
        const auto named = [&] {
            const auto n = shown();
            return n && !state.isPlaying() && state.timecodeViewModel().currentTimecode() == label(*n);
        };
        // Paused: the engine has stopped too, and the pause's hand-back has
        // come (the read-out stands where the engine does).
        const auto paused = [&] {
            const auto& engine = state.engine();
            return !state.isPlaying() && engine && !engine->isPlaying()
                && state.currentTime() == engine->currentTime();
        };
        const auto any = [](int) { return true; };
        // At rest the label names the picture on screen, and keeps naming it.
        // A press rests once its own picture is there (`lands`), not while
        // the one from before the press still is and its label agrees.
        const auto restsNamed = [&](const std::string& way, const std::function<bool(int)>& lands) {
            const auto landed = [&] { return named() && lands(*shown()); };
            bool settled = pumpUntil(landed, std::chrono::seconds(10));
            if (settled) {
                const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                while (std::chrono::steady_clock::now() < quiet)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                settled = landed();
            }
            EXPECT_TRUE(settled) << way << ": shows picture " << shown().value_or(-1) << ", timecode "
                                 << state.timecodeViewModel().currentTimecode();
            return settled;
        };
        // A paused seek to picture `at` lands on it, or on the one before of
        // a stream placed late as a whole.
        const auto seekLands = [](double at) {
            return [n = static_cast<int>(at)](int picture) { return picture == n || picture == n - 1; };
        };

        for (const double at : {40.3, 43.2}) {
            state.seek(at / c.rate);
            restsNamed("a paused seek to picture " + std::to_string(at), seekLands(at));
        }
        // Paused seeks asked for one right after another, each before the
        // one before has landed: the last one's picture and label are left.
        for (const double at : {13.3, 32.2, 40.3})
            state.seek(at / c.rate);
        restsNamed("paused seeks in quick succession", seekLands(40.3));
        // A step forward shows the next picture of the file, a step back the
        // one before.
        int expected = shown().value_or(-1);
        for (int i = 0; i < 6; ++i) {
            state.seekForwardOneFrame();
            ++expected;
            restsNamed("step forward " + std::to_string(i), [&](int n) { return n == expected; });
        }
        for (int i = 0; i < 3; ++i) {
            state.seekBackwardOneFrame();
            --expected;
            restsNamed("step back " + std::to_string(i), [&](int n) { return n == expected; });
        }
        // A drag to a fraction of a millisecond after the picture the steps
        // rest on (picture 43: the phones' is timed 2.5 and 3.2 ms before its
        // slot) shows that picture, named by its own time, not by the slot
        // the position lies in.
        state.scrubToTime(state.currentTime() + 0.0004);
        restsNamed("a drag to just after picture " + std::to_string(expected),
                   [&](int n) { return n == expected; });
        // The drag rests on each position until its picture is on screen
        // (the nearest one or the one before: either is named).
        for (const double at : {21.7, 23.4, 24.9}) {
            state.scrubToTime(at / c.rate);
            restsNamed("a drag to picture " + std::to_string(at), any);
        }
        state.endScrubbing();
        // A pause after playing rests on the picture it leaves on screen, once
        // the engine has paused and handed its position back.
        for (int round = 0; round < 2; ++round) {
            const int from = shown().value_or(0);
            state.play();
            ASSERT_TRUE(pumpUntil([&] { return shown().value_or(0) >= from + 7; }, std::chrono::seconds(20)))
                << "never played on from picture " << from;
            state.pause();
            ASSERT_TRUE(pumpUntil(paused, std::chrono::seconds(10))) << "never paused, round " << round;
            restsNamed("a pause after playing, round " + std::to_string(round), any);
        }
        // A loop's wrap, a pause early in the next pass, and a step on.
        state.toggleLoop();
        state.seek(state.duration() - 0.3);
        ASSERT_TRUE(pumpUntil(named, std::chrono::seconds(10)));
        const int last = *shown();
        state.play();
        ASSERT_TRUE(pumpUntil([&] { return shown().value_or(last) < last / 2 && shown().value_or(0) >= 3; },
                              std::chrono::seconds(20)))
            << "never wrapped: shows " << shown().value_or(-1);
        state.pause();
        ASSERT_TRUE(pumpUntil(paused, std::chrono::seconds(10))) << "never paused after the wrap";
        restsNamed("a pause after the loop's wrap", any);
        const int wrapped = *shown();
        state.seekForwardOneFrame();
        restsNamed("a step after the loop's wrap", [&](int n) { return n == wrapped + 1; });

        load.reset();
        this->state.reset();
        view->images.clear();
    }
}

} // namespace

// A file renamed within its folder (as a file manager does) or deleted while
// it is open, on either route: the file that was opened plays on. Its path
// goes before the first picture, so the keyframe index (platform route) and
// the waveform, which start after it, read the opened file too; then a play,
// a seek while playing, a step each way and a loop show its own pictures,
// and nothing fails. The window keeps the path it opened.
class WindowFileGoneWhileOpen : public WindowWithClip {
protected:
    // The loop below wraps on the sound's clock: a device that takes the
    // sound in real time stands in for a sound card the machine lacks.
    static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

// Renamed, deleted, or its read permission taken by a plain user (CI runs as
// root, which reads a file whatever its permissions: the test acts as a plain
// user for that case) once it is loaded, the opened file plays, seeks, steps,
// scrubs and loops, and its waveform is made: nothing opens its path again.
TEST_F(WindowFileGoneWhileOpen, PlaysSeeksStepsAndLoopsTheOpenedFileAfterItsPathIsRenamedOrDeleted)
{
    namespace fs = std::filesystem;
    enum class Gone { renamed, deleted, unreadable };
    const struct {
        const char* clip;  // 3 s, 25 fps, numbered pictures 0 to 74, with sound
        Gone gone;
    } cases[] = {
        {"e2e_numbered_3s.mp4", Gone::renamed},
        {"e2e_numbered_3s.mp4", Gone::deleted},
        {"e2e_numbered_3s.mp4", Gone::unreadable},
        {"e2e_numbered_3s.mkv", Gone::renamed},
        {"e2e_numbered_3s.mkv", Gone::deleted},
        {"e2e_numbered_3s.mkv", Gone::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip)
                     + (c.gone == Gone::renamed ? ", renamed" : c.gone == Gone::deleted ? ", deleted" : ", unreadable"));
        const fs::path source = fs::path(LUMIVEX_TEST_MEDIA_DIR) / c.clip;
        const fs::path path = fs::path(dir.path().toStdString()) / ("opened" + source.extension().string());
        ASSERT_TRUE(fs::copy_file(source, path, fs::copy_options::overwrite_existing));
        openPath(path.string());
        ASSERT_TRUE(state);
        AppState& state = *this->state;
        const bool ffmpeg = state.media().isUsingFFmpeg();
        EXPECT_EQ(ffmpeg, source.extension() == ".mkv");

        std::optional<testsupport::ActingAsPlainUser> plainUser;
        if (c.gone == Gone::renamed) {
            fs::rename(path, path.parent_path() / ("renamed" + source.extension().string()));
        } else if (c.gone == Gone::deleted) {
            fs::remove(path);
        } else {
            fs::permissions(path, fs::perms::none);
            plainUser.emplace();
            ASSERT_EQ(plainUser->failure(), "");
        }
        if (c.gone == Gone::unreadable)
            ASSERT_NE(::access(path.c_str(), R_OK), 0) << "the file is still readable by its name";
        else
            ASSERT_FALSE(fs::exists(path));

        const auto shown = [&]() -> std::optional<int> {
            return view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
        };
        const auto noError = [&] {
            return state.error() ? state.error()->errorDescription() : std::string("no error");
        };
        // As the player view does when it shows the engine.
        state.engine()->setMetalView(view);
        state.engine()->displayFirstFrame();
        ASSERT_TRUE(pumpUntil([&] { return shown() == 0; })) << "the first picture never came; " << noError();
        EXPECT_TRUE(pumpUntil([&] { return state.waveformData().has_value() && !state.isGeneratingWaveform(); }))
            << "no waveform of the opened file";
        if (!ffmpeg) {
            auto* scrubbing = dynamic_cast<FrameAccurateScrubbing*>(state.engine()->scrubState().get());
            ASSERT_NE(scrubbing, nullptr);
            EXPECT_TRUE(pumpUntil([&] { return scrubbing->state()->keyframeIndexManager().isBuilt(); }))
                << "no keyframe index of the opened file";
            EXPECT_GT(scrubbing->state()->keyframeIndexManager().count(), 0u);
        }

        // Playing, then a seek while playing: pictures from 2 s on.
        state.play();
        ASSERT_TRUE(pumpUntil([&] { return shown().value_or(0) >= 5 || state.error(); })) << "playing showed nothing";
        state.seek(2.0);
        ASSERT_TRUE(pumpUntil([&] { return (shown().value_or(0) >= 50 && state.engine()->isPlaying()) || state.error(); }))
            << "the seek while playing showed nothing";
        ASSERT_FALSE(state.error()) << noError();
        state.pause();
        ASSERT_TRUE(pumpUntil([&] { return !state.engine()->isPlaying(); })) << "the pause never landed";

        // A step each way from the frame on screen.
        const auto stepShows = [&](bool forward, int expected) {
            if (forward)
                state.seekForwardOneFrame();
            else
                state.seekBackwardOneFrame();
            return pumpUntil([&] { return shown() == expected || state.error(); }, std::chrono::seconds(20))
                && shown() == expected;
        };
        state.seek(60.0 / 25 + 0.01);
        ASSERT_TRUE(pumpUntil([&] { return shown() == 60 || state.error(); })) << "the paused seek; " << noError();
        EXPECT_TRUE(stepShows(true, 61)) << "step forward; shows " << shown().value_or(-1) << "; " << noError();
        EXPECT_TRUE(stepShows(false, 60)) << "step back; shows " << shown().value_or(-1) << "; " << noError();
        // A drag scrub lands on its picture.
        state.beginScrubbing();
        state.scrubToTime(45.0 / 25);
        state.scrubToTime(40.0 / 25 + 0.01);
        state.endScrubbing();
        EXPECT_TRUE(pumpUntil([&] { return (shown() == 40 && !state.isScrubbing()) || state.error(); }))
            << "the scrub; shows " << shown().value_or(-1) << "; " << noError();

        // Looping from near the end wraps to the beginning.
        state.toggleLoop();
        state.seek(2.6);
        state.play();
        bool sawEnd = false;
        EXPECT_TRUE(pumpUntil([&] {
            sawEnd = sawEnd || shown().value_or(0) >= 70;
            return (sawEnd && shown().value_or(75) < 25) || state.error();
        })) << "the loop never wrapped; shows " << shown().value_or(-1);
        state.pause();
        ASSERT_TRUE(pumpUntil([&] { return !state.engine()->isPlaying(); })) << "the pause never landed";
        EXPECT_FALSE(state.error()) << noError();
        // The window names the file it opened.
        if (ffmpeg) {
            ASSERT_TRUE(state.media().currentURL());
            EXPECT_EQ(state.media().currentURL()->path(), path.string());
        } else {
            ASSERT_TRUE(state.currentHolder());
            EXPECT_EQ(state.currentHolder()->displayName(), path.filename().string());
        }

        load.reset();
        this->state.reset();
        view->images.clear();
        plainUser.reset();
    }
}

// Cut short while it plays (truncated to half, or to nothing), the opened
// file plays on to where its data now ends and stops there as at its end,
// without a word, the position naming the last picture shown; a seek beyond
// that end says the file is shorter than when it was opened, and the window
// stays usable: a seek within what is left shows its picture where what is
// left can still be read.
TEST_F(WindowFileGoneWhileOpen, ACutShortFilePlaysToWhereItsDataEndsAndASeekBeyondSaysItIsShorter)
{
    namespace fs = std::filesystem;
    const struct {
        // 4 s, 25 fps, numbered pictures 0 to 99 that take up most of the
        // file, with sound: half the file ends near picture 52.
        const char* clip;
        bool toNothing;
    } cases[] = {
        {"cut_numbered_4s.mp4", false},
        {"cut_numbered_4s.mp4", true},
        {"cut_numbered_4s.mkv", false},
        {"cut_numbered_4s.mkv", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + (c.toNothing ? ", cut to nothing" : ", cut to half"));
        const fs::path source = fs::path(LUMIVEX_TEST_MEDIA_DIR) / c.clip;
        const fs::path path = fs::path(dir.path().toStdString()) / ("cut" + source.extension().string());
        ASSERT_TRUE(fs::copy_file(source, path, fs::copy_options::overwrite_existing));
        openPath(path.string());
        ASSERT_TRUE(state);
        AppState& state = *this->state;
        const auto shown = [&]() -> std::optional<int> {
            return view->images.empty() ? std::nullopt : scrubtest::frameNumber(view->images.back());
        };
        const auto errorText = [&] {
            return state.error() ? state.error()->errorDescription() : std::string("no error");
        };
        state.engine()->setMetalView(view);
        state.engine()->displayFirstFrame();
        ASSERT_TRUE(pumpUntil([&] { return shown() == 0; })) << "the first picture never came; " << errorText();

        state.play();
        ASSERT_TRUE(pumpUntil([&] { return shown().value_or(0) >= 5 || state.error(); })) << "playing showed nothing";
        fs::resize_file(path, c.toNothing ? 0 : fs::file_size(path) / 2);
        ASSERT_TRUE(pumpUntil([&] { return !state.isPlaying() || state.error(); }, std::chrono::seconds(20)))
            << "playback went on past the end of the data; shows " << shown().value_or(-1);
        EXPECT_FALSE(state.error()) << errorText();
        ASSERT_TRUE(shown());
        const int last = *shown();
        if (!c.toNothing)
            EXPECT_LT(last, 70) << "pictures came from past the end of the data";
        // The position is the picture on screen, not the file's end.
        EXPECT_NEAR(state.currentTime(), last / 25.0, 1.5 / 25) << "the last picture shown is " << last;
        EXPECT_NEAR(state.engine()->currentTime(), last / 25.0, 1.5 / 25) << "the last picture shown is " << last;

        // Beyond the data's end.
        const std::size_t before = view->images.size();
        state.seek(3.6);
        ASSERT_TRUE(pumpUntil([&] { return state.error().has_value(); })) << "the seek beyond the end said nothing";
        EXPECT_EQ(errorText(), "Playback failed: Seek failed: The file is shorter than when it was opened");
        EXPECT_EQ(view->images.size(), before) << "a picture came from past the end of the data";
        state.setError(std::nullopt);
        if (!c.toNothing && source.extension() == ".mkv") {
            // Within what is left, as before, where the file's index was read
            // at its start (an MP4 file's index at its end went with it).
            state.seek(10.0 / 25 + 0.01);
            EXPECT_TRUE(pumpUntil([&] { return shown() == 10 || state.error(); }))
                << "the seek within the data; shows " << shown().value_or(-1) << "; " << errorText();
            EXPECT_FALSE(state.error()) << errorText();
        }

        load.reset();
        this->state.reset();
        view->images.clear();
    }
}
