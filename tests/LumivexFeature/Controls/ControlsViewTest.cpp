// The transport bar: drags of the seek slider, the read-out, the buttons, the
// volume control and how the bar looks.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/ControlsView.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/UI/DoubleSlider.h"
#include "Platform/UI/WidgetTesting.h"
#include "tests/LumivexFeature/AppState/AppStateTestSupport.h"

namespace {

using namespace apptest;
using LumivexFeature::ControlsView;
namespace uitest = platform::ui::testing;

// Puts a transport bar on a window state of its own. The view is built on a reference to that
// state, so w is declared before view: members go in reverse order, and the bar is gone before the
// state it shows.
struct Bar {
    Window w;
    AppState* state = nullptr;
    std::unique_ptr<ControlsView> view;

    explicit Bar(bool showAudioMeter = false)
    {
        state = &w.make(w.givenHolder());
        view = std::make_unique<ControlsView>(*state, showAudioMeter);
    }
    // An ASSERT leaves just this function: after a failed load the failure is recorded, but the
    // calling test runs on with a bar that is not ready.
    void loadVideo()
    {
        w.loadHolder(makeHolder(QVRMediaHolder::MediaType::video));
        ASSERT_TRUE(state->isReadyForPlayback());
    }
};

// Keeps a picture for a person to look at when a directory is named. An unset variable reads as an
// empty string, so an ordinary run writes nothing. The directory has to exist already, and a save
// that fails does not fail the test.
void saveRender(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("LUMIVEX_RENDER_DIR");
    if (!dir.isEmpty())
        image.save(QDir(dir).filePath(name));
}

TEST(ControlsViewTest, ADragBeginsScrubsAndEndsOnTheWindow)
{
    Bar bar;
    bar.loadVideo();
    AppState& state = *bar.state;
    state.seek(3);
    bar.w.executor.runAll();
    // Rendering lays the bar out, so the slider has its real width before the mouse positions are
    // worked out from it.
    uitest::render(*bar.view, QSize(600, 60));
    auto& slider = bar.view->seekSlider().slider();
    ASSERT_GT(slider.width(), 100);
    EXPECT_DOUBLE_EQ(slider.maximum(), state.duration());
    EXPECT_DOUBLE_EQ(slider.value(), 3);

    // Started after the opening seek, so the first captured line can be expected to come from the
    // press.
    platform::LogCapture log;
    const auto engine = bar.w.engine();
    const double y = slider.height() / 2.0;
    const double quarter = slider.width() * 0.25;
    uitest::press(slider, QPointF(quarter, y));
    EXPECT_TRUE(bar.view->seekSlider().isSeeking());
    EXPECT_TRUE(state.isScrubbing());
    uitest::move(slider, QPointF(quarter * 2, y));
    uitest::move(slider, QPointF(quarter * 3, y));
    // Read while the button is still down, because after the release the slider is free to show
    // the playback position again.
    const double last = slider.value();
    // Three quarters of 12.55 s is about 9.4 s. The limit of 0.6, about 7.5 s, leaves room for the
    // knob's width and for where it was gripped.
    EXPECT_GT(last, state.duration() * 0.6);
    // The read-out follows the knob during the drag.
    EXPECT_EQ(bar.view->timeDisplay().text(), ControlsView::timeText(last, state.duration()));
    uitest::release(slider, QPointF(quarter * 3, y));
    bar.w.executor.runAll();
    EXPECT_FALSE(bar.view->seekSlider().isSeeking());
    EXPECT_FALSE(state.isScrubbing());
    // Press on the track and two moves; the last scrub is at the knob's place.
    ASSERT_GE(engine->scrubs.size(), 2u);
    EXPECT_NEAR(engine->scrubs.back().seconds(), last, 1e-3);

    // Other categories log during the drag too, so the positions checked below count the lines of
    // this category alone.
    std::vector<std::string> lines;
    for (const auto& r : log.records("Lumivex.Controls"))
        lines.push_back(r.message);
    // Four lines keep the two at the start and the two at the end apart, and keep the indexes
    // below in range.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "SeekSlider editing changed: true");
    // The drag starts from the playback position and not from the pressed place, which at a
    // quarter of 12.55 s would be about 3.14.
    EXPECT_EQ(lines[1], "SeekSlider drag started, seekValue=3.000000");
    EXPECT_EQ(lines.back(), platform::format("SeekSlider drag ended, seekValue=%f", last));
    EXPECT_EQ(lines[lines.size() - 2], "SeekSlider editing changed: false");
    // How many scrubs a drag makes is left open, so the last one is searched for instead of being
    // expected at a fixed index.
    EXPECT_NE(std::find(lines.begin(), lines.end(), platform::format("SeekSlider calling onScrub(%f)", last)),
              lines.end());
}

TEST(ControlsViewTest, AValueOutsideADragOnlyMovesTheSeekValue)
{
    Bar bar;
    bar.loadVideo();
    auto& seek = bar.view->seekSlider();
    const auto engine = bar.w.engine();
    // Calls the slider's handler directly, with no editingChanged(true) before it. The stored
    // value moves to 7, while the shown value stays at the playback position, 0, and the engine is
    // not scrubbed.
    seek.valueSet(7);
    EXPECT_EQ(seek.seekValue(), 7);
    EXPECT_EQ(seek.shownValue(), 0);
    EXPECT_TRUE(engine->scrubs.empty());
    EXPECT_FALSE(bar.state->isScrubbing());
    // The drag starts from the playback position, not from the stale value.
    seek.editingChanged(true);
    EXPECT_EQ(seek.seekValue(), 0);
    seek.editingChanged(false);
}

TEST(ControlsViewTest, ReadOutButtonsAndReadiness)
{
    Bar bar;
    EXPECT_EQ(bar.view->timeDisplay().text(), "0:00 / 0:00");
    EXPECT_FALSE(bar.view->playPauseButton().isEnabled());
    EXPECT_FALSE(bar.view->loopButton().isEnabled());
    EXPECT_FALSE(bar.view->seekSlider().slider().isEnabled());
    // With no media the duration is 0, and the small maximum keeps the slider's range from being
    // empty.
    EXPECT_DOUBLE_EQ(bar.view->seekSlider().slider().maximum(), 0.01);

    bar.loadVideo();
    AppState& state = *bar.state;
    EXPECT_TRUE(bar.view->playPauseButton().isEnabled());
    EXPECT_EQ(bar.view->playPauseButton().shortcut(), QKeySequence(Qt::Key_Space));
    EXPECT_EQ(bar.view->loopButton().shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    state.seek(62.9);  // clamped to the 12.55 s clip
    bar.w.executor.runAll();
    EXPECT_EQ(bar.view->timeDisplay().text(), ControlsView::timeText(state.duration(), state.duration()));
    // Minutes are not carried into hours and fractions are cut, not rounded: 3725.9 s is 62
    // minutes and 5.9 s, so "62:05", and 62 s is "1:02".
    EXPECT_EQ(ControlsView::timeText(3725.9, 62), "62:05 / 1:02");

    EXPECT_EQ(bar.view->playPauseButton().property("symbol").toString(), "play.fill");
    bar.view->playPauseButton().click();
    EXPECT_TRUE(state.isPlaying());
    EXPECT_EQ(bar.view->playPauseButton().property("symbol").toString(), "pause.fill");
    EXPECT_EQ(bar.view->loopButton().property("symbolColor").value<QColor>(),
              LumivexFeature::Theme::Colors::secondaryText());
    bar.view->loopButton().click();
    EXPECT_TRUE(state.isLooping());
    EXPECT_EQ(bar.view->loopButton().property("symbolColor").value<QColor>(),
              LumivexFeature::Theme::Colors::controlAccent());
}

// Time updates while playing leave the buttons' icons alone: only a change
// of what they show gives them a new one.
TEST(ControlsViewTest, TimeUpdatesKeepTheButtonsIcons)
{
    Bar bar;
    bar.loadVideo();
    AppState& state = *bar.state;
    bar.view->playPauseButton().click();
    ASSERT_TRUE(state.isPlaying());
    // An icon's cache key changes when the icon is replaced, even by one that looks the same, so
    // equal keys show that no new icon was set.
    const qint64 play = bar.view->playPauseButton().icon().cacheKey();
    const qint64 loop = bar.view->loopButton().icon().cacheKey();
    for (const double seconds : {0.04, 0.08, 1.5}) {
        state.setCurrentTime(seconds);
        EXPECT_EQ(bar.view->playPauseButton().icon().cacheKey(), play) << seconds;
        EXPECT_EQ(bar.view->loopButton().icon().cacheKey(), loop) << seconds;
    }
    bar.view->playPauseButton().click();
    ASSERT_FALSE(state.isPlaying());
    // The counterpart of the loop above: a real change of symbol must bring a new icon, so a
    // button that never refreshed would fail here.
    EXPECT_NE(bar.view->playPauseButton().icon().cacheKey(), play);
    EXPECT_EQ(bar.view->playPauseButton().property("symbol").toString(), "play.fill");
}

// The buttons' keys act as the key goes down, not when the button's pressed
// look is released a tenth of a second later (before any timer has run).
TEST(ControlsViewTest, ShortcutsActAtOnce)
{
    Bar bar;
    bar.loadVideo();
    AppState& state = *bar.state;
    ControlsView& view = *bar.view;
    view.resize(600, 60);
    view.show();
    view.activateWindow();
    // Shortcuts reach their buttons only in the active window. Some platforms do not activate a
    // test's window by themselves, so after two seconds without it the window is made active by
    // hand.
    if (!uitest::processEventsUntil([&] { return QApplication::activeWindow() == &view; }, 2000))
        QApplication::setActiveWindow(&view);
    uitest::processQueuedEvents();
    ASSERT_EQ(QApplication::activeWindow(), &view);

    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(state.isPlaying());
    QTest::keyClick(&view, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(state.isLooping());
    QTest::keyClick(&view, Qt::Key_Space);
    // Checked straight after the key, with no wait in between: an action tied to the end of the
    // pressed look would still be outstanding here.
    EXPECT_FALSE(state.isPlaying());
}

TEST(ControlsViewTest, TheVolumeControlWritesTheWindowsVolumeNeverTheEngine)
{
    Bar bar;
    bar.loadVideo();
    AppState& state = *bar.state;
    const auto engine = bar.w.engine();
    uitest::render(*bar.view, QSize(600, 60));
    auto& slider = bar.view->volumeSlider().slider();
    EXPECT_EQ(slider.width(), 80);
    // The top of the range is 10 to the power 10/20, the amplitude gain of +10 dB.
    EXPECT_FLOAT_EQ(static_cast<float>(slider.maximum()), 3.1622777f);

    const double y = slider.height() / 2.0;
    // Ends in the middle of the 80-point slider, which leaves room on the right for the second
    // drag to raise the level further.
    uitest::drag(slider, QPointF(2, y), QPointF(40, y));
    const float edited = static_cast<float>(slider.value());
    EXPECT_NEAR(state.volume(), edited, 1e-6);
    EXPECT_NEAR(engine->volume, edited, 1e-6);

    // Muted: the slider still sets the window's level, the engine stays silent.
    state.setIsMuted(true);
    ASSERT_EQ(engine->volume, 0.0f);
    uitest::drag(slider, QPointF(40, y), QPointF(70, y));
    EXPECT_GT(state.volume(), edited);
    EXPECT_NEAR(state.volume(), slider.value(), 1e-6);
    EXPECT_EQ(engine->volume, 0.0f);
    // Unmuting must bring the level set during the mute, not the one from before it.
    state.setIsMuted(false);
    EXPECT_NEAR(engine->volume, state.volume(), 1e-6);

    // The speaker button: off, then unity gain; its symbol follows.
    auto& speaker = bar.view->volumeSlider().speakerButton();
    // The button works on the volume itself and leaves the mute flag alone. The dragged level is
    // not remembered: the second click gives 1.0.
    speaker.click();
    EXPECT_EQ(state.volume(), 0.0f);
    EXPECT_EQ(speaker.property("symbol").toString(), "speaker.slash.fill");
    speaker.click();
    EXPECT_EQ(state.volume(), 1.0f);
    EXPECT_EQ(speaker.property("symbol").toString(), "speaker.wave.2.fill");
    EXPECT_FALSE(state.isMuted());
}

TEST(ControlsViewTest, TheBarLooksRight)
{
    for (bool meter : {false, true}) {
        SCOPED_TRACE(meter);
        Bar bar(meter);
        bar.loadVideo();
        // 4 s of 12.55 s puts the knob at about 32 % of the width, near x 190. The tint is
        // therefore looked for left of 150 and must be absent from 400 on.
        bar.state->seek(4);
        bar.state->toggleLoop();
        bar.w.executor.runAll();
        const QImage image = uitest::render(*bar.view, QSize(600, bar.view->sizeHint().height()));
        saveRender(image, meter ? "controls-meter.png" : "controls.png");
        const int h = image.height();
        EXPECT_GE(h, 40);
        EXPECT_LE(h, 70);
        const QColor background = LumivexFeature::Theme::Colors::secondaryBackground();
        EXPECT_TRUE(uitest::near(uitest::pixel(image, QPointF(2, 2)), background));
        EXPECT_TRUE(uitest::near(uitest::pixel(image, QPointF(598, h - 2)), background));

        const QColor accent = LumivexFeature::Theme::Colors::controlAccent();
        // Seek slider: the played part of the track is tinted, left of the knob only.
        const QRect seekRow(0, 0, 600, 24);
        EXPECT_GT(uitest::countNear(image, seekRow.intersected(QRect(0, 0, 150, 24)), accent, 24), 20);
        EXPECT_EQ(uitest::countNear(image, QRect(400, 0, 200, 24), accent, 24), 0);

        // Play symbol in the control foreground, loop symbol in the accent.
        auto centreOf = [&](QWidget& w) { return QRect(w.mapTo(bar.view.get(), QPoint(0, 0)), w.size()); };
        EXPECT_GT(uitest::countNear(image, centreOf(bar.view->playPauseButton()),
                                    LumivexFeature::Theme::Colors::controlForeground(), 24), 10);
        // Looser than a comparison with the accent, so pixels blended with the background at the
        // symbol's edges count as well.
        auto bluish = [](const QColor& c) { return c.blue() > c.red() + 80; };
        EXPECT_GT(uitest::countPixels(image, centreOf(bar.view->loopButton()), bluish), 5);

        // The volume control or its 106-point gap keep the buttons where they are.
        const int loopRight = centreOf(bar.view->loopButton()).right();
        // From the right: a 16-point margin, the 106-point volume area, then 16 points of space.
        // The loop button thus ends near 600 - 16 - 106 - 16 = 462, with or without the meter.
        // QRect::right() is one less than the true edge, which the tolerance of 2 covers.
        EXPECT_NEAR(600 - 16 - loopRight, 16 + 106, 2);
        // Starts below the 24-point seek row, so that the seek slider's tint cannot be counted as
        // the volume slider's.
        const QRect volumeArea(600 - 16 - 106, 24, 106, h - 24);
        const int accentInVolume = uitest::countNear(image, volumeArea, accent, 24);
        if (meter)
            EXPECT_EQ(accentInVolume, 0);
        else
            EXPECT_GT(accentInVolume, 10);
    }
}

} // namespace
