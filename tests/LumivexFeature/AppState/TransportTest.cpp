#include "AppStateTestSupport.h"

#include <cmath>
#include <limits>

using namespace apptest;
using QVRMediaHolder::MediaType;

namespace {

const std::string prefix = "[2001-01-01T00:00:00Z] [AppState] ";

class AppStateTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.make(w.givenHolder());
        w.loadHolder(makeHolder(MediaType::video)); // 12.55 s at 25 fps
        engine = w.engine();
        ASSERT_TRUE(engine);
    }
    AppState& state() { return *w.state; }

    Window w;
    std::shared_ptr<FakeEngine> engine;
};

} // namespace

TEST_F(AppStateTransportTest, PlayStartsEngineTimeUpdatesAndTheMeterTapOnce)
{
    const auto before = w.logLines().size();
    state().play();
    EXPECT_EQ(engine->count("play"), 1);
    EXPECT_TRUE(state().isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 1u);
    EXPECT_EQ(engine->tapSizes, std::vector<std::uint32_t> {1024});

    state().play(); // again: the engine is asked again, the timer replaced, no second tap
    EXPECT_EQ(engine->count("play"), 2);
    EXPECT_EQ(w.timers.validTimerCount(), 1u);
    EXPECT_EQ(engine->tapSizes.size(), 1u);

    auto lines = w.logLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    EXPECT_EQ(lines, (std::vector<std::string> {
                         prefix + "play() - engine: true, isAudioMeteringEnabled: false",
                         prefix + "Installing audio meter tap...",
                         prefix + "Audio meter tap installed successfully",
                         prefix + "play() - engine: true, isAudioMeteringEnabled: true",
                         prefix + "Audio meter tap already installed or no engine",
                     }));
}

TEST_F(AppStateTransportTest, FailedMeterTapIsLoggedAndRetriedOnTheNextPlay)
{
    engine->tapFails = true;
    state().play();
    EXPECT_TRUE(state().isPlaying());
    EXPECT_EQ(w.logLines().back(),
              prefix + "Failed to install audio meter tap: Error Domain=AudioMeterError Code=3 \"no mixer\" "
                               "UserInfo={NSLocalizedDescription=no mixer}");
    state().play();
    EXPECT_EQ(engine->tapSizes.size(), 2u);
}

TEST_F(AppStateTransportTest, TimeUpdateTickCopiesTheEngineTimeIntoPlaybackAndTimecode)
{
    state().play();
    engine->time = 1.2;
    w.timers.advance(0.1);
    EXPECT_EQ(state().currentTime(), 0.0); // the copy runs in a later turn
    w.executor.runAll();
    EXPECT_EQ(state().currentTime(), 1.2);
    EXPECT_EQ(state().timecodeViewModel().currentTimecode(), "00:00:01:05");

    engine->time = 2.0;
    w.timers.advance(0.1);
    w.executor.runAll();
    EXPECT_EQ(state().currentTime(), 2.0);
    EXPECT_EQ(state().timecodeViewModel().currentTimecode(), "00:00:02:00");
}

TEST_F(AppStateTransportTest, PauseStopsUpdatesAndSyncsTheEnginePositionAfterTheEnginePaused)
{
    state().play();
    engine->time = 3.5;
    state().pause();
    EXPECT_FALSE(state().isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 0u);
    EXPECT_EQ(engine->count("pause"), 0); // queued
    w.executor.runAll();
    EXPECT_EQ(engine->count("pause"), 1);
    EXPECT_EQ(state().currentTime(), 3.5);
}

TEST_F(AppStateTransportTest, AfterThePauseTheTimecodeNamesTheFrameTheEngineStoppedOn)
{
    state().play();
    engine->time = 1.2;
    w.timers.advance(0.1);
    w.executor.runAll();
    EXPECT_EQ(state().timecodeViewModel().currentTimecode(), "00:00:01:05");
    // The frame taken last was dropped by the pause: the engine stands on
    // the one before it.
    engine->time = 1.16;
    state().pause();
    w.executor.runAll();
    EXPECT_EQ(state().currentTime(), 1.16);
    EXPECT_EQ(state().timecodeViewModel().currentTimecode(), "00:00:01:04");
}

TEST_F(AppStateTransportTest, QueuedPauseNeverRunsAfterALaterPlay)
{
    state().play();
    state().pause();
    state().play(); // before the queued pause had its turn
    w.executor.runAll();
    EXPECT_EQ(engine->count("pause"), 0);
    EXPECT_TRUE(state().isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 1u);

    state().togglePlayPause(); // a pause with no play after it still runs
    w.executor.runAll();
    EXPECT_EQ(engine->count("pause"), 1);
    EXPECT_FALSE(state().isPlaying());
}

