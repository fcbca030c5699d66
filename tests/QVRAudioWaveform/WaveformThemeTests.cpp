/*
 * Checks hex colour parsing, the two theme presets, the decibel conversion and the decibel scale,
 * going from pure functions up to painted pixels. The scale tests share one chain of geometry: a
 * view height gives a usable half-height of height × 0.5 × 0.85, a marker's amplitude times that
 * is its distance from the centre line, and the marker filter decides from those distances which
 * labels appear. Changing the 0.85, the 12-point spacing or the preset's markers therefore breaks
 * several tests at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "QVRAudioWaveform/Theme/HexColor.h"
#include "QVRAudioWaveform/Theme/WaveformTheme.h"
#include "QVRAudioWaveform/Views/DBScaleView.h"

using QVRAudioWaveform::colorFromHex;
using QVRAudioWaveform::DBScaleView;
using QVRAudioWaveform::WaveformTheme;

namespace {

struct HexCase {
    std::string text;
    // Expected channels in red, green, blue, alpha order, while eight-digit text puts alpha first:
    // "80FF0000" gives a = 128 and r = 255.
    int r, g, b, a;
};

TEST(WaveformHexColor, ReadsTheThreeFormsAndFallsBackToBlack)
{
    // The number of characters left after trimming picks the form, and the digits are read
    // separately up to the first character that is not one. "12G456" is six characters but reads
    // as 0x12, so only blue is set, to 18. "0xFF9500" counts its prefix, so it takes the
    // eight-character form with alpha 0. In the three-digit form each digit is doubled: the 8 of
    // "08F" becomes 0x88 = 136.
    const std::vector<HexCase> cases = {
        {"FFF", 255, 255, 255, 255},
        {"F00", 255, 0, 0, 255},
        {"08F", 0, 136, 255, 255},
        {"80FF0000", 255, 0, 0, 128},
        {"FF9500", 255, 149, 0, 255},
        {"#FF9500", 255, 149, 0, 255},
        {"FF9500\n", 255, 149, 0, 255},
        {"  ff9500  ", 255, 149, 0, 255},
        {"", 0, 0, 0, 255},
        {"12345", 0, 0, 0, 255},
        {"1234567", 0, 0, 0, 255},
        {"GGGGGG", 0, 0, 0, 255},
        {"12G456", 0, 0, 18, 255},
        {"0xFF9500", 255, 149, 0, 0},
        {"FF#900", 0, 0, 255, 255},
        {"1C1C1E", 28, 28, 30, 255},
        {"ff9500", 255, 149, 0, 255},
        {"#", 0, 0, 0, 255},
        {"--", 0, 0, 0, 255},
        // Only non-alphanumerics at the ends are trimmed, tabs and line breaks too.
        {"#\t FF9500 \r\n", 255, 149, 0, 255},
        {"0X1fFF", 0, 0x1F, 0xFF, 255}, // upper-case prefix, mixed-case digits
        {"FFFFFFFFFFFFFFFFFF", 0, 0, 0, 255}, // too many digits: no form, whatever they read as
        // Non-ASCII letters count as characters and stop the digits.
        {"ABCDEé", 0x0A, 0xBC, 0xDE, 255},
        {"éFF", 0, 0, 0, 255}, // no digit at the start: 0, three characters
        // A letter with a combining mark (U+0301) is one character: three here.
        {"A\u0301BC", 0, 0, 0xAA, 255},
    };
    for (const HexCase& c : cases) {
        const QColor color = colorFromHex(c.text);
        EXPECT_EQ(color.red(), c.r) << c.text;
        EXPECT_EQ(color.green(), c.g) << c.text;
        EXPECT_EQ(color.blue(), c.b) << c.text;
        EXPECT_EQ(color.alpha(), c.a) << c.text;
        // A default-constructed, invalid QColor also reads as 0, 0, 0 with alpha 255, so without
        // this check it would pass for the black fallback.
        EXPECT_EQ(color.spec(), QColor::Rgb) << c.text;
    }
}

TEST(WaveformTheme, PresetsDifferOnlyInTheScaleSwitch)
{
    const WaveformTheme standard = WaveformTheme::defaultTheme();
    const WaveformTheme professional = WaveformTheme::professional();
    EXPECT_FALSE(standard.dbScale.isEnabled);
    EXPECT_TRUE(professional.dbScale.isEnabled);

    // Both presets go through the same expectations, so a value changed in just one of them fails
    // here.
    for (const WaveformTheme* theme : {&standard, &professional}) {
        EXPECT_EQ(theme->colors.played, QColor(0xFF, 0x95, 0x00));
        EXPECT_EQ(theme->colors.unplayed, QColor(0x63, 0x63, 0x66));
        EXPECT_EQ(theme->colors.playhead, QColor(Qt::white));
        EXPECT_EQ(theme->colors.background, QColor(0x1C, 0x1C, 0x1E));
        EXPECT_EQ(theme->colors.secondaryText, QColor(0x8E, 0x8E, 0x93));
        EXPECT_EQ(theme->metrics.horizontalPadding, 16);
        EXPECT_EQ(theme->metrics.verticalPadding, 8);
        EXPECT_EQ(theme->metrics.sliderKnobOffset, 10);
        EXPECT_EQ(theme->dbScale.labelWidth, 32);
        // The order matters as well as the values: the marker filter walks the list from the front
        // and measures each marker against the last one kept.
        EXPECT_EQ(theme->dbScale.markers, (std::vector<float>{0, -6, -12, -18, -24, -36, -48}));
        EXPECT_TRUE(theme->dbScale.showGridLines);
        EXPECT_EQ(theme->dbScale.zeroDBColor, QColor(0xFF, 0x3B, 0x30));
        // The tolerance covers alpha being rounded to eight bits: 0.15 × 255 = 38.25, and 38 / 255
        // is about 0.149.
        EXPECT_NEAR(theme->dbScale.gridLineColor.alphaF(), 0.15, 0.005);
        EXPECT_EQ(theme->dbScale.font.pixelSize(), 9);
        EXPECT_EQ(theme->dbScale.font.weight(), QFont::Medium);
    }
    // Copies are independent of the preset.
    WaveformTheme changed = WaveformTheme::professional();
    // Changes a local copy and then asks for the preset anew, which would show red if the presets
    // handed out shared state.
    changed.colors.played = Qt::red;
    EXPECT_EQ(WaveformTheme::professional().colors.played, QColor(0xFF, 0x95, 0x00));
}

TEST(WaveformTheme, DecibelsToAmplitudeInSinglePrecision)
{
    EXPECT_EQ(QVRAudioWaveform::dbToAmplitude(0), 1.0f);
    // Levels above 0 dB are capped at amplitude 1, which keeps a +3 dB label inside the scale.
    EXPECT_EQ(QVRAudioWaveform::dbToAmplitude(3), 1.0f);
    EXPECT_EQ(QVRAudioWaveform::dbToAmplitude(-20), std::pow(10.0f, -1.0f));
    // The comparison is exact, so the exponent has to be computed in float as well; going through
    // double could end in a different last bit.
    EXPECT_EQ(QVRAudioWaveform::dbToAmplitude(-6), std::pow(10.0f, -6.0f / 20.0f));
}

TEST(DBScaleView, MarkerFilterFollowsTheHeight)
{
    // At height 100 the usable half-height is 42.5. The -6 label lies 21.3 from the centre and is
    // kept. The -12 label lies at 10.7, less than 12 from -6, and is dropped. The -18 label lies
    // at 5.3, far enough from -6 but only 10.7 from its own mirror image, so it is dropped too.
    struct Case {
        double height;
        std::vector<float> kept;
    };
    const std::vector<Case> cases = {
        // Labels so near the centre line that they would run into their own
        // mirror image are dropped (-36 at 29, -12 at 50, -48 at 500 and 2380).
        {28, {0}},
        {29, {0}},
        {50, {0}},
        {100, {0, -6}},
        {200, {0, -6, -12}},
        {300, {0, -6, -12, -18}},
        {400, {0, -6, -12, -18}},
        {500, {0, -6, -12, -18, -24}},
        {600, {0, -6, -12, -18, -24}},
        {1000, {0, -6, -12, -18, -24, -36}},
        {2380, {0, -6, -12, -18, -24, -36}},
    };
    const std::vector<float> markers = WaveformTheme::professional().dbScale.markers;
    for (const Case& c : cases)
        EXPECT_EQ(DBScaleView::filterOverlappingMarkers(markers, c.height * 0.5 * 0.85), c.kept) << c.height;
}

TEST(DBScaleView, MarkerFilterEdges)
{
    EXPECT_TRUE(DBScaleView::filterOverlappingMarkers({}, 100).empty());
    // The first marker is kept even with no usable height at all, where every position falls on
    // the centre line.
    EXPECT_EQ(DBScaleView::filterOverlappingMarkers({-24}, 0), std::vector<float>{-24});
    // A difference of exactly 12 points keeps the marker; a hair less drops it.
    // (-4 dB, so that the marker stays well away from its mirror image.)
    const double a = static_cast<double>(QVRAudioWaveform::dbToAmplitude(-4));
    // Solves usable × (1 - a) = 12. With a about 0.631 this gives roughly 32.5, but rounding can
    // leave the difference slightly off 12, so the loop moves the value by single representable
    // steps until it is exact.
    double usable = 12.0 / (1.0 - a);
    for (int k = 0; k < 16 && usable - a * usable != 12.0; ++k)
        usable = std::nextafter(usable, usable - a * usable < 12.0 ? 1e9 : 0.0);
    // The boundary check below means nothing unless the difference is exactly 12, so the test
    // stops here if the search did not get there.
    ASSERT_EQ(usable - a * usable, 12.0);
    EXPECT_EQ(DBScaleView::filterOverlappingMarkers({0, -4}, usable), (std::vector<float>{0, -4}));
    // The next double below is the smallest possible change, which pins the comparison as "at
    // least 12" and not "more than 12".
    const double lower = std::nextafter(usable, 0.0);
    ASSERT_LT(lower - a * lower, 12.0);
    EXPECT_EQ(DBScaleView::filterOverlappingMarkers({0, -4}, lower), std::vector<float>{0});
    // A marker louder than the last kept one is dropped.
    EXPECT_EQ(DBScaleView::filterOverlappingMarkers({-24, 0, -48}, 5000), (std::vector<float>{-24, -48}));
}

// At any height, no two labels of the column overlap: neither neighbours on
// one side nor a label and its mirror image across the centre line.
TEST(DBScaleView, NoTwoLabelsOverlapAtAnyHeight)
{
    const WaveformTheme theme = WaveformTheme::professional();
    // The step of 7 alternates between even and odd heights, so the centre line falls both on
    // whole and on half points.
    for (int height = 20; height <= 1400; height += 7) {
        // The list already holds the mirrored labels, so comparing all pairs covers neighbours and
        // mirror images alike.
        const auto labels = DBScaleView::labels(theme, 32, height);
        for (std::size_t i = 0; i < labels.size(); ++i)
            for (std::size_t j = i + 1; j < labels.size(); ++j)
                EXPECT_GE(std::abs(labels[i].center.y() - labels[j].center.y()), DBScaleView::minimumLabelSpacing)
                    << "height " << height << ": " << labels[i].text.toStdString() << " and "
                    << labels[j].text.toStdString();
    }
}

TEST(DBScaleView, LabelTexts)
{
    EXPECT_EQ(DBScaleView::formatDB(0), "0");
    // Negative zero compares equal to zero but would print with a minus sign if it were formatted
    // directly.
    EXPECT_EQ(DBScaleView::formatDB(-0.0f), "0");
    EXPECT_EQ(DBScaleView::formatDB(-6), "-6");
    EXPECT_EQ(DBScaleView::formatDB(3), "3");
    EXPECT_EQ(DBScaleView::formatDB(-12.4f), "-12");
}

TEST(DBScaleView, LabelsAreMirroredExceptZero)
{
    const WaveformTheme theme = WaveformTheme::professional();
    const auto labels = DBScaleView::labels(theme, 32, 300);
    // One label for 0, plus two each for -6, -12 and -18, the markers that the filter keeps at
    // height 300.
    ASSERT_EQ(labels.size(), 7u);
    // The usable half-height for a view of 300: 300 × 0.5 × 0.85.
    const double u = 127.5;
    EXPECT_EQ(labels[0].text, "0");
    EXPECT_EQ(labels[0].color, theme.dbScale.zeroDBColor);
    EXPECT_DOUBLE_EQ(labels[0].center.x(), 16);
    EXPECT_DOUBLE_EQ(labels[0].center.y(), 150 - u);
    // The float amplitude is widened before multiplying; a product taken in float would miss the
    // few-ulp tolerance of EXPECT_DOUBLE_EQ.
    const double a6 = static_cast<double>(QVRAudioWaveform::dbToAmplitude(-6)) * u;
    const double a12 = static_cast<double>(QVRAudioWaveform::dbToAmplitude(-12)) * u;
    const double a18 = static_cast<double>(QVRAudioWaveform::dbToAmplitude(-18)) * u;
    // For each marker the upper label comes first, then its mirror image. For -6 that is about
    // 86.1 and 213.9, on either side of the centre at 150.
    const std::vector<std::pair<QString, double>> expected = {{"-6", 150 - a6},   {"-6", 150 + a6},
                                                              {"-12", 150 - a12}, {"-12", 150 + a12},
                                                              {"-18", 150 - a18}, {"-18", 150 + a18}};
    // The offset of one skips the single "0" label at the front.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(labels[i + 1].text, expected[i].first);
        EXPECT_EQ(labels[i + 1].color, theme.colors.secondaryText);
        EXPECT_DOUBLE_EQ(labels[i + 1].center.y(), expected[i].second);
    }

    // +3 dB sits where 0 dB would, keeps its own text and is mirrored.
    WaveformTheme loud = theme;
    loud.dbScale.markers = {3};
    const auto plus = DBScaleView::labels(loud, 32, 100);
    ASSERT_EQ(plus.size(), 2u);
    EXPECT_EQ(plus[0].text, "3");
    // The zero colour goes by the marker's value, not its position: +3 is drawn at the same height
    // as 0 but in the ordinary text colour.
    EXPECT_EQ(plus[0].color, theme.colors.secondaryText);
    EXPECT_DOUBLE_EQ(plus[0].center.y(), 50 - 42.5);
    EXPECT_DOUBLE_EQ(plus[1].center.y(), 50 + 42.5);

    loud.dbScale.markers = {};
    EXPECT_TRUE(DBScaleView::labels(loud, 32, 100).empty());
}

TEST(DBScaleView, DrawsItsLabelsAndNothingElse)
{
    DBScaleView view(WaveformTheme::professional());
    view.resize(32, 100);
    QImage image(32, 100, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so the alpha checks below need it cleared first.
    image.fill(Qt::transparent);
    // The empty flags leave out DrawWindowBackground, which render() uses by default and which
    // could fill the blank band with opaque pixels.
    view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // Something red near the top (the "0"), nothing in the blank band between
    // the "0" and "-6" labels.
    bool red = false;
    // At height 100 the "0" is centred at 50 - 42.5 = 7.5, so these rows surround it, while "-6"
    // is centred near 28.7.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 32; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits are loose because antialiasing blends the glyph edges. The zero colour
            // (255, 59, 48) passes, the secondary text colour (142, 142, 147) does not.
            if (c.alpha() > 0 && c.red() > 150 && c.green() < 120)
                red = true;
        }
    EXPECT_TRUE(red);
    // These rows lie between the two labels, so a grid line or background painted by the view
    // would show up here.
    for (int y = 16; y < 22; ++y)
        for (int x = 0; x < 32; ++x)
            EXPECT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
}

} // namespace
