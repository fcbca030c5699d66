/*
 * Checks the font table, the dark palette, the style without focus rings and the call that
 * installs them on the application. Most checks work on values or an off-screen image, but the
 * last test changes the application's style, palette and font and does not put them back, so tests
 * that run after it in the same process see the new look.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>

#include "Platform/UI/Appearance.h"
#include "Platform/UI/NoFocusRingStyle.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace {

using namespace platform::ui;

TEST(TextStyles, PixelSizesAndWeightsFollowTheTable)
{
    // Headline and body share 13 pixels and differ only in weight, as do caption and caption2 at
    // 10, so both columns have to be compared.
    const struct {
        TextStyle style;
        int pixels;
        QFont::Weight weight;
    } cases[] = {
        {TextStyle::largeTitle, 26, QFont::Normal}, {TextStyle::title, 22, QFont::Normal},
        {TextStyle::title2, 17, QFont::Normal},     {TextStyle::title3, 15, QFont::Normal},
        {TextStyle::headline, 13, QFont::Bold},     {TextStyle::body, 13, QFont::Normal},
        {TextStyle::callout, 12, QFont::Normal},    {TextStyle::subheadline, 11, QFont::Normal},
        {TextStyle::footnote, 10, QFont::Normal},   {TextStyle::caption, 10, QFont::Normal},
        {TextStyle::caption2, 10, QFont::Medium},
    };
    for (const auto& c : cases) {
        const QFont f = font(c.style);
        EXPECT_EQ(f.pixelSize(), c.pixels);
        EXPECT_EQ(f.weight(), c.weight);
    }
    // An explicit weight overrides the table, which gives callout a normal weight.
    EXPECT_EQ(font(TextStyle::callout, QFont::Bold).weight(), QFont::Bold);
    // Sizes round to the nearest pixel, 7.8 to 8, and a NaN size falls back to 13.
    EXPECT_EQ(systemFont(7.8).pixelSize(), 8);
    EXPECT_EQ(systemFont(std::nan("")).pixelSize(), 13);
}

TEST(TextStyles, InterIsPreferredAndTheMonospacedDesignIsFixedPitch)
{
    EXPECT_EQ(interfaceFontFamilies(), (QStringList{"Inter", "DejaVu Sans"}));
    // fonts-inter and fonts-dejavu-core are installed by the dependency script.
    const QFontInfo ui(font(TextStyle::body));
    // QFontInfo reports the font actually matched, while QFont would only repeat the request;
    // either family in the list is accepted.
    EXPECT_TRUE(ui.family() == "Inter" || ui.family() == "DejaVu Sans") << ui.family().toStdString();
    const QFontInfo mono(systemFont(9, QFont::Bold, FontDesign::monospaced));
    EXPECT_TRUE(mono.fixedPitch()) << mono.family().toStdString();
}

TEST(Appearance, DarkPaletteUsesTheSystemColours)
{
    const QPalette p = darkPalette();
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), SystemColors::windowBackground());
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), QColor(0x1E, 0x1E, 0x1E));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Highlight), QColor(0x0A, 0x84, 0xFF));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Link), QColor(0x41, 0x9C, 0xFF));
    EXPECT_LT(p.color(QPalette::Active, QPalette::Window).lightness(), 50);
    EXPECT_GT(p.color(QPalette::Active, QPalette::WindowText).lightness(), 200);
    // lightness() ignores alpha, so the disabled text must be darker in its colour channels, not
    // merely more transparent.
    EXPECT_LT(p.color(QPalette::Disabled, QPalette::Text).lightness(),
              p.color(QPalette::Active, QPalette::Text).lightness());
    EXPECT_NEAR(SystemColors::label().alphaF(), 0.85, 0.001);
    EXPECT_EQ(SystemColors::divider().alpha(), 26);
    // Opacity multiplies the alpha already present: 0.85 × 0.5 = 0.425, which is 108 of 255.
    // Replacing the alpha would give about 128.
    EXPECT_EQ(SystemColors::withOpacity(SystemColors::label(), 0.5).alpha(),
              qRound(0.425 * 255));
}

TEST(Appearance, StyleDrawsNoFocusRing)
{
    NoFocusRingStyle style;
    QImage image(40, 20, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so the alpha checks mean nothing without this fill.
    image.fill(Qt::transparent);
    QStyleOptionFocusRect option;
    option.rect = QRect(0, 0, 40, 20);
    option.palette = darkPalette();
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&image);
        style.drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p);
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixelColor(x, y).alpha(), 0);
    // Other primitives still draw (the Fusion base is in place).
    QStyleOption frame;
    frame.rect = QRect(0, 0, 40, 20);
    frame.palette = darkPalette();
    {
        QPainter p(&image);
        style.drawPrimitive(QStyle::PE_PanelButtonCommand, &frame, &p);
    }
    // The loop above found the whole image transparent, so alpha here can only come from the
    // button panel.
    EXPECT_GT(image.pixelColor(20, 10).alpha(), 0);
}

TEST(Appearance, ApplyingSetsStylePaletteAndFont)
{
    // Widget styles need a full QApplication; the cast gives null for a plain core application,
    // and the assertion stops before it is dereferenced.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    applyAppearance(*app);
    EXPECT_NE(qobject_cast<NoFocusRingStyle*>(QApplication::style()), nullptr);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), SystemColors::windowBackground());
    EXPECT_EQ(QApplication::font().pixelSize(), 13);
}

} // namespace
