// What the window is told after a seek while paused: the picture shown and
// the time it names must be the same frame.
#include <gtest/gtest.h>

#include <mutex>

#include "EngineTestSupport.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"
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

struct ScreenHarness : enginetest::Harness {
    std::shared_ptr<ShownView> view = std::make_shared<ShownView>();
    ScreenHarness()
    {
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
        if (ffmpeg) {
            auto configuration = LumivexFeature::EngineConfiguration::defaultConfiguration();
            configuration.displayLinkDrainWaitMs = 0;
            engine = MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath(mediaPath(name)), configuration,
                                                       environment());
            engine->setDelegate(delegate);
        } else {
            make(mediaPath(name));
        }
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

} // namespace

TEST(PositionOnScreen, ASeekWhilePausedShowsTheFrameThereAndReportsItsTime)
{
    struct Case {
        const char* file;
        bool ffmpeg;
        double fps;
        double target;
        int frame;  // the frame at the target
    };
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
    struct Case {
        const char* file;
        bool ffmpeg;
        double fps;
        double target;
        int frame;
    };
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
