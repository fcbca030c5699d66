#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRAudioMeter/Color_Extension.h"
#include "QVRAudioMeter/Components/QVRVerticalSlider.h"

namespace {

using namespace QVRAudioMeter;
using Model = QVRVerticalSliderModel;
namespace t = platform::ui::testing;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(FaderLaw, DecibelsToTravel)
{
    const struct {
        float db;
        double travel;
    } cases[] = {{20, 0},      {10, 0},        {6, 0.1},       {0, 0.25},       {-6, 0.4},     {-10, 0.5},
                 {-20, 0.7236}, {-30, 0.8162}, {-40, 0.8873}, {-60, 1},         {-100, 1},     {nan, 1}};
    for (const auto& c : cases)
        EXPECT_NEAR(Model::dbToNormalized(c.db), c.travel, 1e-4) << c.db;
}

TEST(FaderLaw, TravelToDecibels)
{
    const struct {
        double travel;
        float db;
    } cases[] = {{0, 10},   {0.1, 6},   {0.25, 0},  {0.5, -10}, {0.6, -12}, {0.75, -22.5},
                 {0.9, -42}, {1, -60},  {-0.5, 10}, {1.5, -60}, {std::nan(""), 10}};
    for (const auto& c : cases)
        EXPECT_NEAR(Model::normalizedToValue(c.travel), c.db, 1e-4) << c.travel;
    // Round trip through the law.
    for (float db = -60; db <= 10; db += 0.5f)
        EXPECT_NEAR(Model::normalizedToValue(Model::dbToNormalized(db)), db, 1e-3) << db;
}

TEST(FaderModel, KnobFollowsTheBoundValueOnTheTrack)
{
    Model m;
    m.appear(0, 200); // track 158 points from y 21
    EXPECT_DOUBLE_EQ(m.trackHeight(), 158);
    EXPECT_DOUBLE_EQ(m.normalizedPosition(), 0.25);
    // The knob's centre line (20–22 below its top) straddles the track point.
    EXPECT_DOUBLE_EQ(m.knobTop() + 21, 21 + 158 * 0.25);
    EXPECT_DOUBLE_EQ(m.dbToY(10, 158), 21);
    EXPECT_DOUBLE_EQ(m.dbToY(-10, 158), 21 + 79);
    EXPECT_DOUBLE_EQ(m.dbToY(-60, 158), 179);
    const struct {
        float value;
        double position;
    } cases[] = {{-10, 0.5}, {-60, 1}, {10, 0}, {-100, 1}, {20, 0}};
    for (const auto& c : cases) {
        m.externalValueChanged(c.value);
        EXPECT_DOUBLE_EQ(m.normalizedPosition(), c.position) << c.value;
    }
}

TEST(FaderModel, ExternalChangesBelowAThousandthAndNotANumberAreIgnored)
{
    Model m;
    m.appear(-6, 200);
    const double start = m.normalizedPosition();
    m.externalValueChanged(-6.0005f);
    EXPECT_DOUBLE_EQ(m.normalizedPosition(), start);
    m.externalValueChanged(nan);
    EXPECT_DOUBLE_EQ(m.normalizedPosition(), start);
    EXPECT_EQ(m.lastExternalValue(), -6.0f);
    // Not a number when shown: the knob sits at the bottom.
    Model fresh;
    fresh.appear(nan, 200);
    EXPECT_DOUBLE_EQ(fresh.normalizedPosition(), 1);
}

TEST(FaderModel, DragsMoveRelativeToTheirStartAndPinAtTheEnds)
{
    Model m;
    m.appear(0, 200);
    auto v = m.dragChanged(100, 100);
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR(*v, 0, 1e-5);
    EXPECT_TRUE(m.isDragging());
    EXPECT_DOUBLE_EQ(m.frozenHeight(), 200);
    v = m.dragChanged(100, 139.5);
    ASSERT_TRUE(v.has_value());
    EXPECT_NEAR(m.normalizedPosition(), 0.5, 1e-12);
    EXPECT_NEAR(*v, -10, 1e-4);
    // While dragging, outside changes of value and height are ignored.
    m.externalValueChanged(5);
    m.heightChanged(400);
    EXPECT_NEAR(m.normalizedPosition(), 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(m.stableHeight(), 200);
    EXPECT_DOUBLE_EQ(m.trackHeight(), 158);
    v = m.dragChanged(100, 1000);
    EXPECT_EQ(*v, -60.0f);
    v = m.dragChanged(100, -1000);
    EXPECT_EQ(*v, 10.0f);
    m.dragEnded();
    EXPECT_FALSE(m.isDragging());
    EXPECT_DOUBLE_EQ(m.frozenHeight(), 0);
    EXPECT_EQ(m.lastExternalValue(), 10.0f); // its own write does not come back as a move
}

TEST(FaderModel, NoHeightYetOrTooShortMeansNoDrags)
{
    Model unmeasured;
    EXPECT_DOUBLE_EQ(unmeasured.effectiveHeight(), 200);
    EXPECT_FALSE(unmeasured.dragChanged(0, 50).has_value());
    unmeasured.dragEnded();

    Model shortFader;
    shortFader.appear(0, 42);
    EXPECT_DOUBLE_EQ(shortFader.trackHeight(), 0);
    EXPECT_FALSE(shortFader.dragChanged(0, 50).has_value());
    shortFader.dragEnded();
    EXPECT_EQ(shortFader.tap(20), 0.0f); // the scale column still sets 0 dB
}

// The fader's three labels hang below their ticks a quarter of the travel
// apart; where that is less than a label, only "0" is left.
TEST(FaderModel, ScaleLabelsKeepClearOfEachOther)
{
    using Labels = std::vector<Model::ScaleLabel>;
    const Labels all = {{10, "10"}, {0, "0"}, {-10, "-10"}};
    EXPECT_EQ(Model::scaleLabels(158, 10), all);
    EXPECT_EQ(Model::scaleLabels(44, 10), all);
    EXPECT_EQ(Model::scaleLabels(43.9, 10), (Labels{{0, "0"}}));
    EXPECT_EQ(Model::scaleLabels(10, 10), (Labels{{0, "0"}}));
}

TEST(FaderModel, TapsOnTheScaleColumnSetZero)
{
    Model m;
    m.appear(-30, 200);
    EXPECT_FALSE(m.tap(13).has_value());
    EXPECT_FALSE(m.tap(2).has_value());
    const auto v = m.tap(13.5);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, 0.0f);
    EXPECT_DOUBLE_EQ(m.normalizedPosition(), 0.25);
    EXPECT_EQ(m.lastExternalValue(), 0.0f);
}

TEST(FaderModel, HeightIsAdoptedWithHysteresis)
{
    Model m;
    m.appear(0, 200);
    m.heightChanged(210);
    EXPECT_DOUBLE_EQ(m.stableHeight(), 200);
    m.heightChanged(190);
    EXPECT_DOUBLE_EQ(m.stableHeight(), 200);
    m.heightChanged(210.5);
    EXPECT_DOUBLE_EQ(m.stableHeight(), 210.5);
}

TEST(FaderWidget, PointerDragsAndTapsWriteTheValue)
{
    QVRVerticalSlider fader(0);
    float written = 1234;
    int writes = 0;
    QObject::connect(&fader, &QVRVerticalSlider::valueChanged, [&](float v) {
        written = v;
        ++writes;
    });
    t::render(fader, {28, 200});
    t::drag(fader, {20, 60}, {20, 99.5}); // also from the scale column
    EXPECT_NEAR(written, -10, 1e-4);
    EXPECT_NEAR(fader.value(), -10, 1e-4);
    EXPECT_FALSE(fader.model().isDragging());
    t::click(fader, {6, 100}); // on the fader column: nothing
    EXPECT_NEAR(written, -10, 1e-4);
    const int before = writes;
    t::click(fader, {20, 100}); // on the scale column: 0 dB
    EXPECT_EQ(written, 0.0f);
    EXPECT_EQ(writes, before + 1);
    // A value set by the owner moves the knob without a write back.
    fader.setValue(-60);
    EXPECT_DOUBLE_EQ(fader.model().normalizedPosition(), 1);
    EXPECT_EQ(writes, before + 1);
}

TEST(FaderWidget, RendersTrackKnobAndTicks)
{
    QVRVerticalSlider fader(0);
    const QImage image = t::render(fader, {28, 200});
    // Knob centred on the 0 dB point (y 60.5): wide bands above and below the centre line.
    EXPECT_TRUE(t::near(t::pixel(image, {6, 49}), audioSliderKnobColor2(), 2));
    EXPECT_TRUE(t::near(t::pixel(image, {6, 41}), audioSliderKnobColor1(), 2));
    EXPECT_TRUE(t::near(t::pixel(image, {6, 78}), audioSliderKnobColor3(), 2));
    // The black track below the knob; nothing at the sides of the track.
    EXPECT_TRUE(t::near(t::pixel(image, {6, 150}), Qt::black, 2));
    EXPECT_EQ(t::pixel(image, {2, 150}).alpha(), 0);
    // White ticks across the scale column at +10 (y 21) and -60 (y 179).
    EXPECT_TRUE(t::near(t::pixel(image, {24, 21}), Qt::white, 2));
    EXPECT_TRUE(t::near(t::pixel(image, {24, 179}), Qt::white, 2));
    // Too short: nothing at all.
    QVRVerticalSlider tiny(0);
    const QImage blank = t::render(tiny, {28, 42});
    EXPECT_EQ(t::countPixels(blank, blank.rect(), [](const QColor& c) { return c.alpha() > 0; }), 0);
}

} // namespace
