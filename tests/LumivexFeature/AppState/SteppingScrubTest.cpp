#include "AppStateTestSupport.h"

#include <cmath>
#include <limits>

#include "LumivexFeature/Models/ScrubCoordinating.h"

using namespace apptest;
using QVRMediaHolder::MediaType;

namespace {

platform::MediaTime at600(std::int64_t value)
{
    return platform::MediaTime(value, 600);
}

struct Loaded {
    Window w;
    std::shared_ptr<FakeEngine> engine;

    explicit Loaded(MediaType type, float fps = 25.0f, std::shared_ptr<ScrubCoordinating> coordinator = {})
    {
        w.make(w.givenHolder(), std::move(coordinator));
        w.loadHolder(makeHolder(type, fps));
        engine = w.engine();
    }
    AppState& state() { return *w.state; }
};

} // namespace

TEST(AppStateSteppingTest, StepsMoveByOneFrameOnTheFrameGrid)
{
    Loaded l(MediaType::video); // 25 fps, 12.55 s
    auto& state = l.state();

    l.engine->time = 1.0;
    state.seekForwardOneFrame();
    EXPECT_EQ(l.engine->steps.back(), at600(624)); // 1.04 s
    EXPECT_DOUBLE_EQ(state.currentTime(), 1.04);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:00:00"); // told in a later turn
    l.w.executor.runAll();
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:01");

    // A position a hair off the grid still lands on the next frame, not a
    // hair off the one after.
    l.engine->time = 1.0399999;
    state.seekForwardOneFrame();
    EXPECT_EQ(l.engine->steps.back(), at600(648)); // 1.08 s
    l.engine->time = 1.0800001;
    state.seekBackwardOneFrame();
    EXPECT_EQ(l.engine->steps.back(), at600(624));

    // Never before the start, never past the end.
    l.engine->time = 0.02;
    state.seekBackwardOneFrame();
    EXPECT_EQ(l.engine->steps.back(), at600(0));
    EXPECT_EQ(state.currentTime(), 0.0);
    l.engine->time = 12.55;
    state.seekForwardOneFrame();
    EXPECT_EQ(state.currentTime(), 12.55);
    EXPECT_EQ(l.engine->steps.back(), at600(7530));
    EXPECT_EQ(l.engine->count("play") + l.engine->count("pause"), 0); // stepping never changes transport
}

TEST(AppStateSteppingTest, FailedStepKeepsTheNewTimeButNotTheTimecode)
{
    Loaded l(MediaType::video);
    l.engine->stepSucceeds = false;
    l.engine->time = 2.0;
    l.state().seekForwardOneFrame();
    l.w.executor.runAll();
    EXPECT_DOUBLE_EQ(l.state().currentTime(), 2.04);
    EXPECT_EQ(l.state().timecodeViewModel().currentTimecode(), "00:00:00:00");
    EXPECT_TRUE(l.state().frameSteppingCleanupTimer()); // still armed
}

TEST(AppStateSteppingTest, FrameRateComesFromTheFileElseTwentyFour)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    {
        SCOPED_TRACE("holder rates");
        const struct {
            float fps;
            std::int64_t expected600;
        } cases[] = {{50, 612}, {0, 625}, {-5, 625}, {static_cast<float>(nan), 625}, {static_cast<float>(inf), 625}};
        for (const auto& c : cases) {
            Loaded l(MediaType::video, c.fps);
            l.engine->time = 1.0;
            l.state().seekForwardOneFrame();
            EXPECT_EQ(l.engine->steps.back(), at600(c.expected600)) << c.fps;
        }
    }
    {
        SCOPED_TRACE("FFmpeg route rates");
        const struct {
            std::vector<double> rates;
            std::int64_t expected600;
        } cases[] = {{{30}, 620}, {{50}, 612}, {{}, 625}, {{0}, 625}, {{nan}, 625}, {{inf}, 625}, {{-1}, 625}};
        for (const auto& c : cases) {
            Window w;
            auto& state = w.make();
            w.factory->ffmpegInfo = ffmpegInfo("/tmp/x.mkv", 10, c.rates, 0);
            auto task = state.loadMedia(platform::Url::fromFilePath("/tmp/x.mkv"));
            ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
            w.engine()->time = 1.0;
            state.seekForwardOneFrame();
            w.executor.runAll();
            if (c.rates.empty()) {
                // No pictures: shown as audio, so the step is a seek.
                ASSERT_FALSE(w.engine()->seeks.empty());
                EXPECT_DOUBLE_EQ(w.engine()->seeks.back(), 25.0 / 24.0);
                continue;
            }
            ASSERT_FALSE(w.engine()->steps.empty());
            EXPECT_EQ(w.engine()->steps.back(), at600(c.expected600));
        }
    }
}

