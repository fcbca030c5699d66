#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <future>
#include <vector>

#include "LumivexFeature/Theme/AppIcon.h"
#include "LumivexFeature/Theme/ColorHex.h"
#include "LumivexFeature/Theme/Theme.h"

namespace {

using LumivexFeature::colorFromHex;

struct HexCase {
    const char16_t* text;
    int r, g, b, a;
};

TEST(ColorFromHex, ReadsTheThreeFormsAndFallsBackToOpaqueBlack)
{
    const HexCase cases[] = {
        {u"FFF", 255, 255, 255, 255},
        {u"F00", 255, 0, 0, 255},
        {u"08F", 0, 136, 255, 255},
        {u"80FF0000", 255, 0, 0, 128}, // alpha comes first
        {u"#FF9500", 255, 149, 0, 255},
        {u"FF9500\n", 255, 149, 0, 255},
        {u"  FF9500  ", 255, 149, 0, 255},
        {u"", 0, 0, 0, 255},
        {u"12345", 0, 0, 0, 255},
        {u"1234567", 0, 0, 0, 255},
        {u"GGGGGG", 0, 0, 0, 255},      // six characters, no digit read
        {u"12G456", 0, 0, 18, 255},     // reading stops at the G
        {u"0xFF9500", 255, 149, 0, 0},  // prefix skipped, eight characters: alpha 0
        {u"FF#900", 0, 0, 255, 255},    // inner sign kept
        {u"ff9500", 255, 149, 0, 255},  // lower case
        {u"#", 0, 0, 0, 255},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        const QColor color = colorFromHex(text);
        EXPECT_EQ(color.red(), c.r);
        EXPECT_EQ(color.green(), c.g);
        EXPECT_EQ(color.blue(), c.b);
        EXPECT_EQ(color.alpha(), c.a);
        EXPECT_EQ(color.spec(), QColor::Rgb);
    }
}

TEST(ColorFromHex, TrimsOnlyNonAlphanumericsAtTheEndsAndCountsCharacters)
{
    using namespace LumivexFeature::detail;
    EXPECT_EQ(trimNonAlphanumerics(u"#\t FF9500 \r\n").toString(), QStringLiteral("FF9500"));
    EXPECT_EQ(trimNonAlphanumerics(u"--").toString(), QString());
    // Letters of any script are alphanumeric and stay, so the count changes.
    EXPECT_EQ(trimNonAlphanumerics(u"éFF").toString(), QStringLiteral("éFF"));
    EXPECT_EQ(colorFromHex(u"éFF"), QColor(0, 0, 0)); // no digit at the start: 0, three characters
    // A letter with a combining mark is one character: "A" + U+0301 + "BC" counts 3.
    EXPECT_EQ(characterCount(u"A\u0301BC"), 3);
    EXPECT_EQ(scanHex(u"0x"), 0u);
    EXPECT_EQ(scanHex(u"0X1f"), 0x1Fu);
    EXPECT_EQ(scanHex(u"FFFFFFFFFFFFFFFFFF"), ~std::uint64_t{0}); // saturates
}

TEST(Theme, PaletteAndMetricsHoldTheirValues)
{
    namespace C = LumivexFeature::Theme::Colors;
    const struct {
        const QColor& color;
        QRgb rgb;
    } cases[] = {
        {C::background(), 0xFF1C1C1E},         {C::secondaryBackground(), 0xFF2C2C2E},
        {C::tertiaryBackground(), 0xFF3A3A3C}, {C::controlBackground(), 0xFF48484A},
        {C::controlForeground(), 0xFFFFFFFF},  {C::controlAccent(), 0xFF0A84FF},
        {C::waveformPlayed(), 0xFFFF9500},     {C::waveformUnplayed(), 0xFF636366},
        {C::waveformPlayhead(), 0xFFFFFFFF},   {C::primaryText(), 0xFFFFFFFF},
        {C::secondaryText(), 0xFF8E8E93},      {C::hdrBadge(), 0xFFBF5AF2},
        {C::errorText(), 0xFFFF453A},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.color.rgba(), c.rgb) << std::hex << c.rgb;
    // Every read yields the same cached colour.
    EXPECT_EQ(&C::background(), &C::background());

    namespace M = LumivexFeature::Theme::Metrics;
    EXPECT_EQ(M::controlBarHeight, 60);
    EXPECT_EQ(M::seekSliderHeight, 4);
    EXPECT_EQ(M::cornerRadius, 8);
    EXPECT_EQ(M::iconSize, 20);
    EXPECT_EQ(M::spacing, 12);
    EXPECT_EQ(M::padding, 16);
    EXPECT_EQ(M::sliderKnobOffset, 10);
}

TEST(Theme, TheIconsPicturesDrawnOnAnotherThreadMakeTheSameIconAtEverySize)
{
    const std::vector<QImage> images =
        std::async(std::launch::async, [] { return LumivexFeature::Theme::applicationIconImages(); }).get();
    ASSERT_EQ(images.size(), 9u);
    const QIcon drawnHere = LumivexFeature::Theme::applicationIcon();
    const QIcon made = LumivexFeature::Theme::applicationIcon(images);
    for (int size : {16, 24, 32, 48, 64, 80, 128, 160, 256}) {
        SCOPED_TRACE(size);
        const QImage expected = drawnHere.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(made.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32), expected);
    }
    EXPECT_TRUE(LumivexFeature::Theme::applicationIcon({}).isNull());
}

} // namespace
