// What the window is told after a seek while paused: the picture shown and
// the time it names must be the same frame.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string_view>

#include "EngineTestSupport.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"
#include "Platform/Foundation/DispatchQueue.h"
#include "Scrubbing/NumberedFrame.h"

using enginetest::mediaPath;
using enginetest::pumpUntil;
using LumivexFeature::MediaPlayerEngine;

namespace {

struct ShownView final : LumivexFeature::RenderView {
    std::mutex mutex;
    std::vector<std::shared_ptr<const platform::video::VideoImage>> shown;
    void displayImage(std::shared_ptr<const platform::video::VideoImage> image) override
    {
        std::lock_guard lock(mutex);
        shown.push_back(std::move(image));
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return shown.size();
    }
    std::shared_ptr<const platform::video::VideoImage> last()
    {
        std::lock_guard lock(mutex);
        return shown.empty() ? nullptr : shown.back();
    }
};

// The main executor, run by hand, where the test steps in on the main thread
// just before and after each piece of work the engine's transport thread
// posted, knowing how many that thread posted before it.
struct TransportWatchingExecutor final : platform::Executor {
    platform::ManualExecutor* inner = nullptr;
    std::atomic<int> fromTransport {0};
    // Set and called on the main thread only.
    std::function<void(int index)> before;
    std::function<void(int index)> after;

    void post(Work work) override
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        static const std::string transport = platform::DispatchQueue::threadName("engine.transport");
        const int index = name == transport ? ++fromTransport : 0;
        inner->post([this, index, work = std::move(work)] {
            if (index > 0 && before)
                before(index);
            work();
            if (index > 0 && after)
                after(index);
        });
    }
};

// First base: it outlives the engine, which the harness lets go of first.
struct WatchedMain {
    TransportWatchingExecutor watched;
};

struct ScreenHarness : WatchedMain, enginetest::Harness {
    std::shared_ptr<ShownView> view = std::make_shared<ShownView>();
    ScreenHarness()
    {
        watched.inner = &executor;
        LumivexFeature::installVideoPath();
        LumivexFeature::installFFmpegRoute();
    }
    ~ScreenHarness()
    {
        LumivexFeature::VideoPath::setFactory({});
        LumivexFeature::FFmpegRoute::setFactory({});
    }
    void open(const std::string& name, bool ffmpeg)
    {
        auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
        configuration.displayLinkDrainWaitMs = 0;
        auto env = environment();
        env.mainExecutor = &watched;
        if (ffmpeg)
            engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath(mediaPath(name)), configuration, env);
        else
            engine = MediaPlayerEngine::make(enginetest::holderFor(mediaPath(name)), configuration, env);
        engine->setDelegate(delegate);
        engine->setMetalView(view);
    }
    std::size_t timesReported() const
    {
        std::lock_guard lock(delegate->mutex);
        return delegate->times.size();
    }
    double lastTime() const
    {
        std::lock_guard lock(delegate->mutex);
        return delegate->times.back();
    }
};

// A seek target in a clip whose pictures carry their numbers.
struct NumberedPosition {
    const char* file;
    bool ffmpeg;  // the FFmpeg route, else the platform's
    double fps;
    double target;
    int frame;  // the frame at the target
    int named = -1;  // the frame slot the position names, when not `frame`'s
};

} // namespace