TEST(AppStateSteppingTest, TwelvePressesLeadToOneCleanupHalfASecondAfterTheLast)
{
    Loaded l(MediaType::video);
    auto& state = l.state();
    for (int i = 0; i < 12; ++i) {
        state.seekForwardOneFrame();
        l.w.timers.advance(0.1);
        l.w.executor.runAll();
    }
    EXPECT_EQ(l.engine->steps.size(), 12u);
    EXPECT_EQ(l.w.timers.validTimerCount(), 1u);
    l.w.timers.advance(0.35);
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->count("cleanupScrubbing"), 0);
    l.w.timers.advance(0.1);
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->count("cleanupScrubbing"), 1);
    EXPECT_EQ(l.w.timers.validTimerCount(), 0u);
    EXPECT_TRUE(state.frameSteppingCleanupTimer()); // the spent timer stays until the next step
    l.w.timers.advance(5);
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->count("cleanupScrubbing"), 1);
    EXPECT_DOUBLE_EQ(state.currentTime(), 0.48);
}

TEST(AppStateSteppingTest, CleanupDuringADragDoesNothing)
{
    Loaded l(MediaType::video);
    l.state().seekForwardOneFrame();
    l.state().beginScrubbing();
    l.w.timers.advance(0.5);
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->count("cleanupScrubbing"), 0);
    EXPECT_EQ(l.w.timers.validTimerCount(), 0u); // not armed again
}

TEST(AppStateSteppingTest, AudioOnlyStepIsASeekWithoutCleanupTimer)
{
    Loaded l(MediaType::audio);
    l.engine->time = 1.0;
    l.state().seekBackwardOneFrame();
    EXPECT_DOUBLE_EQ(l.state().currentTime(), 1.0 - 1.0 / 24.0); // no video: the default rate
    l.w.executor.runAll();
    ASSERT_EQ(l.engine->seeks.size(), 1u);
    EXPECT_TRUE(l.engine->steps.empty());
    EXPECT_FALSE(l.state().frameSteppingCleanupTimer());
    EXPECT_EQ(l.w.timers.validTimerCount(), 0u);
}

TEST(AppStateScrubTest, DragWhilePlayingResumesAtTheLastTime)
{
    for (MediaType type : {MediaType::video, MediaType::audio}) {
        SCOPED_TRACE(type == MediaType::video ? "video" : "audio only");
        Loaded l(type);
        auto& state = l.state();
        state.play();
        state.beginScrubbing();
        EXPECT_FALSE(state.isPlaying());
        EXPECT_TRUE(state.isScrubbing());
        EXPECT_EQ(l.w.timers.validTimerCount(), 0u);
        l.w.executor.runAll();
        EXPECT_EQ(l.engine->count("pauseForScrubbing"), 1);

        state.scrubToTime(30);   // past the end
        EXPECT_EQ(state.currentTime(), 12.55);
        state.scrubToTime(-2);   // before the start
        EXPECT_EQ(state.currentTime(), 0.0);
        state.scrubToTime(3.2);
        EXPECT_EQ(state.currentTime(), 3.2);
        EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:03:05");

        state.endScrubbing();
        l.w.executor.runAll();
        EXPECT_FALSE(state.isScrubbing());
        EXPECT_TRUE(state.isPlaying());
        EXPECT_EQ(l.engine->count("play"), 2);
        EXPECT_EQ(l.w.timers.validTimerCount(), 1u);
        if (type == MediaType::video) {
            EXPECT_EQ(l.engine->scrubs, (std::vector<platform::MediaTime> {at600(7530), at600(0), at600(1920)}));
            EXPECT_EQ(l.engine->count("cleanupScrubbing"), 1);
            EXPECT_EQ(l.engine->preparedAt, std::vector<double> {3.2});
            EXPECT_TRUE(l.engine->seeks.empty());
        } else {
            EXPECT_TRUE(l.engine->scrubs.empty());
            EXPECT_EQ(l.engine->seeks, std::vector<double> {3.2});
        }
    }
}

