#include "AppStateTestSupport.h"

#include <cmath>
#include <functional>
#include <string>
#include <limits>
#include <utility>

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

TEST(AppStateSteppingTest, StepsAskForOneFrameAndTheReadOutFollowsTheFrameShown)
{
    Loaded l(MediaType::video); // 25 fps, 12.55 s
    auto& state = l.state();

    l.engine->time = 1.0;
    state.seekForwardOneFrame();
    EXPECT_EQ(l.engine->stepCounts, std::vector<int> {1});
    // Nothing on screen has moved yet: neither has the read-out nor the timecode.
    EXPECT_DOUBLE_EQ(state.currentTime(), 0.0);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:00:00");
    l.w.executor.runAll();
    EXPECT_DOUBLE_EQ(state.currentTime(), 1.04);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:01");

    state.seekBackwardOneFrame();
    EXPECT_EQ(l.engine->stepCounts, (std::vector<int> {1, -1}));
    l.w.executor.runAll();
    EXPECT_DOUBLE_EQ(state.currentTime(), 1.0);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:00");
    EXPECT_TRUE(l.engine->steps.empty());  // no step to a computed time
    EXPECT_EQ(l.engine->count("play") + l.engine->count("pause"), 0); // stepping never changes transport
}

// A step shows a picture, and a seek lands on the picture's own time when
// its target lies within that picture's frame: the timecode names the
// picture, also one timed a little before its frame slot (a phone's
// jittered times). A seek that keeps its target (between pictures far
// apart) or that the engine held back from the end names that position.
TEST(AppStateSteppingTest, APictureTimedALittleEarlyKeepsItsOwnLabel)
{
    Loaded l(MediaType::video, 30.0f); // 12.55 s
    auto& state = l.state();
    const auto seekLandingAt = [&](double target, double landed) {
        l.engine->holdSeeks = true;
        state.seek(target);
        l.w.executor.runAll();
        ASSERT_EQ(l.engine->heldSeeks.size(), 1u);
        l.engine->holdSeeks = false;
        l.engine->time = landed;
        for (auto& completion : std::exchange(l.engine->heldSeeks, {}))
            completion();
        l.w.executor.runAll();
    };
    seekLandingAt(40.3 / 30, 40 / 30.0 - 0.004);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:10");
    seekLandingAt(59.9 / 30, 59.9 / 30);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:29");
    seekLandingAt(12.5, 12.4 - 0.004);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:12:11");

    l.engine->holdSteps = true;
    for (int i = 0; i < 3; ++i)
        state.seekForwardOneFrame();
    l.w.executor.runAll();
    // The pictures the steps land on, timed off their slots.
    l.engine->heldStepTargets = {41 / 30.0 - 0.005, 42 / 30.0 + 0.003, 43 / 30.0 - 0.002};
    for (const char* label : {"00:00:01:11", "00:00:01:12", "00:00:01:13"}) {
        ASSERT_TRUE(l.engine->answerStep());
        l.w.executor.runAll();
        EXPECT_EQ(state.timecodeViewModel().currentTimecode(), label);
    }
}