TEST(PositionOnScreen, ASeekWhilePausedShowsTheFrameThereAndReportsItsTime)
{
    using Case = NumberedPosition;
    const Case cases[] = {
        {"se_numbered_48.mp4", false, 48, 1.0, 48},
        {"se_numbered_48.mp4", false, 48, 0.5 + 0.25 / 48, 24},  // within a frame: the frame covering it
        {"se_numbered_30.mkv", true, 30, 2.0, 60},
        // Its sound starts 0.021 s before the first picture: frame n is still
        // at n / 50 s, and the time reported names it.
        {"tr_numbered_50_aac.mkv", true, 50, 0.0, 0},
        {"tr_numbered_50_aac.mkv", true, 50, 0.8, 40},
        // Variable frame rate: past 1 s every second picture of the 30 fps
        // numbering is left out, so picture 46 (at 46 / 30 s) lasts two
        // thirtieths. A position within its own frame lands on it, named by
        // its own start; one in the slot after it, where no picture of its
        // own is, shows it and keeps the position, which names that slot.
        {"se_vfr_30_15.mp4", false, 30, 47.5 / 30, 46, 47},
        {"se_vfr_30_15.mp4", false, 30, 46.5 / 30, 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.target));
        ScreenHarness h;
        h.open(c.file, c.ffmpeg);
        h.seek(c.target);
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.timesReported() == 1 && h.view->count() == 1; }));
        const auto number = scrubtest::frameNumber(h.view->last());
        ASSERT_TRUE(number);
        EXPECT_EQ(*number, c.frame);
        const int named = c.named >= 0 ? c.named : c.frame;
        EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.fps, h.lastTime()), named) << h.lastTime();
        EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.fps, h.engine->currentTime()), named);
        EXPECT_FALSE(h.engine->isPlaying());
    }
}

// Between pictures far apart (a still stretch of a screen recording, or one
// picture every 15 s), on either route, a seek while paused keeps its target
// as the position, shows the latest picture at or before it and reports the
// position, so seeks 5 s on from the position move on each time. Picture n
// of the stretch clip is at 0.021 + n / 25 s (pictures 0 to 49, then from
// 301 on); picture n of the other at 15 n s.
TEST(PositionOnScreen, SeeksWhilePausedBetweenPicturesFarApartCountFromTheTarget)
{
    const struct {
        const char* file;
        bool ffmpeg;
        double from;
        int presses;  // seeks 5 s on from the position
        double position;
        int picture;
    } cases[] = {
        {"pos_gap.mkv", true, 3.0, 1, 8.0, 49},
        {"pos_gap.mp4", false, 3.0, 1, 8.0, 49},
        // Once pictures come again, a seek lands on the picture within
        // whose own frame it falls (12.181 s: 0.021 s past the stretch's
        // start, as the file has it).
        {"pos_gap.mp4", false, 2.2, 2, 12.181, 304},
        {"pos_every15s.mkv", true, 0.0, 3, 15.0, 1},
        {"pos_every15s.mp4", false, 0.0, 3, 15.0, 1},
        {"pos_every15s.mp4", false, 0.0, 1, 5.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.from) + ", presses "
                     + std::to_string(c.presses));
        ScreenHarness h;
        h.open(c.file, c.ffmpeg);
        h.seek(c.from);
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.timesReported() == 1; }));
        for (int i = 1; i <= c.presses; ++i) {
            h.seek(h.engine->currentTime() + 5);
            ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.timesReported() == std::size_t(1 + i); }));
        }
        EXPECT_NEAR(h.engine->currentTime(), c.position, 1e-3);
        EXPECT_NEAR(h.lastTime(), c.position, 1e-3);
        ASSERT_GT(h.view->count(), 0u);
        const auto number = scrubtest::frameNumber(h.view->last());
        ASSERT_TRUE(number);
        EXPECT_EQ(*number, c.picture);
        EXPECT_FALSE(h.engine->isPlaying());
    }
}

