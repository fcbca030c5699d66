/*
 * Tests the video layout, the waveform section and the audio view by themselves, with the test in
 * the owner's place and no window state behind them. VideoFixture hands out inputs whose closures
 * read and write its own fields, so a menu choice or a drag in a view ends up where the test can
 * read it. The strip's share of the height goes through a defaults file that view and fixture both
 * use. Playback, waveform and engine are pushed in through setters, and the tests check what is
 * updated in place and what is replaced.
 */
#include "LayoutsTestSupport.h"

#include "tests/LumivexFeature/Engine/EngineTestSupport.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Views/MetalView.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "LumivexFeature/Models/TimecodeViewModel.h"
#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/AudioPlayerView.h"
#include "LumivexFeature/Views/PlayerView.h"
#include "LumivexFeature/Views/Timecode/LargeTimecodeView.h"
#include "LumivexFeature/Views/VideoWithWaveformView.h"
#include "LumivexFeature/Views/WaveformSectionView.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/ThinProgressBar.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRAudioMeter/QVRDozAudioBindings.h"
#include "QVRAudioMeter/QVRDozAudioInterface.h"
#include "QVRAudioWaveform/Views/WaveformCanvas.h"
#include "QVRAudioWaveform/Views/WaveformDisplayView.h"

using namespace LumivexFeature;
using layouttest::settle;

namespace {

// 200 pairs at 20 a second last 10 seconds, the same as the duration in VideoFixture::inputs. The
// constant values of -0.5 and 0.5 make filler easy to tell from data.
std::shared_ptr<const QVRMediaHolder::WaveformData> someWaveform()
{
    return std::make_shared<const QVRMediaHolder::WaveformData>(20, std::vector<float>(200, -0.5f),
                                                                 std::vector<float>(200, 0.5f), 1);
}

// The owner's side of the layout: switches, meter values, scrub reports and
// the stored share in a defaults file of its own.
struct VideoFixture {
    // Must stay above defaults, whose initializer already asks this folder for a path.
    QTemporaryDir dir;
    platform::UserDefaults defaults {dir.filePath("defaults.ini").toStdString()};
    // The view receives plain pointers to this and to meter, so the fixture has to outlive it; the
    // tests declare the fixture first.
    TimecodeViewModel timecode;
    QVRAudioMeter::QVRDozAudioBindings meter;
    bool showTimecode = true;
    bool showWaveform = true;
    bool showMeter = true;
    // A log in order of arrival: "start", then whole seconds, then "end".
    std::vector<std::string> scrubs;

