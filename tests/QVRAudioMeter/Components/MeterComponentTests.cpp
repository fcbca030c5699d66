#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

#include <QPaintEvent>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRAudioMeter/Components/QVRAudioMeter.h"
#include "QVRAudioMeter/Components/QVRClipIndicator.h"
#include "QVRAudioMeter/Components/QVRCorrelationMeter.h"
#include "QVRAudioMeter/Components/QVRLUFSDisplay.h"
#include "QVRAudioMeter/Components/QVRMeterScale.h"
#include "QVRAudioMeter/Components/QVRMuteButton.h"
#include "QVRAudioMeter/Components/QVRSegmentMeter.h"
#include "QVRAudioMeter/QVRDozAudioBindings.h"
#include "QVRAudioMeter/QVRDozAudioInterface.h"

namespace {

using namespace QVRAudioMeter;
using platform::ui::SystemColors;
namespace t = platform::ui::testing;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

QColor zone(MeterColors::MeterColor c)
{
    const auto rgb = c.rgb();
    return QColor::fromRgbF(static_cast<float>(rgb.r), static_cast<float>(rgb.g), static_cast<float>(rgb.b));
}

// Records the areas a shown widget repaints.
class PaintRecorder final : public QObject {
public:
    explicit PaintRecorder(QWidget& widget)
        : widget_(widget)
    {
        widget.installEventFilter(this);
    }
    // Shows the widget at `size` and waits until its first painting is done.
    bool show(QSize size)
    {
        widget_.resize(size);
        widget_.show();
        const bool shown = t::processEventsUntil([this] { return !areas.isEmpty(); }, 5000);
        t::processQueuedEvents();
        areas = QRegion();
        return shown;
    }
    // The area repainted next (waits for it); empty when none came.
    QRegion next()
    {
        t::processEventsUntil([this] { return !areas.isEmpty(); }, 2000);
        t::processQueuedEvents();
        return std::exchange(areas, QRegion());
    }
    QRegion areas;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object == &widget_ && event->type() == QEvent::Paint)
            areas += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

private:
    QWidget& widget_;
};

// ---- Segment meters ----

const SegmentMeterConfig playerConfig{24, 4, 1, MeterScale::extended, MeterColors::ebu()};

TEST(SegmentMeter, PlayerSegmentTableOnExtendedWithEbuColours)
{
    EXPECT_NEAR(dbPerSegment(playerConfig), 70.0 / 24, 1e-5);
    const struct {
        int index;
        float db;
        MeterColors::MeterColor color;
    } rows[] = {{0, -60.0f, MeterColors::MeterColor::green},    {1, -57.08f, MeterColors::MeterColor::green},
                {17, -10.42f, MeterColors::MeterColor::green},  {18, -7.5f, MeterColors::MeterColor::yellow},
                {19, -4.58f, MeterColors::MeterColor::yellow},  {20, -1.67f, MeterColors::MeterColor::orange},
                {21, 1.25f, MeterColors::MeterColor::red},      {22, 4.17f, MeterColors::MeterColor::red},
                {23, 7.08f, MeterColors::MeterColor::red}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_NEAR(dbForSegment(playerConfig, row.index), row.db, 0.01);
        EXPECT_EQ(colorForDB(playerConfig.colors, dbForSegment(playerConfig, row.index)), zone(row.color));
    }
    // Colours by position only: segments 0–17 green, 18–19 yellow, 20 orange, 21–23 red.
    const auto drawing = layoutSegmentMeter(playerConfig, {}, 240);
    for (int i = 0; i < 24; ++i) {
        const auto expected = i <= 17 ? MeterColors::MeterColor::green
                              : i <= 19 ? MeterColors::MeterColor::yellow
                              : i == 20 ? MeterColors::MeterColor::orange
                                        : MeterColors::MeterColor::red;
        QColor unlit = zone(expected);
        unlit.setAlphaF(0.15f);
        EXPECT_EQ(drawing.segments[static_cast<std::size_t>(i)].color, unlit) << i;
    }
    // An empty zone list gives green.
    EXPECT_EQ(colorForDB(MeterColors{}, 5), zone(MeterColors::MeterColor::green));
}

int litCount(const SegmentMeterDrawing& d)
{
    int n = 0;
    for (const auto& s : d.segments)
        n += s.look == SegmentLook::lit ? 1 : 0;
    return n;
}