// Playing through the still stretch, on either route: the position follows
// the sound's clock while the last picture before the stretch stays up, the
// times reported never go back (a picture repeated in the slots of the
// stretch is not reported again), and a pause keeps the time reached.
TEST(PositionOnScreen, PlayingBetweenPicturesFarApartThePositionFollowsTheClockAndAPauseKeepsIt)
{
    const struct {
        const char* file;
        bool ffmpeg;
    } cases[] = {{"pos_gap.mkv", true}, {"pos_gap.mp4", false}};
    constexpr double kChunk = 0.1;     // seconds of sound rendered at a time
    constexpr double kReached = 7.0;   // inside the stretch, 2 s to 12 s
    constexpr int kLastBefore = 49;    // the picture before the stretch
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ScreenHarness h;
        h.open(c.file, c.ffmpeg);
        h.play();
        ASSERT_TRUE(h.engine->isPlaying());
        const auto rate = h.output->format().sampleRate();
        const auto shownNumber = [&] {
            const auto last = h.view->last();
            return last ? scrubtest::frameNumber(last).value_or(-1) : -1;
        };
        // Sound is rendered a little at a time, each time once the buffers
        // it consumed were made up for, until the clock has reached `until`.
        double heard = 0;
        const auto playUntil = [&](double until) {
            h.settle();
            for (int chunks = 0; heard < until; ++chunks) {
                ASSERT_LT(chunks, 2000) << "the sound's clock stands at " << heard;
                h.render(static_cast<std::uint32_t>(std::lround(rate * kChunk)));
                h.engine->bufferSchedulingQueue().sync([] {});
                heard = h.engine->audioClockTime().value_or(0);
                // Before the stretch, the pictures keep up with the sound (a
                // picture that fell far behind could be passed over), to
                // within a frame and a bit: the platform route shows them in
                // slots of its frame duration from 0.
                const int due = std::min(kLastBefore, static_cast<int>(std::floor((heard - 0.021 - 0.05) * 25)));
                if (due >= 0)
                    ASSERT_TRUE(pumpUntil(h.executor, [&] { return shownNumber() >= due; }))
                        << "at " << heard << " shows " << shownNumber();
                h.executor.runAll();
            }
        };
        const auto expectTimesGoOn = [&] {
            std::lock_guard lock(h.delegate->mutex);
            const auto& times = h.delegate->times;
            EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
            EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end()) << "a time reported twice";
        };
        playUntil(kReached);
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return shownNumber() == kLastBefore; }));
        EXPECT_NEAR(h.engine->currentTime(), heard, 0.01);
        expectTimesGoOn();
        h.pause();
        h.executor.runAll();
        const double paused = heard;
        EXPECT_NEAR(h.engine->currentTime(), paused, 0.01);
        EXPECT_EQ(shownNumber(), kLastBefore);

        // Playing on goes on from there: the picture before the stretch
        // stays until the pictures come again, and its time is not named
        // again.
        h.play();
        heard = h.engine->audioClockTime().value_or(0);
        playUntil(11.5);
        EXPECT_NEAR(h.engine->currentTime(), heard, 0.01);
        EXPECT_GT(heard, paused);
        EXPECT_EQ(shownNumber(), kLastBefore);
        playUntil(12.5);
        EXPECT_TRUE(pumpUntil(h.executor, [&] { return shownNumber() > 301; })) << shownNumber();
        expectTimesGoOn();
    }
}

TEST(PositionOnScreen, ASeekWhilePausedWithoutPicturesReportsThePosition)
{
    ScreenHarness h;
    h.open("engine_tone_2s.wav", false);
    h.seek(1.2);
    ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.timesReported() == 1; }));
    EXPECT_DOUBLE_EQ(h.lastTime(), 1.2);
    EXPECT_EQ(h.view->count(), 0u);
}

// The end of a drag, on either route: whatever the drag's frames left on
// screen (its last one may have been dropped unshown), the picture, the
// reported time and the position name the frame playback starts from.
TEST(PositionOnScreen, PreparingAfterAScrubShowsTheFramePlaybackStartsFrom)
{
    using Case = NumberedPosition;
    const Case cases[] = {
        {"se_numbered_30.mkv", true, 30, 2.0, 60},
        {"se_numbered_48.mp4", false, 48, 1.0, 48},
        {"se_vfr_30_15.mp4", false, 30, 47.5 / 30, 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScreenHarness h;
        h.open(c.file, c.ffmpeg);
        h.engine->prepareForPlaybackAfterScrub(c.target);
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return h.timesReported() >= 1 && h.view->count() >= 1; }));
        const auto number = scrubtest::frameNumber(h.view->last());
        ASSERT_TRUE(number);
        EXPECT_EQ(*number, c.frame);
        EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.fps, h.lastTime()), c.frame) << h.lastTime();
        EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.fps, h.engine->currentTime()), c.frame);
        EXPECT_FALSE(h.engine->isPlaying());
    }
}