// A picture has one label whichever way it comes to the screen: played to
// (each picture the engine puts up, and the time updates while the clock is
// still within its frame), paused on, stepped to either way, landed on by a
// seek, scrubbed to (also from a position within a millisecond of it), or
// played to after a loop's wrap. The pictures of a
// phone's 30 fps, one 4.5 ms before its frame slot and one 4.5 ms after.
TEST(AppStateSteppingTest, APictureHasOneLabelWhicheverWayItComesToTheScreen)
{
    struct Picture {
        double time;
        const char* label;
    };
    const Picture pictures[] = {{5 / 30.0 - 0.0045, "00:00:00:05"}, {7 / 30.0 + 0.0045, "00:00:00:07"}};
    struct Way {
        const char* name;
        std::function<void(Loaded&, double)> bring;
    };
    const auto played = [](Loaded& l, double picture) {
        l.state().play();
        l.engine->time = picture;
        l.engine->events()->engineDidUpdateTime(picture);
        l.w.executor.runAll();
    };
    // A drag to `past` seconds after the picture, which the engine shows.
    const auto scrubbed = [](double past) {
        return [past](Loaded& l, double picture) {
            l.engine->holdScrubs = true;
            l.state().scrubToTime(picture + past);
            l.w.executor.runAll();
            ASSERT_EQ(l.engine->heldScrubs.size(), 1u);
            l.engine->heldScrubs.front()(picture);
            l.state().endScrubbing();
            l.w.executor.runAll();
        };
    };
    const Way ways[] = {
        {"played to", played},
        {"a time update within its frame",
         [&](Loaded& l, double picture) {
             played(l, picture);
             l.engine->time = picture + 0.003;
             l.w.timers.advance(0.1);
             l.w.executor.runAll();
         }},
        {"paused on",
         [&](Loaded& l, double picture) {
             played(l, picture - 1 / 30.0);
             l.engine->time = picture;
             l.state().pause();
             l.w.executor.runAll();
         }},
        {"stepped forward to",
         [](Loaded& l, double picture) {
             l.engine->time = picture - 1 / 30.0;
             l.state().seekForwardOneFrame();
             l.w.executor.runAll();
         }},
        {"stepped back to",
         [](Loaded& l, double picture) {
             l.engine->time = picture + 1 / 30.0;
             l.state().seekBackwardOneFrame();
             l.w.executor.runAll();
         }},
        {"landed on by a seek",
         [](Loaded& l, double picture) {
             l.engine->holdSeeks = true;
             l.state().seek(picture + 0.01);
             l.w.executor.runAll();
             ASSERT_EQ(l.engine->heldSeeks.size(), 1u);
             l.engine->holdSeeks = false;
             l.engine->time = picture;
             for (auto& completion : std::exchange(l.engine->heldSeeks, {}))
                 completion();
             l.w.executor.runAll();
         }},
        {"scrubbed to", scrubbed(0.01)},
        {"scrubbed to from a fraction of a millisecond after it", scrubbed(0.0004)},
        {"played to after a loop's wrap",
         [&](Loaded& l, double picture) {
             l.state().toggleLoop();
             played(l, 12.5);
             l.engine->time = 0;
             l.engine->events()->engineDidFinishPlaying();
             l.w.executor.runAll();
             l.engine->time = picture;
             l.engine->events()->engineDidUpdateTime(picture);
             l.w.executor.runAll();
         }},
    };
    for (const Picture& picture : pictures) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + " " + picture.label);
            Loaded l(MediaType::video, 30.0f);
            l.engine->frameRate = 30;
            way.bring(l, picture.time);
            EXPECT_NEAR(l.state().currentTime(), picture.time, 0.0035);
            EXPECT_EQ(l.state().timecodeViewModel().currentTimecode(), picture.label);
        }
    }
}

TEST(AppStateSteppingTest, FailedStepMovesNeitherTheReadOutNorTheTimecode)
{
    Loaded l(MediaType::video);
    l.engine->stepSucceeds = false;
    l.engine->time = 2.0;
    l.state().seekForwardOneFrame();
    l.w.executor.runAll();
    EXPECT_DOUBLE_EQ(l.state().currentTime(), 0.0);
    EXPECT_EQ(l.state().timecodeViewModel().currentTimecode(), "00:00:00:00");
    EXPECT_TRUE(l.state().frameSteppingCleanupTimer()); // still armed
}

// However late the frames come, every press reaches the engine, and the
// read-out and the timecode name each frame as it reaches the screen.
TEST(AppStateSteppingTest, EveryPressCountsAndLateFramesReachTheTimecode)
{
    Loaded l(MediaType::video);
    auto& state = l.state();
    l.engine->holdSteps = true;
    for (int i = 0; i < 3; ++i)
        state.seekBackwardOneFrame();
    state.seekForwardOneFrame();
    l.w.timers.advance(2);  // long after the clean-up and any wait a step may take
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->stepCounts, (std::vector<int> {-1, -1, -1, 1}));
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:00:00");
    ASSERT_EQ(l.engine->heldSteps.size(), 4u);
    l.engine->heldSteps[0](4.96);
    EXPECT_DOUBLE_EQ(state.currentTime(), 4.96);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:04:24");
    l.engine->heldSteps[3](std::nullopt);  // a failure leaves what is on screen
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:04:24");
}