TEST(AppStateScrubTest, DragWhilePausedStaysPausedAndAStartWithAPositionBeginsItself)
{
    Loaded l(MediaType::video);
    auto& state = l.state();
    state.scrubToTime(1.0); // no begin first
    EXPECT_TRUE(state.isScrubbing());
    state.scrubToTime(2.0);
    state.endScrubbing();
    l.w.executor.runAll();
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(l.engine->count("play"), 0);
    EXPECT_EQ(l.engine->count("pauseForScrubbing"), 0);
    EXPECT_EQ(l.engine->preparedAt, std::vector<double> {2.0});

    // Starting a drag with a position while playing still pauses and resumes.
    state.play();
    state.scrubToTime(4.0);
    EXPECT_FALSE(state.isPlaying());
    l.w.executor.runAll();
    state.endScrubbing();
    EXPECT_TRUE(state.isPlaying());
    state.endScrubbing(); // idle: nothing
    EXPECT_EQ(l.engine->count("cleanupScrubbing"), 2);
}

TEST(AppStateScrubTest, QueuedPauseForScrubbingNeverRunsAfterTheDragResumed)
{
    Loaded l(MediaType::video);
    auto& state = l.state();
    state.play();
    state.beginScrubbing();
    state.scrubToTime(1.5);
    state.endScrubbing(); // before the queued pause had its turn
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->count("pauseForScrubbing"), 0);
    EXPECT_TRUE(state.isPlaying());
}

TEST(AppStateScrubTest, DragOverAnImageOnlyMarksTheScrub)
{
    Window w;
    w.make(w.givenHolder());
    w.loadHolder(makeHolder(MediaType::image));
    auto& state = *w.state;
    state.beginScrubbing();
    EXPECT_FALSE(state.isScrubbing()); // not a playable mode
    state.scrubToTime(1);
    EXPECT_TRUE(state.isScrubbing()); // the scrubbing state begins by itself
    EXPECT_EQ(state.currentTime(), 0.0);
    state.endScrubbing();
    EXPECT_FALSE(state.isScrubbing());
    EXPECT_FALSE(state.isPlaying());
}

namespace {

class FakeCoordinator final : public ScrubCoordinating {
public:
    std::vector<std::string> calls;
    std::vector<double> updates;
    std::optional<bool> endResume = true;

    void beginScrub(Completion done) override
    {
        calls.push_back("begin");
        if (done) done();
    }
    void updateScrub(double seconds, Completion done) override
    {
        calls.push_back("update");
        updates.push_back(seconds);
        if (done) done();
    }
    void endScrub(std::optional<bool> resume, Completion done) override
    {
        calls.push_back("end");
        endResume = resume;
        if (done) done();
    }
};

} // namespace

TEST(AppStateScrubTest, CoordinatorDrivesVideoScrubs)
{
    auto coordinator = std::make_shared<FakeCoordinator>();
    Loaded l(MediaType::video, 25, coordinator);
    auto& state = l.state();
    EXPECT_EQ(state.coordinator(), coordinator);
    state.play();
    state.beginScrubbing();
    EXPECT_TRUE(state.isPlaying()); // the coordinator pauses its own engine
    state.scrubToTime(40);
    EXPECT_EQ(state.currentTime(), 0.0); // set when the coordinator has the position
    l.w.executor.runAll();
    EXPECT_EQ(state.currentTime(), 40.0); // not clamped on this route
    state.endScrubbing();
    l.w.executor.runAll();
    EXPECT_EQ(coordinator->calls, (std::vector<std::string> {"begin", "update", "end"}));
    EXPECT_EQ(coordinator->updates, std::vector<double> {40});
    EXPECT_FALSE(coordinator->endResume.has_value());
    EXPECT_TRUE(l.engine->scrubs.empty());
    EXPECT_EQ(l.engine->count("pauseForScrubbing"), 0);
}