TEST(SegmentMeter, LevelsLightSegmentsFromTheBottom)
{
    const float step = dbPerSegment(playerConfig);
    const struct {
        float level;
        int lit;
    } cases[] = {{-inf, 0}, {nan, 0}, {inf, 0}, {-61, 0}, {-60, 1}, {-57.0f, 2}, {10 - step + 1e-5f, 24}, {10, 24}, {30, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(litCount(layoutSegmentMeter(playerConfig, {c.level, -inf, std::nullopt, false}, 240)), c.lit);
    }
    // The top segment's own value lights it (in single precision that value lies a few
    // millionths of a dB above maxDB − dbPerSegment).
    EXPECT_EQ(litCount(layoutSegmentMeter(playerConfig, {dbForSegment(playerConfig, 23), -inf, std::nullopt, false}, 240)),
              24);
    // The lit ones are the lowest ones.
    const auto d = layoutSegmentMeter(playerConfig, {-30, -inf, std::nullopt, false}, 240);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(d.segments[static_cast<std::size_t>(i)].look == SegmentLook::lit, dbForSegment(playerConfig, i) <= -30);
}

TEST(SegmentMeter, HoldRmsAndClipMarkers)
{
    const float step = dbPerSegment(playerConfig);
    // A hold within half a segment turns that segment white, even when lit.
    auto d = layoutSegmentMeter(playerConfig, {0, dbForSegment(playerConfig, 10) + step * 0.4f, std::nullopt, false}, 240);
    EXPECT_EQ(d.segments[10].look, SegmentLook::hold);
    EXPECT_EQ(d.segments[10].color, QColor(Qt::white));
    EXPECT_EQ(litCount(d), 20);
    // RMS marks an unlit segment at half opacity; on a lit segment it changes nothing.
    d = layoutSegmentMeter(playerConfig, {-30, -inf, dbForSegment(playerConfig, 20), false}, 240);
    EXPECT_EQ(d.segments[20].look, SegmentLook::rms);
    EXPECT_NEAR(d.segments[20].color.alphaF(), 0.5, 0.01);
    d = layoutSegmentMeter(playerConfig, {0, -inf, -30.0f, false}, 240);
    for (const auto& s : d.segments)
        EXPECT_NE(s.look, SegmentLook::rms);
    for (const std::optional<float> rms : {std::optional<float>{}, std::optional<float>{inf}, std::optional<float>{-inf}}) {
        d = layoutSegmentMeter(playerConfig, {-100, -inf, rms, false}, 240);
        for (const auto& s : d.segments)
            EXPECT_EQ(s.look, SegmentLook::unlit);
    }
    // Clip cap: one segment's height at the top.
    d = layoutSegmentMeter(playerConfig, {-100, -inf, std::nullopt, true}, 239);
    ASSERT_TRUE(d.clipCap.has_value());
    EXPECT_EQ(*d.clipCap, QRectF(0, 0, 4, (239 - 23.0) / 24));
    EXPECT_FALSE(layoutSegmentMeter(playerConfig, {}, 239).clipCap.has_value());
}

// A new level repaints the segments that change colour and the clip cap
// when it comes or goes; the same look repaints nothing.
TEST(SegmentMeter, NewValuesRepaintOnlyTheSegmentsThatChange)
{
    // 239 points: segment i at y = 229 − 10 i, 9 high.
    const auto segments = [](int low, int high) { return QRectF(0, 229 - 10 * high, 4, 10 * (high - low) + 9); };
    const float hold16 = dbForSegment(playerConfig, 16);
    const float hold18 = dbForSegment(playerConfig, 18);
    const struct {
        const char* what;
        SegmentMeterValues before, after;
        QRectF changed;
    } cases[] = {
        {"the same", {-30, hold16, std::nullopt, false}, {-30, hold16, std::nullopt, false}, QRectF()},
        {"not a number twice", {nan, nan, std::nullopt, false}, {nan, nan, std::nullopt, false}, QRectF()},
        {"a move inside one segment", {-30, -inf, std::nullopt, false}, {-29.5f, -inf, std::nullopt, false}, QRectF()},
        {"rising by three segments", {-30, -inf, std::nullopt, false}, {-20, -inf, std::nullopt, false},
         segments(11, 13)},
        {"falling back", {-20, -inf, std::nullopt, false}, {-30, -inf, std::nullopt, false}, segments(11, 13)},
        {"the hold moving up two", {-100, hold16, std::nullopt, false}, {-100, hold18, std::nullopt, false},
         segments(16, 18)},
        {"clipping starts", {-30, -inf, std::nullopt, false}, {-30, -inf, std::nullopt, true},
         QRectF(0, 0, 4, (239 - 23.0) / 24)},
        {"silence to full scale", {-inf, -inf, std::nullopt, false}, {10, -inf, std::nullopt, false},
         segments(0, 23)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(segmentMeterChangedRect(playerConfig, c.before, c.after, 239), c.changed);
    }

    // The widget asks for exactly those pixels (its column centred in 8).
    QVRSegmentMeter meter(playerConfig);
    PaintRecorder painted(meter);
    meter.setValues({-30, -inf, std::nullopt, false});
    ASSERT_TRUE(painted.show({8, 239}));
    meter.setValues({-20, -inf, std::nullopt, false});
    EXPECT_EQ(painted.next(), QRegion(segments(11, 13).translated(2, 0).toAlignedRect()));
    // The same segments lit adds nothing to what the clip cap then repaints.
    meter.setValues({-20.5f, -inf, std::nullopt, false});
    meter.setValues({-20.5f, -inf, std::nullopt, true});
    EXPECT_EQ(painted.next(), QRegion(QRectF(2, 0, 4, (239 - 23.0) / 24).toAlignedRect()));
}

TEST(SegmentMeter, GeometryOfSegmentsAndStereoColumns)
{
    const auto d = layoutSegmentMeter(playerConfig, {}, 239); // h = (239 − 23) / 24 = 9
    EXPECT_EQ(d.segments[0].rect, QRectF(0, 239 - 10, 4, 9));
    EXPECT_EQ(d.segments[23].rect, QRectF(0, 239 - 240, 4, 9));
    const SegmentMeterConfig one{0, 4, 1, MeterScale::k14, MeterColors::ebu()};
    EXPECT_EQ(layoutSegmentMeter(one, {}, 50).segments.size(), 1u); // at least one segment
    const auto [l, r] = QVRStereoSegmentMeter::columnRects(playerConfig, 1, {9, 100});
    EXPECT_EQ(l, QRectF(0, 0, 4, 100));
    EXPECT_EQ(r, QRectF(5, 0, 4, 100));
    EXPECT_EQ(r.left() - l.right(), 1);
}

TEST(SegmentMeter, RendersLitHoldUnlitAndClipPixels)
{
    // 24 segments of 9 points with 1-point gaps in a 239-point column.
    QVRSegmentMeter meter(playerConfig);
    meter.setValues({-30, dbForSegment(playerConfig, 16), std::nullopt, true});
    const QImage image = t::render(meter, {4, 239});
    const auto centreOf = [](int i) { return QPointF(2, 239 - 10.0 * (i + 1) + 4.5); };
    // Lit green segments below -30 dB, the white hold at 16, dim unlit above, red cap on top.
    EXPECT_TRUE(t::near(t::pixel(image, centreOf(0)), zone(MeterColors::MeterColor::green), 2));
    EXPECT_TRUE(t::near(t::pixel(image, centreOf(10)), zone(MeterColors::MeterColor::green), 2));
    EXPECT_TRUE(t::near(t::pixel(image, centreOf(16)), Qt::white, 2));
    QColor dimGreen = zone(MeterColors::MeterColor::green);
    dimGreen.setAlphaF(0.15f);
    EXPECT_TRUE(t::near(t::pixel(image, centreOf(14)), dimGreen, 8));
    QColor dimOrange = zone(MeterColors::MeterColor::orange);
    dimOrange.setAlphaF(0.15f);
    EXPECT_TRUE(t::near(t::pixel(image, centreOf(20)), dimOrange, 8));
    EXPECT_TRUE(t::near(t::pixel(image, centreOf(23)), SystemColors::red(), 2));
    // The gaps stay empty.
    EXPECT_EQ(t::pixel(image, {2, 239 - 10.0 * 5 - 0.5}).alpha(), 0);

    // Without clipping the top segment is a dim red.
    meter.setValues({-30, dbForSegment(playerConfig, 16), std::nullopt, false});
    const QImage noClip = t::render(meter, {4, 239});
    QColor dimRed = zone(MeterColors::MeterColor::red);
    dimRed.setAlphaF(0.15f);
    EXPECT_TRUE(t::near(t::pixel(noClip, centreOf(23)), dimRed, 8));
}

// ---- Scales ----

TEST(MeterScale, FormatsWholeDecibels)
{
    const struct {
        float v;
        const char* text;
    } cases[] = {{10, "+10"}, {9, "+9"}, {0, "0"}, {-18, "-18"}, {-60, "-60"}, {0.5f, "+0"}, {-0.5f, "0"}, {12, "+12"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatDB(c.v), QString::fromLatin1(c.text)) << c.v;
}

// The segment meter's own scale: the densest set of levels whose labels keep
// clear of each other, placed where the meter shows each level.
TEST(MeterScale, SegmentScaleThinsItsLabelsToTheHeight)
{
    const double label = 10;
    const struct {
        double height;
        std::vector<float> levels;
    } cases[] = {
        {400, {0, -6, -12, -18, -24, -36, -48, -60}},
        {140, {0, -12, -24, -36, -48, -60}},
        {60, {0, -24, -48}},
        {30, {0, -60}},
        {14, {0}},
        {9, {}},
    };
    for (const auto& c : cases) {
        std::vector<float> levels;
        const auto marks = segmentScaleMarks(MeterScale::extended, c.height, 2, label);
        for (const auto& mark : marks)
            levels.push_back(mark.db);
        EXPECT_EQ(levels, c.levels) << c.height;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            // Inside the column, never closer than a label and the gap.
            EXPECT_GE(marks[i].labelCentreY, label / 2) << c.height;
            EXPECT_LE(marks[i].labelCentreY, c.height - label / 2) << c.height;
            if (i > 0)
                EXPECT_GE(marks[i].labelCentreY - marks[i - 1].labelCentreY, label + 3) << c.height;
        }
    }
    // Levels sit where the meter, 2 points inside the column, shows them:
    // 0 dB one seventh down the extended scale, -60 at the meter's bottom.
    const auto marks = segmentScaleMarks(MeterScale::extended, 144, 2, label);
    ASSERT_EQ(marks.front().db, 0.0f);
    EXPECT_NEAR(marks.front().levelY, 2 + 140.0 / 7, 1e-4);
    EXPECT_DOUBLE_EQ(marks.front().labelCentreY, marks.front().levelY);
    EXPECT_DOUBLE_EQ(marks.back().levelY, 142);
    EXPECT_DOUBLE_EQ(marks.back().labelCentreY, 144 - label / 2); // moved inside, not cut
    // A scale that ends above -60 labels only its own levels.
    std::vector<float> k14;
    for (const auto& mark : segmentScaleMarks(MeterScale::k14, 400, 2, label))
        k14.push_back(mark.db);
    EXPECT_EQ(k14, (std::vector<float>{0, -6, -12}));
}

// At any height the player gives the panel (from 142 points, the top row
// left beside the tallest waveform strip in the smallest window) no two of
// its labels run into each other and none is cut off.
TEST(MeterScale, PanelLabelsNeverOverlap)
{
    QVRDozAudioBindings bindings;
    QVRDozAudioInterface panel(&bindings, MeterMode::peak, MeterScale::extended, MeterColors::ebu(), -14, true, true,
                               true);
    for (int height = 142; height <= 1100; height += 13) {
        t::render(panel, {70, height});
        const auto texts = t::shownTexts(panel);
        for (const auto& [a, b] : t::overlappingTexts(texts))
            ADD_FAILURE() << height << ": " << a.text.toStdString() << " at " << a.rect.y() << " runs into "
                          << b.text.toStdString() << " at " << b.rect.x() << "," << b.rect.y();
        for (const auto& text : texts)
            EXPECT_FALSE(text.isCutOff) << height << ": " << text.text.toStdString();
    }
}

TEST(MeterScale, CompactLabelsPerScale)
{
    const struct {
        MeterScale scale;
        QStringList texts;
    } cases[] = {{MeterScale::ebu, {"+9", "0", "-18"}},       {MeterScale::bbc, {"+12", "0", "-12"}},
                 {MeterScale::nordic, {"+9", "0", "-42"}},    {MeterScale::k20, {"0", "-20"}},
                 {MeterScale::k14, {"0", "-14"}},             {MeterScale::k12, {"0", "-12"}},
                 {MeterScale::extended, {"+10", "0", "-60"}}};
    for (const auto& c : cases) {
        QStringList texts;
        for (const auto& label : compactScaleLabels(c.scale, 140, 8))
            texts << label.text;
        EXPECT_EQ(texts, c.texts) << c.scale.rawValue();
    }
    // The "0" lies where 0 dB lies: offset (10/70 − 0.5) × H from the middle.
    EXPECT_NEAR(yOffsetForDB(MeterScale::extended, 0, 140), (10.0 / 70 - 0.5) * 140, 1e-4);
    const auto labels = compactScaleLabels(MeterScale::extended, 140, 8);
    EXPECT_DOUBLE_EQ(labels[0].centreY, 4);
    EXPECT_NEAR(labels[1].centreY, 20, 1e-4);
    EXPECT_DOUBLE_EQ(labels[2].centreY, 136);
}

TEST(MeterScale, FullScaleMarksAndPositions)
{
    const auto marks = scaleMarks(MeterScale::ebu, 6, 3);
    const std::vector<ScaleMark> expected{{9, true},   {6, true},   {3, false},   {0, true},    {-3, false},
                                          {-6, true},  {-9, false}, {-12, true},  {-15, false}, {-18, true}};
    EXPECT_EQ(marks, expected);
    EXPECT_TRUE(scaleMarks(MeterScale::ebu, 6, 0).empty());
    EXPECT_TRUE(scaleMarks(MeterScale::ebu, 6, -1).empty());
    EXPECT_TRUE(scaleMarks(MeterScale::ebu, 6, nan).empty());
    EXPECT_LE(scaleMarks(MeterScale::extended, 6, 1e-9f).size(), 10000u); // never endless
    EXPECT_DOUBLE_EQ(yPositionForDB(MeterScale::extended, 10, 140), 0);
    EXPECT_DOUBLE_EQ(yPositionForDB(MeterScale::extended, -60, 140), 140);
    EXPECT_NEAR(yPositionForDB(MeterScale::extended, 0, 140), 20, 1e-4);
}

// ---- Clip indicators ----

TEST(ClipIndicator, ColoursAndCountText)
{
    const QColor red = SystemColors::red();
    const QColor dimRed = SystemColors::withOpacity(red, 0.3);
    const QColor gray = SystemColors::gray();
    const struct {
        bool clipping;
        std::int64_t count;
        QColor lamp, caption, countColor;
        const char* text;
    } cases[] = {
        {false, 0, Qt::black, gray, gray, "0"},    {false, 3, dimRed, red, red, "3"},
        {true, 0, red, Qt::white, gray, "0"},      {false, -2, Qt::black, gray, gray, "-2"},
        {false, 999, dimRed, red, red, "999"},     {true, 1000, red, Qt::white, red, "999+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const auto colors = clipIndicatorColors(c.clipping, c.count);
        EXPECT_EQ(colors.lamp, c.lamp);
        EXPECT_EQ(colors.caption, c.caption);
        EXPECT_EQ(colors.count, c.countColor);
        EXPECT_EQ(formatCount(c.count), QString::fromLatin1(c.text));
    }
}

TEST(ClipIndicator, StereoFoldsIntoOneLamp)
{
    auto s = foldStereo(false, true, 3, 4);
    EXPECT_TRUE(s.isClipping);
    EXPECT_EQ(s.clipCount, 7);
    EXPECT_EQ(formatCount(foldStereo(false, false, 600, 500).clipCount), QStringLiteral("999+"));
    EXPECT_EQ(foldStereo(false, false, INT64_MAX, 5).clipCount, INT64_MAX); // no overflow
    QVRStereoClipIndicator stereo(38, true);
    stereo.setState(false, true, 3, 4);
    EXPECT_EQ(stereo.sizeHint(), QSize(38, 26));
    EXPECT_TRUE(stereo.indicator().isClipping());
    EXPECT_EQ(stereo.indicator().clipCount(), 7);
    EXPECT_EQ(QVRClipIndicator(38, 14, false).sizeHint(), QSize(38, 14));
}

TEST(ClipIndicator, TapOnTheLampAsksForAResetOnce)
{
    int resets = 0;
    QVRStereoClipIndicator stereo(38, true);
    stereo.setOnReset([&] { ++resets; });
    stereo.setState(true, false, 5, 0);
    const QImage image = t::render(stereo, {38, 26});
    EXPECT_TRUE(t::near(t::pixel(image, {3, 7}), SystemColors::red(), 2));
    EXPECT_TRUE(t::near(t::pixel(image, {2, 21}), Qt::black, 2)); // count box
    t::click(stereo.indicator(), {19, 7});
    EXPECT_EQ(resets, 1);
    t::click(stereo.indicator(), {19, 21}); // the count box takes no taps
    EXPECT_EQ(resets, 1);
    t::drag(stereo.indicator(), {5, 7}, {30, 7}); // a drag is not a tap
    EXPECT_EQ(resets, 1);
    stereo.setOnReset({});
    t::click(stereo.indicator(), {19, 7}); // absent callback: nothing happens
    EXPECT_EQ(resets, 1);
}

// ---- Correlation meters ----

TEST(CorrelationMeter, ColourAndIndicatorPosition)
{
    const struct {
        float c;
        QColor color;
        double offset;
    } cases[] = {{0, SystemColors::yellow(), 0},      {1, SystemColors::green(), 25},
                 {-1, SystemColors::red(), -25},      {-0.5f, SystemColors::orange(), -12.5},
                 {0.49f, SystemColors::yellow(), 12.25}, {0.5f, SystemColors::green(), 12.5},
                 {-0.51f, SystemColors::red(), -12.75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(correlationIndicatorColor(c.c), c.color);
        EXPECT_NEAR(horizontalIndicatorOffset(c.c, 50), c.offset, 1e-5);
    }
    EXPECT_NEAR(verticalIndicatorOffset(1, 100), -50, 1e-9);
    EXPECT_NEAR(verticalIndicatorOffset(-1, 100), 50, 1e-9);
    const auto zones = correlationZones(50, 6, false);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(zones[static_cast<std::size_t>(i)].rect, QRectF(1 + 12 * i, 1, 12, 4));
    EXPECT_NEAR(zones[0].color.alphaF(), 0.3, 0.01);
    EXPECT_NEAR(zones[3].color.alphaF(), 0.4, 0.01);
    const auto vertical = correlationZones(6, 100, true);
    EXPECT_EQ(vertical[0].rect, QRectF(1, 1 + 73.5, 4, 24.5)); // red at the bottom
    EXPECT_EQ(vertical[3].rect, QRectF(1, 1, 4, 24.5));

    QVRCorrelationMeter bare(50, 6, false);
    EXPECT_EQ(bare.sizeHint(), QSize(50, 6));
    QVRVerticalCorrelationMeter bareVertical(6, 100, false);
    EXPECT_EQ(bareVertical.sizeHint(), QSize(6, 100));
}

TEST(CorrelationMeter, RendersTheIndicatorAtItsValue)
{
    QVRCorrelationMeter meter(50, 6, false);
    meter.setCorrelation(-0.5f);
    const QImage image = t::render(meter, {50, 6});
    EXPECT_TRUE(t::near(t::pixel(image, {12.5, 3}), SystemColors::orange(), 2));
    EXPECT_FALSE(t::near(t::pixel(image, {37.5, 3}), SystemColors::orange(), 30));
}

// A new correlation repaints the indicator's old and new places (with the
// pixel its smoothed edges reach), the labels never.
TEST(CorrelationMeter, ANewValueRepaintsOnlyWhereTheIndicatorWasAndGoes)
{
    const QRectF bar(0, 10, 50, 6);
    const QRectF upright(0, 0, 6, 100);
    const struct {
        float before, after;
        bool vertical;
        QRect changed;
    } cases[] = {
        {1, 1, false, QRect()},
        {0, 0.5f, false, QRect(22, 9, 18, 8)},   // 23.5 … 26.5 and 36 … 39, a pixel more each side
        {0.5f, 0, false, QRect(22, 9, 18, 8)},
        {-1, -0.98f, false, QRect(-3, 9, 6, 8)},
        {nan, 0, false, QRect(-1, 9, 52, 8)},    // nowhere to somewhere: the whole bar
        {0, 1, true, QRect(-1, -3, 8, 56)},      // up the vertical bar: 48.5 … 51.5 to -1.5 … 1.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
        EXPECT_EQ(correlationChangedRect(c.vertical ? upright : bar, c.before, c.after, c.vertical), c.changed);
    }

    QVRCorrelationMeter meter(50, 6, true);
    PaintRecorder painted(meter);
    ASSERT_TRUE(painted.show(meter.sizeHint()));
    meter.setCorrelation(0.5f);
    // At +1 the indicator reaches past the view's edge: what is inside.
    EXPECT_EQ(painted.next(), QRegion(correlationChangedRect(meter.barRect(), 1, 0.5f, false)).intersected(meter.rect()));
}

// ---- Loudness ----

TEST(LoudnessDisplay, FormatsLufsAndLu)
{
    EXPECT_EQ(formatLUFS(-23.04f, 1), QStringLiteral("-23.0"));
    EXPECT_EQ(formatLUFS(-7, 1), QStringLiteral("-7.0"));
    EXPECT_EQ(formatLUFS(-99, 1), QStringLiteral("-99.0"));
    for (float v : {-inf, inf, nan, -99.5f})
        EXPECT_EQ(formatLUFS(v, 1), QStringLiteral("---")) << v;
    EXPECT_EQ(formatLUFS(-14.25f, 2), QStringLiteral("-14.25"));
    EXPECT_EQ(formatLU(0), QStringLiteral("0.0"));
    EXPECT_EQ(formatLU(7.3f), QStringLiteral("7.3"));
    EXPECT_EQ(formatLU(inf), QStringLiteral("inf"));
    EXPECT_EQ(formatLU(-1), QStringLiteral("---"));
    EXPECT_EQ(formatLU(nan), QStringLiteral("---"));
}

TEST(LoudnessDisplay, IntegratedColourAgainstTheTarget)
{
    const struct {
        float v;
        QColor color;
    } cases[] = {{-11.9f, SystemColors::red()},    {-12.0f, SystemColors::orange()}, {-13.9f, SystemColors::orange()},
                 {-14.0f, SystemColors::green()},  {-15.9f, SystemColors::green()},  {-16.0f, SystemColors::yellow()},
                 {-40.0f, SystemColors::yellow()}, {-99.0f, SystemColors::yellow()}, {-inf, SystemColors::gray()},
                 {nan, SystemColors::gray()},      {inf, SystemColors::gray()},      {-99.5f, SystemColors::gray()}};
    for (const auto& c : cases)
        EXPECT_EQ(colorForLUFS(c.v, -14), c.color) << c.v;
    EXPECT_EQ(colorForDifference(2.5f), SystemColors::red());
    EXPECT_EQ(colorForDifference(-2), SystemColors::yellow());
}

TEST(LoudnessDisplay, BarIndicatorPosition)
{
    const struct {
        float v;
        std::optional<double> offset;
    } cases[] = {{-14, 0.0}, {-9, 25.0}, {-4, 50.0}, {0, 50.0}, {-24, -50.0}, {-98.9f, -50.0},
                 {-99, std::nullopt}, {-inf, std::nullopt}, {nan, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        const auto offset = lufsBarIndicatorOffset(c.v, -14, 20, 100);
        ASSERT_EQ(offset.has_value(), c.offset.has_value());
        if (offset) {
            EXPECT_NEAR(*offset, *c.offset, 1e-4);
        }
    }
    // Range 0: at or above the target the right end, below it the left end.
    EXPECT_DOUBLE_EQ(*lufsBarIndicatorOffset(-14, -14, 0, 100), 50);
    EXPECT_DOUBLE_EQ(*lufsBarIndicatorOffset(-10, -14, 0, 100), 50);
    EXPECT_DOUBLE_EQ(*lufsBarIndicatorOffset(-20, -14, 0, 100), -50);
}

TEST(LoudnessDisplay, CompactLayoutShowsOnlyTheIntegratedValue)
{
    QVRLUFSDisplay display(-14, true);
    display.setValues({-11.9f, -20, -20, 3});
    const QSize size = display.sizeHint();
    EXPECT_EQ(size.width(), 36);
    const QImage image = t::render(display, size);
    const QRectF box = display.compactValueBox();
    EXPECT_EQ(box.size(), QSizeF(36, 14));
    // Red digits inside a black box.
    EXPECT_TRUE(t::near(t::pixel(image, box.topLeft() + QPointF(1, 7)), Qt::black, 2));
    EXPECT_GT(t::countNear(image, box.toRect(), SystemColors::red(), 40), 5);
}

// Loudness changes with every reading; the display repaints only when a
// number it shows changes as shown: the compact one its value box.
TEST(LoudnessDisplay, RepaintsOnlyWhenAShownNumberChanges)
{
    using Values = QVRLUFSDisplay::Values;
    const Values start {-23.04f, -20, -20, 3};
    const struct {
        const char* what;
        Values next;
        bool compactChanges, fullChanges;
    } cases[] = {
        {"the same tenths", {-23.01f, -20, -20, 3}, false, false},
        {"short-term and momentary move", {-23.04f, -18, -19, 3}, false, true},
        {"the range moves", {-23.04f, -20, -20, 4}, false, true},
        {"integrated to the next tenth", {-22.94f, -20, -20, 3}, true, true},
        {"integrated gone", {-inf, -20, -20, 3}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QVRLUFSDisplay::readouts(start, -14, true) != QVRLUFSDisplay::readouts(c.next, -14, true),
                  c.compactChanges);
        EXPECT_EQ(QVRLUFSDisplay::readouts(start, -14, false) != QVRLUFSDisplay::readouts(c.next, -14, false),
                  c.fullChanges);
    }
    // The colour counts as well: the same text nearer the target.
    EXPECT_NE(QVRLUFSDisplay::readouts({-16.0f, 0, 0, 0}, -14, true),
              QVRLUFSDisplay::readouts({-16.0f, 0, 0, 0}, -18, true));

    QVRLUFSDisplay display(-14, true);
    PaintRecorder painted(display);
    display.setValues(start);
    ASSERT_TRUE(painted.show(display.sizeHint()));
    // Values that show the same add nothing to what the next tenth repaints.
    display.setValues({-23.01f, -18, -19, 3});
    display.setValues({-22.94f, -18, -19, 3});
    EXPECT_EQ(painted.next(), QRegion(display.compactValueBox().toAlignedRect()));
}

// Where the pixels of one colour's hue lie in an image. Small text is mostly
// edge pixels, blended with the black value box; blending with black keeps the
// hue and saturation, so the hue finds the text where the exact colour would not.
struct ColourExtent {
    int count = 0;
    int minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
};

bool hasHueOf(const QColor& pixel, const QColor& color)
{
    if (pixel.hsvSaturation() < 120 || pixel.value() < 60)
        return false;
    const int d = std::abs(pixel.hsvHue() - color.hsvHue());
    return std::min(d, 360 - d) <= 8;
}

ColourExtent extentOf(const QImage& image, const QColor& color, const QRect& area = QRect())
{
    const QRect r = area.isNull() ? image.rect() : area;
    ColourExtent e;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (!hasHueOf(image.pixelColor(x, y), color))
                continue;
            ++e.count;
            e.minX = std::min(e.minX, x);
            e.maxX = std::max(e.maxX, x);
            e.minY = std::min(e.minY, y);
            e.maxY = std::max(e.maxY, y);
        }
    }
    return e;
}

TEST(LoudnessDisplay, FullLayoutColoursOnlyTheIntegratedValueAgainstTheTarget)
{
    // Integrated -11.9 against -14 is red, on top; short-term (nothing measured,
    // "---") and momentary stay green whatever the target says, side by side;
    // the range is cyan, at the bottom.
    QVRLUFSDisplay display(-14, false);
    display.setValues({-11.9f, -inf, -20, 7.3f});
    const QSize size = display.sizeHint();
    EXPECT_EQ(size.width(), 72);
    const QImage image = t::render(display, size);
    const ColourExtent red = extentOf(image, SystemColors::red());
    const ColourExtent green = extentOf(image, SystemColors::green());
    const ColourExtent cyan = extentOf(image, SystemColors::cyan());
    ASSERT_GT(red.count, 5);
    ASSERT_GT(green.count, 5);
    ASSERT_GT(cyan.count, 5);
    EXPECT_LT(red.maxY, green.minY);
    EXPECT_LT(green.maxY, cyan.minY);
    EXPECT_LT(green.minX, size.width() / 2);
    EXPECT_GT(green.maxX, size.width() / 2);
    EXPECT_EQ(extentOf(image, SystemColors::orange()).count, 0);
    EXPECT_EQ(extentOf(image, SystemColors::yellow()).count, 0);

    // Nothing integrated yet: its "---" takes none of the target colours.
    display.setValues({-inf, -20, -inf, nan});
    const QImage empty = t::render(display, size);
    const ColourExtent row = extentOf(empty, SystemColors::green());
    ASSERT_GT(row.count, 5);
    const QRect above(0, 0, size.width(), row.minY);
    for (const QColor& c : {SystemColors::red(), SystemColors::orange(), SystemColors::yellow(), SystemColors::green()})
        EXPECT_EQ(extentOf(empty, c, above).count, 0) << c.name().toStdString();
    EXPECT_GT(extentOf(empty, SystemColors::cyan()).count, 5); // the range's "---" stays cyan
}

// ---- Mute button and level meter ----

TEST(MuteButton, CaptionColourAndTapToggles)
{
    EXPECT_EQ(QVRMuteButton::captionColor(true), SystemColors::orange());
    EXPECT_EQ(QVRMuteButton::captionColor(false), QColor(Qt::black));
    QVRMuteButton button(false);
    int emitted = 0;
    bool last = false;
    QObject::connect(&button, &QVRMuteButton::buttonStateChanged, [&](bool muted) {
        ++emitted;
        last = muted;
    });
    t::render(button, {18, 18});
    t::click(button, {9, 9});
    EXPECT_TRUE(button.buttonState());
    EXPECT_EQ(emitted, 1);
    EXPECT_TRUE(last);
    const QImage muted = t::render(button, {18, 18});
    EXPECT_GT(t::countNear(muted, QRect(0, 0, 18, 18), SystemColors::orange(), 40), 3);
    t::click(button, {9, 9});
    EXPECT_FALSE(button.buttonState());
    EXPECT_EQ(emitted, 2);
    button.setButtonState(true); // the owner's write does not echo back
    EXPECT_EQ(emitted, 2);
}

TEST(LevelMeter, BandsAndLitHeights)
{
    const auto bands = levelMeterBands(120);
    EXPECT_EQ(bands[0].rect, QRectF(0, 0, 3, 20));
    EXPECT_EQ(bands[1].rect, QRectF(0, 20, 3, 20));
    EXPECT_EQ(bands[2].rect, QRectF(0, 40, 3, 80));
    EXPECT_EQ(bands[0].color, SystemColors::red());
    EXPECT_EQ(bands[2].color, SystemColors::green());
    EXPECT_DOUBLE_EQ(litHeight(120, 50, 120), 60);
    EXPECT_DOUBLE_EQ(litHeight(120, 100, 120), 120);
    EXPECT_DOUBLE_EQ(litHeight(120, -50, 120), 60);
    EXPECT_DOUBLE_EQ(litHeight(120, 0, 120), 0);
    EXPECT_DOUBLE_EQ(litHeight(120, 150, 120), 120);
    EXPECT_DOUBLE_EQ(litHeight(120, std::nan(""), 120), 0);
    EXPECT_DOUBLE_EQ(litHeight(0, 100, 120), 0);
}

TEST(LevelMeter, RendersGreenOnlyAtHalfAndAllBandsAtFull)
{
    QVRAudioMeter::QVRAudioMeter meter;
    meter.setLeftRightVolumePercents({50, 100});
    const QImage image = t::render(meter, {7, 120});
    const auto [l, r] = QVRAudioMeter::QVRAudioMeter::barRects({7, 120});
    const double lx = l.center().x();
    const double rx = r.center().x();
    EXPECT_TRUE(t::near(t::pixel(image, {lx, 119}), SystemColors::green(), 2));
    EXPECT_TRUE(t::near(t::pixel(image, {lx, 61}), SystemColors::green(), 2));
    EXPECT_EQ(t::pixel(image, {lx, 58}).alpha(), 0);
    EXPECT_TRUE(t::near(t::pixel(image, {rx, 5}), SystemColors::red(), 2));
    EXPECT_TRUE(t::near(t::pixel(image, {rx, 30}), SystemColors::yellow(), 2));
    EXPECT_TRUE(t::near(t::pixel(image, {rx, 100}), SystemColors::green(), 2));
    EXPECT_EQ(t::pixel(image, {3.5, 60}).alpha(), 0); // the gap between the bars
    meter.setLeftRightVolumePercents({0, 0});
    const QImage empty = t::render(meter, {7, 120});
    EXPECT_EQ(t::countPixels(empty, empty.rect(), [](const QColor& c) { return c.alpha() > 0; }), 0);
}

} // namespace