    // The closures capture this, so they work on the live fields and not on copies: flipping a
    // flag later changes what the view reads next.
    VideoWithWaveformView::Inputs inputs(bool hasAudio, WaveformValues waveform = {})
    {
        VideoWithWaveformView::Inputs in;
        in.waveform = std::move(waveform);
        in.duration = 10;
        in.timecodeViewModel = &timecode;
        in.meterBindings = &meter;
        in.scrub = {[this] { scrubs.push_back("start"); },
                    [this](double s) { scrubs.push_back(std::to_string(static_cast<int>(std::lround(s)))); },
                    [this] { scrubs.push_back("end"); }};
        // Pairs of getter and setter in the order timecode, waveform, meter, which is also the
        // order of the menu entries.
        in.switches = {{[this] { return showTimecode; }, [this](bool v) { showTimecode = v; }},
                       {[this] { return showWaveform; }, [this](bool v) { showWaveform = v; }},
                       {[this] { return showMeter; }, [this](bool v) { showMeter = v; }}};
        in.hasAudio = hasAudio;
        return in;
    }
    // Empty until a share has been stored, so a test can tell "nothing written" from any ratio.
    std::optional<double> stored() const { return defaults.doubleValue(kWaveformHeightRatioKey); }
};

struct Entry {
    bool checked;
    bool enabled;
    bool operator==(const Entry&) const = default;
};

// Keeps the menu's order, so a whole menu can be compared with one list.
std::vector<Entry> entries(QMenu& menu)
{
    std::vector<Entry> result;
    for (QAction* action : menu.actions())
        result.push_back({action->isChecked(), action->isEnabled()});
    return result;
}

// Matches the whole title. The result is null when no entry has it, so callers must name one that
// is in the menu.
QAction* actionNamed(QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

} // namespace

TEST(VideoWithWaveformViewTest, DividerDragMovesTheStripLiveAndStoresTheShareOnlyOnRelease)
{
    VideoFixture f;
    // The waveform values are the data, whether a generation is running, and its progress.
    VideoWithWaveformView view(f.inputs(true, {someWaveform(), false, 0}), f.defaults);
    view.resize(800, 600);
    view.show();
    settle();

    // First launch: 120-point strip, 8-point divider, 472-point top row; the
    // meter column takes 70 points on the right of the top row.
    EXPECT_EQ(view.playerArea()->geometry(), QRect(0, 0, 730, 472));
    ASSERT_TRUE(view.meterPanel());
    EXPECT_EQ(view.meterPanel()->geometry(), QRect(730, 0, 70, 472));
    EXPECT_EQ(view.divider()->geometry(), QRect(0, 472, 800, 8));
    EXPECT_EQ(view.waveformStrip()->geometry(), QRect(0, 480, 800, 120));
    // The strip that takes the mouse is larger than the divider it moves: 24 points against 8, so
    // 8 more on each side, from 464 to 488.
    EXPECT_EQ(view.dividerHandle()->geometry(), QRect(0, 464, 800, 24));

    auto* handle = view.dividerHandle();
    const QPointF local(400, 12);
    // Mapped once, before the press. The handle moves during the drag, so each event below is
    // placed relative to this fixed screen point.
    const QPointF global = handle->mapToGlobal(local);
    using layouttest::sendMouse;
    sendMouse(*handle, QEvent::MouseButtonPress, global, local, 0);
    sendMouse(*handle, QEvent::MouseMove, global, local, -9); // under the 10-point threshold
    EXPECT_FALSE(handle->isDragging());
    EXPECT_EQ(view.waveformStrip()->height(), 120);

    sendMouse(*handle, QEvent::MouseMove, global, local, -300); // 0.2 + 0.5 → clamped to 0.5
    EXPECT_TRUE(handle->isDragging());
    EXPECT_EQ(view.waveformStrip()->geometry(), QRect(0, 300, 800, 300));
    // 600 - 300 for the strip - 8 for the divider leaves 292.
    EXPECT_EQ(view.playerArea()->height(), 292);
    EXPECT_FALSE(f.stored()) << "nothing is stored while the divider moves";

    // Movement counts from the press, not from the last position: 0.2 + 150 / 600 = 0.45, or 270
    // points. Adding to the clamped 0.5 would have stayed at the limit.
    sendMouse(*handle, QEvent::MouseMove, global, local, -150); // 0.45
    EXPECT_EQ(view.waveformStrip()->height(), 270);
    // The handle has to stay centred on the divider, or the next press would miss it.
    EXPECT_EQ(view.dividerHandle()->geometry().center().y(), view.divider()->geometry().center().y());
    EXPECT_FALSE(f.stored());
    sendMouse(*handle, QEvent::MouseButtonRelease, global, local, -150);
    EXPECT_FALSE(handle->isDragging());
    ASSERT_TRUE(f.stored());
    // What is stored is the share, not the height in points, so it also fits a window of another
    // size.
    EXPECT_DOUBLE_EQ(*f.stored(), 0.45);
    EXPECT_EQ(view.waveformStrip()->height(), 270);

    // A press and a short movement change and store nothing.
    f.defaults.setDouble(kWaveformHeightRatioKey, 0.3);
    view.syncSwitches();
    const QPointF local2(100, 12);
    // Mapped anew, because the handle has moved since the first drag.
    const QPointF global2 = handle->mapToGlobal(local2);
    sendMouse(*handle, QEvent::MouseButtonPress, global2, local2, 0);
    sendMouse(*handle, QEvent::MouseMove, global2, local2, 8);
    sendMouse(*handle, QEvent::MouseButtonRelease, global2, local2, 8);
    EXPECT_DOUBLE_EQ(*f.stored(), 0.3);
    EXPECT_EQ(view.waveformStrip()->height(), 180);

    // Far down stops at the smallest share; the next drag starts from the stored one.
    sendMouse(*handle, QEvent::MouseButtonPress, global2, local2, 0);
    sendMouse(*handle, QEvent::MouseMove, global2, local2, 1000);
    sendMouse(*handle, QEvent::MouseButtonRelease, global2, local2, 1000);
    // 0.3 - 1000 / 600 is far below zero and stops at 0.1: 60 points for the strip and 600 - 60 -
    // 8 = 532 for the picture.
    EXPECT_DOUBLE_EQ(*f.stored(), 0.1);
    EXPECT_EQ(view.waveformStrip()->height(), 60);
    EXPECT_EQ(view.playerArea()->height(), 532);
}

TEST(VideoWithWaveformViewTest, ContextMenuFollowsTheSwitchesAndTheAudio)
{
    struct Case {
        bool hasAudio;
        bool switchesOn;
        std::vector<Entry> expected; // Show Timecode, Show Waveform, Show Audio Meter
    };
    // Without audio the waveform and meter entries are both unchecked and disabled, even with
    // their switches on. The timecode entry follows its switch alone.
    const std::vector<Case> cases {
        {true, true, {{true, true}, {true, true}, {true, true}}},
        {true, false, {{false, true}, {false, true}, {false, true}}},
        {false, true, {{true, true}, {false, false}, {false, false}}},
        {false, false, {{false, true}, {false, false}, {false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hasAudio " << c.hasAudio << " switches " << c.switchesOn);
        VideoFixture f;
        f.showTimecode = f.showWaveform = f.showMeter = c.switchesOn;
        // No waveform data is passed in, so the strip's presence depends on audio and switch and
        // not on whether there is something to draw.
        VideoWithWaveformView view(f.inputs(c.hasAudio), f.defaults);
        view.resize(640, 400);
        view.show();
        settle();
        std::unique_ptr<QMenu> menu(view.makeContextMenu());
        // Has to stop the test on failure, since the lines below index the three entries.
        ASSERT_EQ(menu->actions().size(), 3);
        EXPECT_EQ(menu->actions()[0]->text(), "Show Timecode");
        EXPECT_EQ(menu->actions()[1]->text(), "Show Waveform");
        EXPECT_EQ(menu->actions()[2]->text(), "Show Audio Meter");
        EXPECT_EQ(entries(*menu), c.expected);

        // Without audio the picture takes everything and nothing else exists.
        const bool parts = c.hasAudio && c.switchesOn;
        EXPECT_EQ(view.meterPanel() != nullptr, parts);
        EXPECT_EQ(view.waveformStrip() != nullptr, parts);
        EXPECT_EQ(view.divider() != nullptr, parts);
        EXPECT_EQ(view.dividerHandle() != nullptr, parts);
        // The overlay belongs to the picture and so does not depend on audio.
        EXPECT_EQ(view.timecodeOverlay() != nullptr, c.switchesOn);
        if (!parts) {
            EXPECT_EQ(view.playerArea()->geometry(), QRect(0, 0, 640, 400));
        }
    }
}

// The view is neither shown nor settled here: the layout has to be right as soon as trigger()
// returns.
TEST(VideoWithWaveformViewTest, ChoosingAnEntryFlipsItsSwitchAndTheLayoutFollows)
{
    VideoFixture f;
    VideoWithWaveformView view(f.inputs(true), f.defaults);
    view.resize(640, 400);

    std::unique_ptr<QMenu> menu(view.makeContextMenu());
    actionNamed(*menu, "Show Timecode")->trigger();
    EXPECT_FALSE(f.showTimecode);
    EXPECT_FALSE(view.timecodeOverlay());

    // A new menu for each choice, because the test wants entries made from the switches as they
    // are now.
    menu.reset(view.makeContextMenu());
    actionNamed(*menu, "Show Waveform")->trigger();
    EXPECT_FALSE(f.showWaveform);
    EXPECT_FALSE(view.waveformStrip());
    EXPECT_FALSE(view.dividerHandle());
    // With strip and divider gone the picture has the full height; the meter column still takes 70
    // of the 640 points.
    EXPECT_EQ(view.playerArea()->geometry(), QRect(0, 0, 570, 400));

    menu.reset(view.makeContextMenu());
    actionNamed(*menu, "Show Audio Meter")->trigger();
    EXPECT_FALSE(f.showMeter);
    EXPECT_FALSE(view.meterPanel());
    EXPECT_EQ(view.playerArea()->geometry(), QRect(0, 0, 640, 400));

    menu.reset(view.makeContextMenu());
    EXPECT_EQ(entries(*menu), (std::vector<Entry> {{false, true}, {false, true}, {false, true}}));
    // Switching back on has to create the overlay again, not just hide and forget it.
    actionNamed(*menu, "Show Timecode")->trigger();
    EXPECT_TRUE(f.showTimecode);
    ASSERT_TRUE(view.timecodeOverlay());
    EXPECT_EQ(view.timecodeOverlay()->fontSize(), 16);
}

TEST(VideoWithWaveformViewTest, StripShowsWaveformProgressOrPlaceholderAndPassesScrubsOn)
{
    VideoFixture f;
    // Data and a running generation at once, which is how the order of precedence below is tested.
    VideoWithWaveformView view(f.inputs(true, {someWaveform(), true, 0.3}), f.defaults);
    view.resize(800, 600);
    view.show();
    settle();

    // Data wins over a generation still running.
    auto* section = view.waveformSection();
    ASSERT_EQ(section->content(), WaveformStripContent::waveform);
    auto* canvas = section->waveformDisplay()->canvas();
    view.setPlayback(2.5, 10);
    EXPECT_DOUBLE_EQ(canvas->playheadPosition(), 0.25);
    // A duration of 0 puts the playhead at the start; dividing by it would give no usable
    // position.
    view.setPlayback(2.5, 0);
    EXPECT_DOUBLE_EQ(canvas->playheadPosition(), 0);
    // Restores the 10 seconds that turn the drag below into a time.
    view.setPlayback(0, 10);

    // A drag on the waveform reports seconds: duration × position on the canvas.
    const QRect c = canvas->rect();
    platform::ui::testing::drag(*canvas, QPointF(c.width() * 0.1, c.center().y()),
                                QPointF(c.width() * 0.5, c.center().y()), 2);
    // Start, at least one time and end. It also makes the index size() - 2 below valid.
    ASSERT_GE(f.scrubs.size(), 3u);
    EXPECT_EQ(f.scrubs.front(), "start");
    // The last time before "end": half the width of 10 seconds is 5.
    EXPECT_EQ(f.scrubs[f.scrubs.size() - 2], "5");
    EXPECT_EQ(f.scrubs.back(), "end");

    view.setWaveform({nullptr, true, 0.999});
    ASSERT_EQ(section->content(), WaveformStripContent::progress);
    // The percentage is cut, not rounded, so 0.999 reads 99% and 100% does not appear too early.
    // The bar itself gets the exact value.
    EXPECT_EQ(section->progressLabel()->text(), "Analyzing audio... 99%");
    EXPECT_DOUBLE_EQ(section->progressBar()->value(), 0.999);
    EXPECT_EQ(view.waveformStrip()->width(), 800);
    view.setWaveform({nullptr, true, 0.427});
    EXPECT_EQ(section->progressLabel()->text(), "Analyzing audio... 42%");

    // Without a waveform the strip keeps its full width and background, with
    // a readable note centred in it (not a narrow faint box).
    view.setWaveform({nullptr, false, 0});
    ASSERT_EQ(section->content(), WaveformStripContent::placeholder);
    const QRect strip = view.waveformStrip()->geometry();
    EXPECT_EQ(strip.width(), 800);
    EXPECT_EQ(strip.height(), 120);
    const auto labels = section->findChildren<QLabel*>();
    // Exactly one label, so the progress text is gone and not merely covered.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "No audio waveform");
    EXPECT_GE(labels[0]->font().pixelSize(), 12);
    EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), LumivexFeature::Theme::Colors::secondaryText());
    // Brings the label into the strip's own coordinates, where the middle of 800 by 120 points is
    // (400, 60).
    const QRect note(labels[0]->mapTo(view.waveformStrip(), QPoint(0, 0)), labels[0]->size());
    EXPECT_NEAR(note.center().y(), 60, 2);
    EXPECT_NEAR(note.center().x(), 400, 40);
}

// A waveform whose data ends before the duration is drawn along the
// timeline; a failed generation says so where the waveform would be, in
// both layouts.
TEST(WaveformSectionViewTest, DrawsAlongTheTimelineAndTellsAFailure)
{
    for (const auto style : {WaveformSectionView::Style::strip, WaveformSectionView::Style::audioOnly}) {
        SCOPED_TRACE(style == WaveformSectionView::Style::strip ? "strip" : "audio only");
        const auto data = someWaveform(); // 200 pairs at 20 a second: 10 s
        // Position 0 in a duration of 25 seconds, while the data covers only 10.
        WaveformSectionView section(style, {data, false, 0}, 0, 25, {});
        section.resize(800, 120);
        section.show();
        settle();
        ASSERT_EQ(section.content(), WaveformStripContent::waveform);
        // 25 s at 20 a second: the 10 s read fill the first 200 of 500 pairs.
        auto drawn = section.waveformDisplay()->waveformData();
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->count(), 500);
        // Pair 199 is the last one read, pair 200 the first filler. Silence after the data keeps
        // the waveform at its true place instead of stretching it over the whole width.
        EXPECT_EQ((*drawn)[199].max, 0.5f);
        EXPECT_EQ((*drawn)[200].max, 0.0f);
        // A duration that the data covers draws the data as it is.
        section.setPlayback(0, 10);
        // Compares pointers: when nothing has to be filled in, the very same data is drawn and no
        // copy is made.
        EXPECT_EQ(section.waveformDisplay()->waveformData(), data);

        // The fourth value is the failure text, which is to be shown word for word.
        section.setWaveform({nullptr, false, 0, QStringLiteral("Waveform generation failed: Read failed")});
        ASSERT_EQ(section.content(), WaveformStripContent::failed);
        ASSERT_TRUE(section.failureLabel());
        EXPECT_EQ(section.failureLabel()->text(), "Waveform generation failed: Read failed");
        EXPECT_TRUE(section.failureLabel()->isVisible());
        const auto labels = section.findChildren<QLabel*>();
        // The failure takes the place of the usual note, so the two must not appear together.
        for (const QLabel* label : labels)
            EXPECT_NE(label->text(), "No audio waveform");
        // A new generation replaces the note with its progress.
        section.setWaveform({nullptr, true, 0.1});
        EXPECT_EQ(section.content(), WaveformStripContent::progress);
        // Null means that the label was removed, so an old failure cannot show through the
        // progress.
        EXPECT_EQ(section.failureLabel(), nullptr);
    }
}

TEST(VideoWithWaveformViewTest, ANewEngineGetsAFreshRenderSurfaceTheSameOneKeepsIt)
{
    // Two separate engines on the same file, so only the engine's identity can cause a new
    // surface. Both are declared before the view and therefore outlive it.
    enginetest::Harness a;
    enginetest::Harness b;
    a.make(enginetest::mediaPath("engine_tone_0_5s.wav"));
    b.make(enginetest::mediaPath("engine_tone_0_5s.wav"));
    VideoFixture f;
    auto view = std::make_unique<VideoWithWaveformView>(f.inputs(false), f.defaults);
    QPointer<PlayerView> placeholder = view->playerView();
    ASSERT_TRUE(placeholder);
    // Null is what the view started with, so setting it changes nothing.
    view->setEngine(nullptr); // still the placeholder identity
    EXPECT_EQ(view->playerView(), placeholder.data());

    view->setEngine(a.engine);
    EXPECT_FALSE(placeholder) << "the placeholder surface is replaced";
    QPointer<PlayerView> first = view->playerView();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->engine(), a.engine);
    // The link has to exist on both sides: the surface knows its engine, and the engine holds the
    // render view of exactly this surface.
    EXPECT_EQ(a.engine->metalView(), first->metalView()->renderView());
    view->setEngine(a.engine);
    EXPECT_EQ(view->playerView(), first.data()) << "the same engine keeps its surface";