// After a seek while playing, the sound waits for the new position's first
// picture, which the main thread shows (the transport's second pass through
// it; the first lets the stopped frame clock's hand-overs go). A stop that
// reaches the main thread before that picture, with the engine let go of or
// not, leaves it unshown and unreported, and the seek still comes to an end.
TEST(PositionOnScreen, ASeekWhilePlayingShowsItsFirstPictureUnlessStoppedBeforeItIs)
{
    enum class Before { nothing, stop, stopAndRelease };  // what reaches the main thread before the picture
    const NumberedPosition platformRoute {"se_numbered_48.mp4", false, 48, 1.0, 48};
    const NumberedPosition ffmpegRoute {"tr_numbered_50_aac.mkv", true, 50, 0.8, 40};
    const std::pair<NumberedPosition, Before> cases[] = {
        {platformRoute, Before::nothing}, {platformRoute, Before::stop}, {platformRoute, Before::stopAndRelease},
        {ffmpegRoute, Before::nothing},   {ffmpegRoute, Before::stop},   {ffmpegRoute, Before::stopAndRelease},
    };
    constexpr int kPicturePass = 2;
    for (const auto& [c, interruption] : cases) {
        SCOPED_TRACE(std::string(c.file) + " stop " + std::to_string(static_cast<int>(interruption)));
        ScreenHarness h;
        h.open(c.file, c.ffmpeg);
        h.play();
        ASSERT_TRUE(h.engine->isPlaying());
        std::weak_ptr<MediaPlayerEngine> weak = h.engine;
        std::size_t shownThen = 0;
        std::size_t reportedThen = 0;
        std::size_t shownBefore = 0;
        int showingPass = 0;
        h.watched.fromTransport = 0;
        h.watched.before = [&](int index) {
            shownBefore = h.view->count();
            if (index != kPicturePass)
                return;
            if (interruption != Before::nothing)
                h.engine->stop();
            if (interruption == Before::stopAndRelease)
                h.engine.reset();
            shownThen = h.view->count();
            reportedThen = h.timesReported();
        };
        h.watched.after = [&](int index) {
            if (h.view->count() > shownBefore && showingPass == 0)
                showingPass = index;
        };
        bool done = false;
        weak.lock()->seek(c.target, [&] { done = true; });
        ASSERT_TRUE(pumpUntil(h.executor, [&] { return done; }));
        h.watched.before = {};
        h.watched.after = {};
        if (interruption == Before::nothing) {
            ASSERT_EQ(showingPass, kPicturePass);
            const auto number = scrubtest::frameNumber(h.view->shown.at(shownThen));
            ASSERT_TRUE(number);
            EXPECT_EQ(*number, c.frame);
            ASSERT_GT(h.timesReported(), reportedThen);
            std::lock_guard lock(h.delegate->mutex);
            EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.fps, h.delegate->times.at(reportedThen)),
                      c.frame);
        } else {
            EXPECT_EQ(showingPass, 0);
            EXPECT_EQ(h.view->count(), shownThen);
            EXPECT_EQ(h.timesReported(), reportedThen);
            if (interruption == Before::stop) {
                // The stop holds: neither the engine nor its sound plays on.
                EXPECT_FALSE(h.engine->isPlaying());
                if (const auto& node = h.engine->playerNode())
                    EXPECT_FALSE(node->isPlaying());
            }
        }
        if (interruption == Before::stopAndRelease) {
            EXPECT_TRUE(pumpUntil(h.executor, [&] { return weak.expired(); }));
        }
    }
}