// Space pressed while a frame step is still being decoded: the presses are
// taken in order. The engine plays once the step's picture is on screen,
// and so from it; a second Space before then takes the play back, and the
// window rests on the step's picture, its read-out and timecode naming it.
TEST(AppStateSteppingTest, PlayPressedDuringAStepStartsFromTheStepsPicture)
{
    Loaded l(MediaType::video); // 25 fps
    auto& state = l.state();
    l.engine->holdSteps = true;
    l.engine->time = 1.0;

    state.seekForwardOneFrame();
    state.togglePlayPause();
    l.w.executor.runAll();
    EXPECT_TRUE(state.isPlaying());
    EXPECT_EQ(l.engine->count("play"), 0) << "playing started before the step's picture was on screen";
    ASSERT_TRUE(l.engine->answerStep()); // 1.04 on screen
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->count("play"), 1);
    EXPECT_TRUE(state.isPlaying());
    state.togglePlayPause();
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->count("pause"), 1);
    EXPECT_FALSE(state.isPlaying());
    EXPECT_DOUBLE_EQ(state.currentTime(), 1.04);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:01");

    // Play and pause again while the next step is decoded.
    state.seekBackwardOneFrame();
    state.togglePlayPause();
    state.togglePlayPause();
    l.w.executor.runAll();
    EXPECT_FALSE(state.isPlaying());
    ASSERT_TRUE(l.engine->answerStep()); // 1.0 on screen
    l.w.executor.runAll();
    l.w.timers.advance(2);
    l.w.executor.runAll();
    EXPECT_EQ(l.engine->count("play"), 1) << "a play taken back reached the engine";
    EXPECT_FALSE(state.isPlaying());
    EXPECT_DOUBLE_EQ(state.currentTime(), 1.0);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:00");
}

TEST(AppStateSteppingTest, FrameRateOnlyMattersWithoutPictures)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    {
        SCOPED_TRACE("holder rates: the engine counts frames, whatever the rate");
        for (float fps : {50.0f, 0.0f, -5.0f, static_cast<float>(nan), static_cast<float>(inf)}) {
            Loaded l(MediaType::video, fps);
            l.engine->time = 1.0;
            l.state().seekForwardOneFrame();
            EXPECT_EQ(l.engine->stepCounts, std::vector<int> {1}) << fps;
            EXPECT_TRUE(l.engine->seeks.empty());
        }
    }
    {
        SCOPED_TRACE("FFmpeg route rates");
        const struct {
            std::vector<double> rates;
        } cases[] = {{{30}}, {{50}}, {{}}, {{0}}, {{nan}}, {{inf}}, {{-1}}};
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
                // No pictures: shown as audio, so the step is a seek by 1/24 s.
                ASSERT_FALSE(w.engine()->seeks.empty());
                EXPECT_DOUBLE_EQ(w.engine()->seeks.back(), 25.0 / 24.0);
                continue;
            }
            EXPECT_EQ(w.engine()->stepCounts, std::vector<int> {1});
        }
    }
}

