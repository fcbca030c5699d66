/*
 * Pins the theme's colours and sizes to exact values and checks that the application icon comes
 * out the same however it is built. The icon's pictures are drawn on a worker thread, turned into
 * an icon on the test thread, and compared pixel by pixel with an icon drawn there directly.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <future>
#include <vector>

#include "LumivexFeature/Theme/AppIcon.h"
#include "LumivexFeature/Theme/Theme.h"

namespace {

TEST(Theme, PaletteAndMetricsHoldTheirValues)
{
    namespace C = LumivexFeature::Theme::Colors;
    // Each value has alpha in the top byte, as rgba() returns it, so 0xFF means fully opaque.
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
    // get() waits for the worker, so the pictures are complete before use. QImage can be painted
    // off the GUI thread, unlike QPixmap.
    const std::vector<QImage> images =
        std::async(std::launch::async, [] { return LumivexFeature::Theme::applicationIconImages(); }).get();
    ASSERT_EQ(images.size(), 9u);
    const QIcon drawnHere = LumivexFeature::Theme::applicationIcon();
    const QIcon made = LumivexFeature::Theme::applicationIcon(images);
    for (int size : {16, 24, 32, 48, 64, 80, 128, 160, 256}) {
        SCOPED_TRACE(size);
        // Both sides are brought to one pixel format, because QImage equality also depends on the
        // format.
        const QImage expected = drawnHere.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(made.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32), expected);
    }
    // No pictures give a null icon.
    EXPECT_TRUE(LumivexFeature::Theme::applicationIcon({}).isNull());
}

} // namespace