    view->setEngine(b.engine);
    // The guarded pointer shows that the first surface was destroyed, not just set aside.
    EXPECT_FALSE(first);
    ASSERT_TRUE(view->playerView());
    EXPECT_EQ(view->playerView()->engine(), b.engine);
    // Ends the view while both engines are still there.
    view.reset();
}

// The audio view reads its switches through closures over local variables, which are declared
// before the view so that they outlive it.
TEST(AudioPlayerViewTest, MenuAndOverlayFollowTheSwitches)
{
    TimecodeViewModel timecode;
    bool showTimecode = false;
    bool showMeter = false;
    AudioPlayerView::Inputs in;
    in.timecodeViewModel = &timecode;
    in.showTimecodeOverlay = {[&] { return showTimecode; }, [&](bool v) { showTimecode = v; }};
    in.showAudioMeter = {[&] { return showMeter; }, [&](bool v) { showMeter = v; }};
    AudioPlayerView view(in);
    view.resize(600, 400);

    // Before any waveform: the large symbol and "Audio Waveform".
    ASSERT_EQ(view.waveformSection()->content(), WaveformStripContent::placeholder);
    const auto labels = view.waveformSection()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    // The audio view has its own wording here; the strip under a video says "No audio waveform" in
    // the same state.
    EXPECT_EQ(labels[0]->text(), "Audio Waveform");
    EXPECT_FALSE(view.timecodeOverlay());

    std::unique_ptr<QMenu> menu(view.makeContextMenu());
    // Only two entries: the waveform is this view's content and has no switch.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Show Timecode");
    EXPECT_EQ(menu->actions()[1]->text(), "Show Audio Meter");
    EXPECT_EQ(entries(*menu), (std::vector<Entry> {{false, true}, {false, true}}));

    actionNamed(*menu, "Show Timecode")->trigger();
    EXPECT_TRUE(showTimecode);
    ASSERT_TRUE(view.timecodeOverlay());
    // Comes from the same menu as the choice before, so one menu can serve several triggers. A new
    // one is made below to see both check marks.
    actionNamed(*menu, "Show Audio Meter")->trigger();
    EXPECT_TRUE(showMeter);
    menu.reset(view.makeContextMenu());
    EXPECT_EQ(entries(*menu), (std::vector<Entry> {{true, true}, {true, true}}));

    // Progress without data: a generation that has just begun reads 0%.
    view.setWaveform({nullptr, true, 0});
    EXPECT_EQ(view.waveformSection()->progressLabel()->text(), "Analyzing audio... 0%");
    view.show();
    // Data arrives while the generation still counts as running, and it wins, as it does in the
    // strip.
    view.setWaveform({someWaveform(), true, 0.5});
    settle();
    ASSERT_EQ(view.waveformSection()->content(), WaveformStripContent::waveform);
    // The waveform takes the whole area again, without the progress view's insets.
    EXPECT_EQ(view.waveformSection()->geometry(), view.rect());
    EXPECT_EQ(view.waveformSection()->waveformDisplay()->geometry(), view.rect());
}