// Each step here lands 0.1 s after its press: the clean-up comes half a
// second after the last one landed.
TEST(AppStateSteppingTest, TwelvePressesLeadToOneCleanupHalfASecondAfterTheLast)
{
    Loaded l(MediaType::video);
    auto& state = l.state();
    for (int i = 0; i < 12; ++i) {
        state.seekForwardOneFrame();
        l.w.timers.advance(0.1);
        l.w.executor.runAll();
    }
    EXPECT_EQ(l.engine->stepCounts.size(), 12u);
    EXPECT_EQ(l.w.timers.validTimerCount(), 1u);
    l.w.timers.advance(0.45);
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

// A step that decodes a whole group of pictures can take longer than the
// half second of quiet: the step machinery is let go neither under it nor
// just after it, only half a second after the last picture has come.
TEST(AppStateSteppingTest, CleanupWaitsForTheStepsOnTheirWay)
{
    Loaded l(MediaType::video);
    auto& state = l.state();
    l.engine->holdSteps = true;
    const auto cleanups = [&] {
        l.w.executor.runAll();
        return l.engine->count("cleanupScrubbing");
    };

    state.seekBackwardOneFrame();
    l.w.timers.advance(0.3);
    state.seekBackwardOneFrame(); // pressed while the first is on its way
    l.w.timers.advance(1.5);
    EXPECT_EQ(cleanups(), 0) << "let go while two steps were on their way";

    ASSERT_EQ(l.engine->heldSteps.size(), 2u);
    l.engine->heldSteps[0](4.96);
    l.w.timers.advance(1.0);
    EXPECT_EQ(cleanups(), 0) << "let go while the second step was on its way";

    l.engine->heldSteps[1](4.92);
    l.w.executor.runAll();
    l.w.timers.advance(0.45);
    EXPECT_EQ(cleanups(), 0) << "let go before half a second after the last picture";
    l.w.timers.advance(0.1);
    EXPECT_EQ(cleanups(), 1);

    // A failed step counts as landed: the clean-up still comes.
    state.seekForwardOneFrame();
    l.engine->heldSteps[2](std::nullopt);
    l.w.executor.runAll();
    l.w.timers.advance(0.55);
    EXPECT_EQ(cleanups(), 2);
}

TEST(AppStateSteppingTest, CleanupDuringADragDoesNothing)
{
    Loaded l(MediaType::video);
    l.state().seekForwardOneFrame();
    l.w.executor.runAll(); // the step lands: the clean-up is armed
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
    EXPECT_TRUE(l.engine->stepCounts.empty());
    EXPECT_FALSE(l.state().frameSteppingCleanupTimer());
    EXPECT_EQ(l.w.timers.validTimerCount(), 0u);
}

// Frame steps (",", ".") and 5 s seeks (Left, Right) pressed faster than the
// engine carries them out, each before the one before it has landed: every
// press counts, in the order made, a seek from where the steps before it
// land and a step from where the seeks before it land. The engine carries
// out steps and seeks as it does: steps counted from the frame on screen or
// from the step under way, seeks to the time asked.
TEST(AppStateSteppingTest, StepsAndSeeksPressedTogetherEachCountFromTheOneBefore)
{
    const struct Case {
        const char* keys;
        MediaType type;
        bool playing;
        double expected;
    } cases[] = {
        {".R", MediaType::video, false, 11.04},
        {".R", MediaType::video, true, 11.04},
        {"R.", MediaType::video, false, 11.04},
        {"R.", MediaType::video, true, 11.04},
        {"L,", MediaType::video, false, 0.96},
        {",L", MediaType::video, true, 0.96},
        {".R.,L.", MediaType::video, false, 6.08},
        {"R..LR,", MediaType::video, true, 11.04},
        // Without pictures a step is a seek by a frame of the default rate.
        {"R.", MediaType::audio, false, 11.0 + 1.0 / 24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << (c.playing ? " playing" : " paused")
                                        << (c.type == MediaType::audio ? " audio" : ""));
        Loaded l(c.type); // 25 fps, 12.55 s
        auto& state = l.state();
        state.seek(6.0);
        l.w.executor.runAll();
        if (c.playing) {
            state.play();
        }
        l.engine->holdSteps = true;
        l.engine->holdSeeks = true;
        for (const char* key = c.keys; *key; ++key) {
            switch (*key) {
            case '.': state.seekForwardOneFrame(); break;
            case ',': state.seekBackwardOneFrame(); break;
            case 'R': state.seekForward(5); break;
            case 'L': state.seekBackward(5); break;
            }
            l.w.executor.runAll();
            if (c.playing) { // still playing on where it was: 30 ms later
                l.engine->time += 0.03;
                l.w.timers.advance(0.1);
                l.w.executor.runAll();
            }
        }
        // The engine carries out what it was asked, oldest first.
        for (int turn = 0; turn < 20; ++turn) {
            l.w.executor.runAll();
            if (!l.engine->answerStep()) {
                if (l.engine->heldSeeks.empty()) {
                    break;
                }
                l.engine->landSeeks();
                l.engine->holdSeeks = true;
            }
        }
        l.w.executor.runAll();
        EXPECT_NEAR(l.engine->time, c.expected, 1e-9);
        EXPECT_NEAR(state.currentTime(), c.expected, 1e-9);
    }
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

// The engine shows the frame nearest each position; the read-out and the
// timecode name that frame, when it is on screen, and the drag's end places
// playback at the last position asked for.
TEST(AppStateScrubTest, ReadOutAndTimecodeNameTheFrameTheScrubShows)
{
    Loaded l(MediaType::video);
    auto& state = l.state();
    l.engine->holdScrubs = true;
    state.scrubToTime(1.03);  // 25.75 frames: the nearest frame is 26
    EXPECT_DOUBLE_EQ(state.currentTime(), 0.0);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:00:00");
    state.scrubToTime(2.5);
    ASSERT_EQ(l.engine->heldScrubs.size(), 2u);
    l.engine->heldScrubs[0](1.04);
    EXPECT_DOUBLE_EQ(state.currentTime(), 1.04);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:01");
    state.endScrubbing();
    EXPECT_EQ(l.engine->preparedAt, std::vector<double> {2.5});
    l.engine->heldScrubs[1](2.52);  // the last frame lands after the drag's end
    EXPECT_DOUBLE_EQ(state.currentTime(), 2.52);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:02:13");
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