TEST_F(AppStateTransportTest, SeekClampsAtOnceAndMovesTheEngineInALaterTurn)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double asked;
        double expected;
    } cases[] = {{-3, 0}, {4.25, 4.25}, {99, 12.55}, {nan, 0}};
    for (const auto& c : cases) {
        state().seek(c.asked);
        EXPECT_EQ(state().currentTime(), c.expected) << c.asked;
        w.executor.runAll();
        ASSERT_FALSE(engine->seeks.empty());
        EXPECT_EQ(engine->seeks.back(), c.expected) << c.asked;
    }
    state().seek(6);
    state().seekForward(5);
    EXPECT_EQ(state().currentTime(), 11);
    state().seekBackward(5);
    EXPECT_EQ(state().currentTime(), 6);
}

// Arrow presses 60 ms apart while playing, each made before the seek of the
// one before has been carried out, while the engine still tells the position
// it is leaving (by a time-update tick, or by a frame of that position being
// drawn): every press counts, from the target of the one before. Once the
// last seek has landed, the read-out and the timecode name where the engine is.
TEST(AppStateSeekPressTest, PressesWhileSeeksAreUnderWayCountFromTheirTargets)
{
    struct Case {
        const char* name;
        std::function<void(Window&, FakeEngine&)> tellOldPosition;
    };
    const Case cases[] = {
        {"time-update tick", [](Window& w, FakeEngine&) { w.timers.advance(0.1); }},
        {"frame drawn", [](Window&, FakeEngine& e) { e.events()->engineDidUpdateTime(e.time); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.make(w.givenHolder());
        w.loadHolder(makeHolder(MediaType::video)); // 12.55 s at 25 fps
        auto engine = w.engine();
        ASSERT_TRUE(engine);
        AppState& state = *w.state;
        state.play();
        engine->time = 1.0;
        w.timers.advance(0.1);
        w.executor.runAll();
        ASSERT_EQ(state.currentTime(), 1.0);

        engine->holdSeeks = true;
        for (const int direction : {1, 1, -1, 1, -1, -1, 1, 1}) {
            if (direction > 0) {
                state.seekForward(5);
            } else {
                state.seekBackward(5);
            }
            w.executor.runAll();
            engine->time += 0.06; // still playing on where it was
            c.tellOldPosition(w, *engine);
            w.executor.runAll();
        }
        EXPECT_EQ(engine->seeks, (std::vector<double> {6, 11, 6, 11, 6, 1, 6, 11}));
        EXPECT_EQ(state.currentTime(), 11);

        engine->landSeeks();
        w.executor.runAll();
        EXPECT_EQ(state.currentTime(), 11);
        EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:11:00");
        // Landed: the engine's times are the window's again.
        engine->time = 11.2;
        c.tellOldPosition(w, *engine);
        w.executor.runAll();
        EXPECT_EQ(state.currentTime(), 11.2);
    }
}

TEST_F(AppStateTransportTest, LoopAndMuteShortcuts)
{
    state().toggleLoop();
    EXPECT_TRUE(state().isLooping());
    EXPECT_TRUE(engine->looping);
    state().toggleLoop();
    EXPECT_FALSE(engine->looping);

    state().setVolume(0.5f);
    EXPECT_EQ(engine->volume, 0.5f);
    state().toggleMute();
    EXPECT_EQ(state().volume(), 0.0f);
    EXPECT_EQ(engine->volume, 0.0f);
    EXPECT_FALSE(state().isMuted());
    state().toggleMute();
    EXPECT_EQ(state().volume(), 1.0f);
    EXPECT_EQ(engine->volume, 1.0f);

    state().setIsMuted(true);
    EXPECT_EQ(engine->volume, 0.0f);
    EXPECT_EQ(state().volume(), 1.0f);
    state().setIsMuted(false);
    EXPECT_EQ(engine->volume, 1.0f);

    state().resetPeakHold();
    state().resetClipCount();
    EXPECT_EQ(engine->count("resetPeakHold"), 1);
    EXPECT_EQ(engine->count("resetClipCount"), 1);
}

// The last time update may have run up to 0.1 s before the end, or not at
// all (playing from past the real end of a file that states more than it
// holds): the end names where the engine stopped.
TEST_F(AppStateTransportTest, AtTheEndTheReadOutAndTimecodeNameWhereTheEngineStopped)
{
    state().seek(10.0);
    w.executor.runAll();
    state().play();
    engine->time = 12.44;
    engine->events()->engineDidFinishPlaying();
    w.executor.runAll();
    EXPECT_FALSE(state().isPlaying());
    EXPECT_EQ(state().currentTime(), 12.44);
    EXPECT_EQ(state().timecodeViewModel().currentTimecode(), "00:00:12:11");
}

// The engine could not read the file on (damaged, cut short): the alert
// tells it once, in the engine's words, and the window keeps the media, so
// what could be read is played again.
TEST_F(AppStateTransportTest, AFileThatCannotBeReadOnIsToldAndStaysPlayable)
{
    state().play();
    ASSERT_TRUE(state().isPlaying());
    engine->events()->engineDidEncounterError(MediaError::playbackFailed(std::make_exception_ptr(
        platform::PlatformError("MediaPlayerEngine", -11853,
                                {{std::string(platform::NSLocalizedDescriptionKey),
                                  std::string("The file cannot be read past 2.12 s: damaged")}}))));
    w.executor.runAll();
    ASSERT_TRUE(state().error());
    EXPECT_EQ(state().error()->errorDescription(), "Playback failed: The file cannot be read past 2.12 s: damaged");
    EXPECT_FALSE(state().isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 0u);
    EXPECT_EQ(state().mediaMode(), MediaMode::video);
    state().setError(std::nullopt);  // the alert's "OK"
    state().play();
    EXPECT_TRUE(state().isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 1u);
}

TEST_F(AppStateTransportTest, EngineEventsReachTheWindowOnTheMainThread)
{
    auto events = engine->events();
    ASSERT_TRUE(events);
    state().play();

    std::thread([&] { events->engineDidUpdateTime(4.0); }).join();
    EXPECT_EQ(state().currentTime(), 0.0);
    w.executor.runAll();
    EXPECT_EQ(state().currentTime(), 4.0);
    EXPECT_EQ(state().timecodeViewModel().currentTimecode(), "00:00:04:00");

    events->engineDidUpdateAudioLevels({30, 60});
    QVRAudioMeter::MeterReadings readings = QVRAudioMeter::MeterReadings::empty;
    readings.left.peakLevel = -6;
    events->engineDidUpdateDozAudioMeter({readings});
    w.executor.runAll();
    EXPECT_EQ(state().audioMeterLevels().left, 30);
    EXPECT_EQ(state().audioMeterLevels().right, 60);
    EXPECT_EQ(state().leftPeakDB(), -6.0f);

    // End of media without looping.
    events->engineDidFinishPlaying();
    w.executor.runAll();
    EXPECT_FALSE(state().isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 0u);

    // Looping switched on after the engine decided to finish: start again.
    state().setIsLooping(true);
    events->engineDidFinishPlaying();
    w.executor.runAll();
    EXPECT_TRUE(state().isPlaying());
    EXPECT_EQ(engine->seeks.back(), 0.0);
    EXPECT_EQ(w.timers.validTimerCount(), 1u);

    // A run-time failure.
    events->engineDidEncounterError(MediaError::seekFailed(std::make_exception_ptr(platform::PlatformError(
        "Test", 1, {{std::string(platform::NSLocalizedDescriptionKey), std::string("bad seek")}}))));
    w.executor.runAll();
    ASSERT_TRUE(state().error());
    EXPECT_EQ(state().error()->errorDescription(), "Playback failed: Seek failed: bad seek");
    EXPECT_EQ(state().mediaMode(), MediaMode::empty);
    EXPECT_FALSE(state().isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 0u);
    EXPECT_TRUE(state().windowEngine()); // the engine stays
    state().play(); // nothing to play until the next load
    EXPECT_FALSE(state().isPlaying());
}

TEST_F(AppStateTransportTest, EventsOfAReplacedEngineAreDropped)
{
    auto oldEvents = engine->events();
    w.loadHolder(makeHolder(MediaType::video));
    ASSERT_NE(w.engine(), engine);

    state().seek(2);
    w.executor.runAll();
    oldEvents->engineDidUpdateTime(9);
    oldEvents->engineDidEncounterError(MediaError::noMediaLoaded());
    w.executor.runAll();
    EXPECT_EQ(state().currentTime(), 2);
    EXPECT_FALSE(state().error());
}

TEST_F(AppStateTransportTest, CleanupReturnsTheWindowToItsFirstState)
{
    state().setVolume(0.25f);
    state().play();
    state().seekForwardOneFrame();
    state().cleanup();
    EXPECT_TRUE(engine->stopped);
    EXPECT_FALSE(state().windowEngine());
    EXPECT_FALSE(state().isPlaying());
    EXPECT_EQ(state().mediaMode(), MediaMode::empty);
    EXPECT_FALSE(state().currentHolder());
    EXPECT_EQ(state().volume(), 1.0f);
    EXPECT_EQ(w.timers.validTimerCount(), 0u);
    EXPECT_FALSE(state().frameSteppingCleanupTimer());
    EXPECT_FALSE(state().timecodeViewModel().displayState().isVisible());
}

TEST(AppStateWindowTest, ClosingTheWindowStopsItsEngineAndLetsEverythingGo)
{
    Window w;
    w.make(w.givenHolder());
    w.loadHolder(makeHolder(MediaType::video));
    std::weak_ptr<FakeEngine> engine = w.engine();
    auto events = w.engine()->events();
    w.state->play();
    w.state->seekForwardOneFrame();
    w.state->pause();

    w.state.reset(); // the window closes
    w.executor.runAll(); // the pause queued before finds nobody
    EXPECT_EQ(w.timers.validTimerCount(), 0u);
    auto made = w.factory->made();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->stopped);
    EXPECT_EQ(made[0]->count("pause"), 0);
    made.clear();
    w.factory.reset();
    // The engine is made on the pool, and its future keeps it as its result
    // for as long as anything holds that future: the pool's task a moment
    // after the load took it, and, when the making was still under way as
    // the load began to wait, the watcher that woke the load, which goes at
    // the event loop's next turn.
    platform::waitForWorkers();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(engine.expired());

    // Work queued before the close and events still arriving find nobody.
    events->engineDidUpdateTime(1);
    w.executor.runAll();
}
