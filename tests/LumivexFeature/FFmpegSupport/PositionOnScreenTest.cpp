// What the window is told after a seek while paused: the picture shown and
// the time it names must be the same frame.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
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
        // thirtieths. A position in its second half shows it, named by its
        // own start, not by the slot that shows it again.
        {"se_vfr_30_15.mp4", false, 30, 47.5 / 30, 46},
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
        EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.fps, h.lastTime()), c.frame) << h.lastTime();
        EXPECT_EQ(LumivexFeature::TimecodeViewModel::elapsedFrames(c.fps, h.engine->currentTime()), c.frame);
        EXPECT_FALSE(h.engine->isPlaying());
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
