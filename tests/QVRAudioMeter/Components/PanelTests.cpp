/*
 * Checks the two meter panels, first as pure geometry and then as live widgets drawn to an image
 * and clicked. The layout functions turn a size, show flags and text heights into rectangles, and
 * the widget tests take their sample points from the layout the panel reports after a render. A
 * bindings object is the shared state: tests write levels, volume and mute into it, the panel
 * draws from it, and the fader and mute button write back to it. Rendering therefore comes before
 * sampling pixels or clicking at layout positions.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRAudioMeter/Color_Extension.h"
#include "QVRAudioMeter/Components/QVRClipIndicator.h"
#include "QVRAudioMeter/Components/QVRMuteButton.h"
#include "QVRAudioMeter/Components/QVRSegmentMeter.h"
#include "QVRAudioMeter/Components/QVRVerticalSlider.h"
#include "QVRAudioMeter/QVRAudioInterface.h"
#include "QVRAudioMeter/QVRDozAudioInterface.h"

namespace {

using namespace QVRAudioMeter;
using platform::ui::SystemColors;
namespace t = platform::ui::testing;

constexpr float inf = std::numeric_limits<float>::infinity();

// Zero takes a plus sign, and a whole number keeps its decimal, so 10 reads "+10.0". The value is
// streamed into the message because the loop would otherwise not show which row failed.
TEST(DozPanel, FormatsTheVolumeWithSignAndOneDecimal)
{
    const struct {
        float v;
        const char* text;
    } cases[] = {{0, "+0.0"}, {-12.34f, "-12.3"}, {10, "+10.0"}, {-6.5f, "-6.5"}, {-60, "-60.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatVolume(c.v), QString::fromLatin1(c.text)) << c.v;
}

TEST(DozPanel, LayoutFollowsTheShowFlags)
{
    // Judging by the rectangles expected below, the four heights are those of the unit caption
    // (8), clip lamp (26), correlation display (17) and LUFS display (25).
    const DozPanelTextHeights h{8, 26, 17, 25};
    // The upper parts stack from the top padding of 5: caption 5 to 13, read-out 15 to 31, lamp 35
    // to 61, mute button 65 to 83, with gaps of 4 after the read-out. That puts the top of the
    // meters at 87. The flags run LUFS, correlation, clip lamp, as the later cases show.
    const auto all = layoutDozPanel({70, 420}, {true, true, true}, h);
    EXPECT_EQ(all.unitCaption.top(), 5);
    EXPECT_EQ(all.readoutBox, QRectF(16, 15, 38, 16));
    // The lamp rectangle is optional, so the test has to stop here if it is absent; the next line
    // dereferences it.
    ASSERT_TRUE(all.clipIndicator);
    EXPECT_EQ(*all.clipIndicator, QRectF(16, 35, 38, 26));
    EXPECT_EQ(all.muteButton, QRectF(26, 65, 18, 18));
    // Fader, meter and the meter's own scale side by side, centred:
    // 28 + 3 + 12 + 2 + 17 = 62. The scale is as tall as the meter's
    // column, so that its labels line up with the segments.
    const double mainTop = 87;
    // Counted up from the bottom: padding 5, LUFS 25, gap 4, correlation 17 and another gap 4
    // leave 365, so the main area is 365 - 87 = 278 high.
    const double mainBottom = 420 - 5 - (17 + 4 + 25) - 4;
    EXPECT_EQ(all.fader, QRectF(4, mainTop, 28, mainBottom - mainTop));
    EXPECT_EQ(all.meterBackground, QRectF(35, mainTop, 12, mainBottom - mainTop));
    EXPECT_EQ(all.stereoMeter, QRectF(35, mainTop + 2, 12, mainBottom - mainTop - 4));
    EXPECT_EQ(all.scale, QRectF(49, mainTop, 17, mainBottom - mainTop));
    // For a QRectF, right() is left plus width, here 49 + 17 = 66, which leaves the same 4 px
    // margin as on the left.
    EXPECT_LE(all.scale.right(), 70);
    ASSERT_TRUE(all.correlation && all.lufs);
    EXPECT_EQ(*all.correlation, QRectF(10, mainBottom + 4, 50, 17));
    EXPECT_EQ(*all.lufs, QRectF(17, 420 - 5 - 25, 36, 25));

    // Without the clip lamp the mute button follows the read-out.
    const auto noClip = layoutDozPanel({70, 420}, {true, true, false}, h);
    EXPECT_FALSE(noClip.clipIndicator);
    EXPECT_EQ(noClip.muteButton.top(), 35);
    // Without both bottom displays no gap is left: the meters reach the padding.
    const auto noBottom = layoutDozPanel({70, 420}, {false, false, true}, h);
    EXPECT_FALSE(noBottom.correlation || noBottom.lufs);
    EXPECT_EQ(noBottom.fader.bottom(), 415);
    // Only one of them: only that one.
    const auto onlyCorrelation = layoutDozPanel({70, 420}, {false, true, true}, h);
    EXPECT_TRUE(onlyCorrelation.correlation && !onlyCorrelation.lufs);
    EXPECT_EQ(onlyCorrelation.correlation->bottom(), 415);
    // A panel too short for its meters gives them no height rather than a negative one.
    const auto squeezed = layoutDozPanel({70, 60}, {true, true, true}, h);
    // At a height of 60 the bottom edge of the meters would be 60 - 55 = 5 while their top stays
    // at 87, a height of -82 unless it is limited. The stereo meter is inset by 2 px at each end,
    // so it needs the limit as well.
    EXPECT_GE(squeezed.fader.height(), 0);
    EXPECT_GE(squeezed.stereoMeter.height(), 0);
    EXPECT_GE(squeezed.scale.height(), 0);
}

// Owns the bindings and the reset counters that the panels refer to by pointer and through
// captured this. A panel made here must not outlive the fixture; the tests hold it in a local
// variable, which goes first.
struct PanelFixture : ::testing::Test {
    QVRDozAudioBindings bindings;
    int peakResets = 0;
    int clipResets = 0;

    // The clip reset callback is passed before the peak reset callback, and swapping them would
    // still compile because both have the same type. With callbacks set to false the panel
    // receives empty std::function objects.
    std::unique_ptr<QVRDozAudioInterface> makePanel(MeterMode mode = MeterMode::peak, bool callbacks = true)
    {
        auto panel = std::make_unique<QVRDozAudioInterface>(
            &bindings, mode, MeterScale::extended, MeterColors::ebu(), -14.0f, true, true, true,
            callbacks ? std::function<void()>([this] { ++clipResets; }) : std::function<void()>(),
            callbacks ? std::function<void()>([this] { ++peakResets; }) : std::function<void()>());
        return panel;
    }

    // Centre of segment `i` of one column of the panel's stereo meter, in panel coordinates.
    static QPointF segmentCentre(const DozPanelLayout& layout, int column, int i)
    {
        const QRectF meter = layout.stereoMeter;
        // The height is shared by 24 segments and 23 gaps of 1 px. For the 70 x 420 panel with all
        // parts shown the meter is 274 high, so a segment is (274 - 23) / 24, about 10.46 px.
        // Index 0 is the lowest segment, and columns repeat every 5 px.
        const double h = (meter.height() - 23) / 24;
        const double x = meter.left() + 1 + column * 5 + 2;
        return {x, meter.top() + meter.height() - (h + 1) * (i + 1) + h / 2};
    }
};

// Segment marks lie 70 / 24, about 2.92 dB, apart starting at -60, which gives -22.08 for index 13
// and -19.17 for 14. At -3 dB, index 19 (-4.58) is lit and 20 (-1.67) is not. Different left and
// right levels also show up swapped channels.
TEST_F(PanelFixture, RendersMetersReadOutAndLamps)
{
    bindings.setVolumeLevel(-6.5f);
    bindings.setLeftPeakDB(-20);
    bindings.setRightPeakDB(-3);
    bindings.setRightClipping(true);
    bindings.setRightClipCount(2);
    bindings.setLufsIntegrated(-14);
    auto panel = makePanel();
    const QImage image = t::render(*panel, {70, 420});
    const DozPanelLayout& l = panel->currentLayout();

    EXPECT_TRUE(t::near(t::pixel(image, {1, 1}), audioSliderBG(), 1));
    EXPECT_TRUE(t::near(t::pixel(image, l.readoutBox.topLeft() + QPointF(2, 2)), Qt::black, 1));
    // Text is antialiased, so the test counts pixels close to the colour inside the box instead of
    // sampling one point.
    EXPECT_GT(t::countNear(image, l.readoutBox.toRect(), SystemColors::green(), 40), 8);
    EXPECT_EQ(t::countNear(image, l.readoutBox.toRect(), SystemColors::orange(), 40), 0);

    const QColor green = QColor::fromRgbF(0, 0.8f, 0.2f);
    const QColor yellow = QColor::fromRgbF(0.9f, 0.8f, 0);
    // Left at -20 dB: segments up to -22.08 (index 13) lit, 14 not.
    EXPECT_TRUE(t::near(t::pixel(image, segmentCentre(l, 0, 5)), green, 3));
    EXPECT_TRUE(t::near(t::pixel(image, segmentCentre(l, 0, 13)), green, 3));
    EXPECT_TRUE(t::near(t::pixel(image, segmentCentre(l, 0, 14)), t::composite(QColor::fromRgbF(0, 0.8f, 0.2f, 0.15f), Qt::black), 8));
    // Right at -3 dB: yellow segments 18, 19 lit, orange 20 not; the clip cap on top.
    EXPECT_TRUE(t::near(t::pixel(image, segmentCentre(l, 1, 19)), yellow, 3));
    EXPECT_FALSE(t::near(t::pixel(image, segmentCentre(l, 1, 20)), QColor::fromRgbF(1, 0.5f, 0), 30));
    EXPECT_TRUE(t::near(t::pixel(image, segmentCentre(l, 1, 23)), SystemColors::red(), 3));
    // The stereo clip lamp is lit.
    ASSERT_TRUE(l.clipIndicator);
    EXPECT_TRUE(t::near(t::pixel(image, l.clipIndicator->topLeft() + QPointF(3, 7)), SystemColors::red(), 2));

    // Muting turns the number orange.
    bindings.setIsMuted(true);
    // The same panel is drawn again without being told of the change; it has to pick up the mute
    // state from the bindings it points to.
    const QImage muted = t::render(*panel, {70, 420});
    EXPECT_GT(t::countNear(muted, l.readoutBox.toRect(), SystemColors::orange(), 40), 8);
    EXPECT_EQ(t::countNear(muted, l.readoutBox.toRect(), SystemColors::green(), 40), 0);
    EXPECT_TRUE(panel->muteButton()->buttonState());
}

TEST_F(PanelFixture, RmsMarkersOnlyInVuMode)
{
    bindings.setLeftPeakDB(-40);
    bindings.setLeftRmsDB(-10.42f); // segment 17
    const QColor marker = t::composite(QColor::fromRgbF(0, 0.8f, 0.2f, 0.5f), Qt::black);
    const QColor unlit = t::composite(QColor::fromRgbF(0, 0.8f, 0.2f, 0.15f), Qt::black);
    auto vu = makePanel(MeterMode::vu);
    const QImage vuImage = t::render(*vu, {70, 420});
    EXPECT_TRUE(t::near(t::pixel(vuImage, segmentCentre(vu->currentLayout(), 0, 17)), marker, 8));
    auto peak = makePanel(MeterMode::peak);
    const QImage peakImage = t::render(*peak, {70, 420});
    EXPECT_TRUE(t::near(t::pixel(peakImage, segmentCentre(peak->currentLayout(), 0, 17)), unlit, 8));
    // Bars follow the peak levels in both modes.
    EXPECT_TRUE(t::near(t::pixel(vuImage, segmentCentre(vu->currentLayout(), 0, 6)), QColor::fromRgbF(0, 0.8f, 0.2f), 3));
}

TEST_F(PanelFixture, TapsResetAndControlsWriteTheBindings)
{
    auto panel = makePanel();
    // The panel has to be given its size first, so that the layout copied next matches the
    // positions that are clicked.
    t::render(*panel, {70, 420});
    const DozPanelLayout l = panel->currentLayout();
    t::click(*panel, l.meterBackground.center());
    EXPECT_EQ(peakResets, 1);
    t::click(*panel, l.meterBackground.center());
    EXPECT_EQ(peakResets, 2);
    t::click(*panel, {2, 2}); // outside the meter
    EXPECT_EQ(peakResets, 2);
    t::click(panel->clipIndicator()->indicator(), {19, 7});
    EXPECT_EQ(clipResets, 1);

    // The fader writes the volume; a tap on its scale column writes 0 dB.
    t::drag(*panel->fader(), {6, 100}, {6, 140});
    // The 40 px downward drag has to lower the volume, but the exact dB value for that travel is
    // left open.
    EXPECT_LT(bindings.volumeLevel(), -1);
    t::click(*panel->fader(), {20, 150});
    EXPECT_EQ(bindings.volumeLevel(), 0.0f);
    // The mute button flips the bound flag once per tap.
    t::click(*panel->muteButton(), {9, 9});
    EXPECT_TRUE(bindings.isMuted());
    t::click(*panel->muteButton(), {9, 9});
    EXPECT_FALSE(bindings.isMuted());
    // The owner moving the volume moves the knob.
    bindings.setVolumeLevel(-60);
    // Position 1 is the lower end of the fader's travel, so the normalized position grows
    // downwards while the volume falls.
    EXPECT_DOUBLE_EQ(panel->fader()->model().normalizedPosition(), 1);
}

// Calling an empty std::function throws std::bad_function_call, so the panel has to test its
// callbacks before using them. Hidden parts are null pointers rather than invisible widgets, and
// code using these accessors must check for that.
TEST_F(PanelFixture, AbsentCallbacksMakeTapsDoNothingAndHiddenPartsAreAbsent)
{
    auto panel = makePanel(MeterMode::peak, false);
    t::render(*panel, {70, 420});
    t::click(*panel, panel->currentLayout().meterBackground.center());
    t::click(panel->clipIndicator()->indicator(), {19, 7});
    EXPECT_EQ(peakResets + clipResets, 0);

    QVRDozAudioInterface bare(&bindings, MeterMode::peak, MeterScale::k14, MeterColors::kSystem(), -23, false, false,
                              false);
    EXPECT_EQ(bare.clipIndicator(), nullptr);
    EXPECT_EQ(bare.correlationMeter(), nullptr);
    EXPECT_EQ(bare.lufsDisplay(), nullptr);
    EXPECT_NE(bare.muteButton(), nullptr);
    EXPECT_EQ(bare.scale(), MeterScale::k14);
    EXPECT_FLOAT_EQ(bare.targetLUFS(), -23);
}

// Setting an equal value must stay silent, and setReadings emits once for the whole set however
// many fields differ. The running count goes 1, 2, 3 and stays at 3 when the same readings are
// repeated.
TEST(DozBindings, ChangedFiresOncePerRealChange)
{
    QVRDozAudioBindings b;
    QSignalSpy spy(&b, &QVRDozAudioBindings::changed);
    b.setLeftPeakDB(-3);
    b.setLeftPeakDB(-3);
    EXPECT_EQ(spy.count(), 1);
    // NaN differs from itself, so a plain comparison would report a change on each call; the
    // second NaN must count as no change.
    b.setLufsIntegrated(std::nanf(""));
    b.setLufsIntegrated(std::nanf(""));
    EXPECT_EQ(spy.count(), 2);
    MeterReadings r = MeterReadings::empty;
    r.left.peakLevel = -6;
    r.right.clipCount = 4;
    b.setReadings(r);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(b.leftPeakDB(), -6.0f);
    EXPECT_EQ(b.rightClipCount(), 4);
    // A field left untouched in the empty readings carries negative infinity, not a finite floor.
    EXPECT_EQ(b.rightPeakDB(), -inf);
    b.setReadings(r);
    EXPECT_EQ(spy.count(), 3);
}

TEST(SimplePanel, LayoutAndRendering)
{
    // The 5 px less in the meter column (9 instead of 12 and a 2 px gap) fit the narrower panel:
    // fader 28, gap 3 and meter 9 make 40 of its 45 px.
    const auto l = layoutSimplePanel({45, 300});
    EXPECT_EQ(l.readoutBox, QRectF(3, 7, 38, 20));
    EXPECT_EQ(l.muteButton.size(), QSizeF(18, 18));
    EXPECT_EQ(l.fader.width(), 28);
    EXPECT_EQ(l.meterBackground.width(), 9);
    EXPECT_EQ(l.meterBackground.left() - l.fader.right(), 3);
    EXPECT_EQ(l.fader.bottom(), 293);

    QVRAudioBindings bindings;
    bindings.setVolumeLevel(-60);
    bindings.setIsMuted(true);
    // Unequal percentages let one image check both bars: the sample near x + 1.5 belongs to the
    // left one and the sample near x + 5.5 to the right one.
    bindings.setLeftRightVolumePercents({50, 100});
    QVRAudioInterface panel(&bindings);
    const QImage image = t::render(panel, {45, 300});
    const auto& layout = panel.currentLayout();
    // The read-out stays green when muted; the mute caption turns orange.
    EXPECT_GT(t::countNear(image, layout.readoutBox.toRect(), SystemColors::green(), 60), 3);
    EXPECT_EQ(t::countNear(image, layout.readoutBox.toRect(), SystemColors::orange(), 60), 0);
    EXPECT_GT(t::countNear(image, layout.muteButton.toRect(), SystemColors::orange(), 40), 3);
    // 100 percent lights the right bar up to its top (red band); 50 percent only green.
    const QRectF meter = layout.levelMeter;
    EXPECT_TRUE(t::near(t::pixel(image, {meter.left() + 5.5, meter.top() + 3}), SystemColors::red(), 2));
    EXPECT_TRUE(t::near(t::pixel(image, {meter.left() + 1.5, meter.bottom() - 3}), SystemColors::green(), 2));
    EXPECT_TRUE(t::near(t::pixel(image, {meter.left() + 1.5, meter.top() + 3}), Qt::black, 2));
    // -60 dB puts the knob at the bottom; a tap on the scale column sets 0 dB.
    EXPECT_DOUBLE_EQ(panel.fader()->model().normalizedPosition(), 1);
    t::click(*panel.fader(), {20, 100});
    EXPECT_EQ(bindings.volumeLevel(), 0.0f);
    // The tap moved the volume from -60 to 0, so the read-out must be drawn differently; comparing
    // the cropped images avoids depending on the font.
    const QImage after = t::render(panel, {45, 300});
    EXPECT_NE(after.copy(layout.readoutBox.toRect()), image.copy(layout.readoutBox.toRect()));
}

} // namespace
