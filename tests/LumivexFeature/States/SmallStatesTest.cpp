/*
 * Checks the small state objects behind the player window: media mode flags, playback, scrubbing,
 * the inspector panel, the audio meter and the display preferences. Each test builds its own
 * state, drives it through setters and reads back getters, signal counts or text logged from
 * callbacks. Logging inside a callback is what exposes ordering, since the state is read at the
 * moment of the call. Several tests end with a reset and check that the values return to their
 * defaults while installed callbacks stay.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "LumivexFeature/Models/MediaMode.h"
#include "LumivexFeature/Models/States/DisplayPreferencesState.h"
#include "LumivexFeature/Models/States/DozAudioMeterState.h"
#include "LumivexFeature/Models/States/InspectorState.h"
#include "LumivexFeature/Models/States/PlaybackState.h"
#include "LumivexFeature/Models/States/ScrubbingState.h"
#include "Platform/Foundation/UserDefaults.h"
#include "SignalCounter.h"

using namespace LumivexFeature;

TEST(MediaModeTest, FlagsPerCase)
{
    struct Case {
        MediaMode mode;
        bool controls, video, waveform, image;
        const char* name;
    };
    // Playback controls, seek slider and volume control share the one `controls` column, so a mode
    // that shows some of them but not the others fails here.
    const Case cases[] = {
        {MediaMode::empty, false, false, false, false, "empty"},
        {MediaMode::video, true, true, false, false, "video"},
        {MediaMode::audioOnly, true, false, true, false, "audioOnly"},
        {MediaMode::image, false, false, false, true, "image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.mode.showsPlaybackControls(), c.controls);
        EXPECT_EQ(c.mode.showsSeekSlider(), c.controls);
        EXPECT_EQ(c.mode.showsVolumeControl(), c.controls);
        EXPECT_EQ(c.mode.showsVideoPlayer(), c.video);
        EXPECT_EQ(c.mode.showsWaveform(), c.waveform);
        EXPECT_EQ(c.mode.showsImage(), c.image);
        EXPECT_EQ(c.mode.name(), c.name);
    }
}

TEST(PlaybackStateTest, ResetAndNaNCountsAsChange)
{
    PlaybackState state;
    SignalCounter timeChanges(&state, &PlaybackState::currentTimeChanged);
    state.setCurrentTime(2.5);
    state.setCurrentTime(2.5);
    // The second 2.5 equals the stored value and emits nothing, so two assignments give one
    // change.
    EXPECT_EQ(timeChanges.count(), 1);
    state.setCurrentTime(std::nan(""));
    state.setCurrentTime(std::nan(""));
    // NaN compares unequal even to itself, so a plain inequality test sees a change both times: 1
    // + 2 = 3.
    EXPECT_EQ(timeChanges.count(), 3);
    state.setIsPlaying(true);
    state.setIsLooping(true);
    // All three values differ from their defaults at this point, so a field that reset leaves out
    // is caught.
    state.reset();
    EXPECT_FALSE(state.isPlaying());
    EXPECT_FALSE(state.isLooping());
    EXPECT_EQ(state.currentTime(), 0);
}

TEST(ScrubbingStateTest, CallbackOrderAndResult)
{
    ScrubbingState state;
    std::vector<std::string> events;
    // Reads the flag while the callback runs. The expected "scrubbing=1" means the flag is already
    // set when the begin callback is called; std::to_string prints a bool as 0 or 1.
    state.setOnBeginScrub([&] { events.push_back("begin scrubbing=" + std::to_string(state.isScrubbing())); });
    state.setOnScrubToTime([&](double t) { events.push_back("to " + std::to_string(t)); });
    state.setOnEndScrub([&](bool resume) {
        // The expected "scrubbing=0" means the flag is cleared before the end callback runs, so a
        // callback that looks at the state sees the scrub as over.
        events.push_back("end resume=" + std::to_string(resume) + " scrubbing=" + std::to_string(state.isScrubbing()));
    });

    // A position without a begin begins implicitly and never resumes.
    state.scrubToTime(3.5);
    EXPECT_FALSE(state.endScrubbing());
    EXPECT_EQ(events, (std::vector<std::string> {"begin scrubbing=1", "to 3.500000", "end resume=0 scrubbing=0"}));

    // Drops the log of the implicit scrub, so the comparison below covers the explicit one alone.
    events.clear();
    state.beginScrubbing(true);
    state.scrubToTime(1.0);
    EXPECT_TRUE(state.endScrubbing());
    EXPECT_FALSE(state.endScrubbing()); // nothing in progress: no callback
    EXPECT_EQ(events, (std::vector<std::string> {"begin scrubbing=1", "to 1.000000", "end resume=1 scrubbing=0"}));
    // The resume wish outlives the scrub, and the second, idle endScrubbing() above does not wipe
    // it. It is reset() that clears it.
    EXPECT_TRUE(state.shouldResumePlayback());

    state.reset();
    EXPECT_FALSE(state.isScrubbing());
    EXPECT_FALSE(state.shouldResumePlayback());
    // Reset clears values, not wiring: the end callback is still installed.
    EXPECT_TRUE(state.onEndScrub());
}

namespace {

struct FakePanel final : InspectorPanelControlling {
    bool exists = false;
    bool visible = false;
    int* made;
    explicit FakePanel(int* counter) : made(counter) {}
    void showPanel() override { exists = true; visible = true; }
    void hidePanel() override { visible = false; }
    void togglePanel() override
    {
        // Decides from the panel's own flags, so a panel closed behind the state's back is shown
        // by the next toggle.
        if (!exists || !visible) {
            showPanel();
        } else {
            hidePanel();
        }
    }
    bool isVisible() const override { return exists && visible; }
};

} // namespace

TEST(InspectorStateTest, LazyControllerAndToggles)
{
    int controllersMade = 0;
    FakePanel* last = nullptr;
    // Ownership of the panel goes to the caller and `last` is only a borrowed pointer. It may be
    // used while the state holds that controller, and after a reset not until the factory has run
    // again.
    auto factory = [&](QObject*) {
        ++controllersMade;
        auto panel = std::make_unique<FakePanel>(&controllersMade);
        last = panel.get();
        return panel;
    };

    InspectorState unconfigured;
    unconfigured.setControllerFactory(factory);
    // Without configure() there is no window to attach to, so the toggle neither calls the factory
    // nor changes the visible flag.
    unconfigured.toggleInspector();
    EXPECT_EQ(controllersMade, 0);
    EXPECT_FALSE(unconfigured.isInspectorVisible());

    // On the heap so that it can be deleted below while the state is still alive.
    auto* window = new QObject;
    InspectorState state;
    state.setControllerFactory(factory);
    state.configure(window);
    state.toggleInspector();
    EXPECT_TRUE(state.isInspectorVisible());
    state.toggleInspector();
    EXPECT_FALSE(state.isInspectorVisible());
    state.toggleInspector();
    EXPECT_TRUE(state.isInspectorVisible());
    // Closed with its own button: the state is not told.
    last->hidePanel();
    // The state reports its stored flag, which is stale until its next own action.
    EXPECT_TRUE(state.isInspectorVisible());
    // The panel is hidden while the state still says visible. The panel's toggle shows it again
    // and the state ends at true, which it would not if it merely flipped its own flag.
    state.toggleInspector();
    EXPECT_TRUE(state.isInspectorVisible());
    // Five toggles in all, one controller: it is made on first use and then reused.
    EXPECT_EQ(controllersMade, 1);

    state.reset();
    EXPECT_FALSE(state.hasController());
    delete window;
    state.toggleInspector(); // window state gone: nothing is made
    EXPECT_EQ(controllersMade, 1);
    EXPECT_FALSE(state.isInspectorVisible());

    InspectorState hidden;
    hidden.setControllerFactory(factory);
    QObject other;
    hidden.configure(&other);
    // Hiding needs a controller too, so the factory runs even though no panel was shown. `last`
    // now points at this new panel, whose `exists` is still false because showPanel() never ran.
    hidden.hideInspector();
    EXPECT_TRUE(hidden.hasController());
    EXPECT_FALSE(last->exists);
    EXPECT_FALSE(hidden.isInspectorVisible());
}

TEST(DozAudioMeterStateTest, UpdatesInFieldOrderAndResetsCallbackFirst)
{
    DozAudioMeterState state;
    // Silence is minus infinity dB, not 0, which would be full scale. Correlation starts at 1.
    EXPECT_EQ(state.leftPeakDB(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(state.stereoCorrelation(), 1.0f);
    EXPECT_EQ(state.loudnessRange(), 0.0f);

    DozAudioMeterData data;
    // Positional values: the checks below rely on peak level first, RMS second, peak hold fourth,
    // then the clipping flag and clip count.
    data.readings.left = {-6, -12, -5, -3, true, 2};
    data.readings.right = {-7, -13, -6, -4, false, 1};
    data.readings.stereoCorrelation = 0.5f;
    data.readings.lufsIntegrated = -23;
    SignalCounter left(&state, &DozAudioMeterState::leftPeakDBChanged);
    SignalCounter holds(&state, &DozAudioMeterState::leftPeakHoldDBChanged);
    state.update(data);
    EXPECT_EQ(state.leftPeakDB(), -6);
    EXPECT_EQ(state.rightRmsDB(), -13);
    EXPECT_TRUE(state.leftClipping());
    EXPECT_EQ(state.leftClipCount(), 2);
    EXPECT_EQ(state.lufsIntegrated(), -23);
    EXPECT_EQ(left.count(), 1);

    // The same reading, or one differing only in fields the state ignores, notifies nobody.
    data.readings.timestamp = 99;
    data.readings.left.truePeakLevel = 0;
    // Peak is still -6, so the count stays at 1 although the incoming data differs.
    state.update(data);
    EXPECT_EQ(left.count(), 1);
    // NaN is a change every time.
    data.readings.left.peakLevel = std::nanf("");
    state.update(data);
    state.update(data);
    // The same NaN reading is sent twice and each update counts: 1 + 2 = 3.
    EXPECT_EQ(left.count(), 3);

    std::vector<std::string> order;
    state.setOnResetPeakHold([&] {
        // Logs the hold value seen during the call, which shows whether the state clears it before
        // or after telling its owner.
        order.push_back("callback hold=" + std::to_string(state.leftPeakHoldDB()));
    });
    int clipResets = 0;
    state.setOnResetClipCount([&] { ++clipResets; });
    state.resetPeakHold();
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], "callback hold=-3.000000"); // the callback ran before the hold cleared
    EXPECT_EQ(state.leftPeakHoldDB(), -std::numeric_limits<float>::infinity());
    state.resetClipCount();
    EXPECT_EQ(clipResets, 1);
    EXPECT_EQ(state.rightClipCount(), 0);

    state.reset();
    // A full reset clears the values without running the reset callbacks: both counts stay at 1
    // and the callback remains installed.
    EXPECT_EQ(order.size(), 1u);
    EXPECT_EQ(clipResets, 1);
    EXPECT_TRUE(state.onResetPeakHold());
    EXPECT_EQ(state.lufsIntegrated(), -std::numeric_limits<float>::infinity());
    EXPECT_FALSE(state.leftClipping());
}

TEST(DisplayPreferencesStateTest, ReadsOnceWritesEveryAssignment)
{
    // A fresh directory gives an ini without earlier values, so the first state shows the built-in
    // defaults.
    QTemporaryDir dir;
    const std::string ini = (dir.path() + "/prefs.ini").toStdString();
    platform::UserDefaults defaults(ini);

    DisplayPreferencesState first(defaults);
    EXPECT_TRUE(first.showTimecodeOverlay());
    EXPECT_TRUE(first.showAudioMeter());
    EXPECT_FALSE(defaults.contains("showAudioMeter")); // nothing written before an assignment

    SignalCounter changes(&first, &DisplayPreferencesState::showAudioWaveformChanged);
    // Already true by default, so no signal goes out, yet the value is written. An explicit choice
    // is stored even when it matches the default.
    first.setShowAudioWaveform(true);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(defaults.boolValue("showAudioWaveform"), true);

    DisplayPreferencesState second(defaults);
    first.setShowAudioMeter(false);
    // `second` read its values when it was constructed and does not follow later writes. `third`,
    // built after the write, picks up false.
    EXPECT_TRUE(second.showAudioMeter()); // an open window keeps its own value
    DisplayPreferencesState third(defaults);
    EXPECT_FALSE(third.showAudioMeter());
    EXPECT_TRUE(third.showTimecodeOverlay());
    defaults.synchronize();

    // INI texts from another run, and a value of the wrong kind.
    {
        platform::UserDefaults raw(ini);
        // Stored as text, not as a boolean, and still has to read back as false.
        raw.setString("showTimecodeOverlay", "false");
        raw.setString("showAudioWaveform", "yes please");
        raw.synchronize();
    }
    platform::UserDefaults reread(ini);
    DisplayPreferencesState fourth(reread);
    EXPECT_FALSE(fourth.showTimecodeOverlay());
    // "yes please" is no boolean, and the preference comes out true, the value a fresh state has
    // too.
    EXPECT_TRUE(fourth.showAudioWaveform());
    EXPECT_FALSE(fourth.showAudioMeter());
}
