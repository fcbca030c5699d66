/*
 * Checks the built-in symbol glyphs, first as outlines in design units and then as rendered
 * pixels. Each listed name must give a valid, distinct glyph inside the design box, while an
 * unknown name must paint nothing. The remaining tests cover the caller's colour, the device pixel
 * ratio and the fit in a rectangle that is not square.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSet>

#include "Platform/UI/Symbol.h"
#include "Platform/UI/WidgetTesting.h"

namespace {

using platform::ui::Symbol;
namespace t = platform::ui::testing;

TEST(Symbol, EveryNameTheInterfaceUsesHasAGlyphInsideTheDesignBox)
{
    const QStringList expected{
        "play.fill", "pause.fill", "repeat", "speaker.slash.fill", "speaker.wave.1.fill", "speaker.wave.2.fill",
        "waveform", "checkmark", "film", "photo", "doc", "doc.text", "arrow.down.doc", "doc.on.doc",
        "doc.text.magnifyingglass", "folder", "aspectratio", "paintpalette", "xmark.circle.fill",
        "checkmark.circle.fill", "circle", "globe", "chevron.left.forwardslash.chevron.right", "chevron.up",
        "chevron.down", "chevron.right", "arrow.clockwise", "magnifyingglass", "clock"};
    // The lists are compared in order, so adding, removing or moving a symbol means changing the
    // expected list in the same way.
    EXPECT_EQ(Symbol::names(), expected);
    QSet<QString> outlines;
    for (const QString& name : expected) {
        SCOPED_TRACE(name.toStdString());
        const Symbol symbol(name);
        // Ends the whole test at the first invalid name, so later names are not checked in that
        // run.
        ASSERT_TRUE(symbol.isValid());
        const QRectF bounds = symbol.path().boundingRect();
        EXPECT_GE(bounds.left(), 0.0);
        EXPECT_GE(bounds.top(), 0.0);
        EXPECT_LE(bounds.right(), Symbol::designSize);
        EXPECT_LE(bounds.bottom(), Symbol::designSize);
        // The area is in squared design units and catches an outline that has collapsed to a line
        // or a speck.
        EXPECT_GT(bounds.width() * bounds.height(), 40.0);
        // Drawn at 24 pixels the glyph covers a fair share, not all, of its box.
        const QImage image = symbol.pixmap(24, Qt::white).toImage().convertToFormat(QImage::Format_ARGB32);
        // Only pixels more than half opaque count, which leaves out faint anti-aliased edges.
        const int inked = t::countPixels(image, image.rect(), [](const QColor& c) { return c.alpha() > 128; });
        EXPECT_GT(inked, 15);
        // The ceiling is 432 of 576 pixels, so a filled box in place of a glyph would fail.
        EXPECT_LT(inked, 24 * 24 * 3 / 4);
        // No two names share a glyph.
        QString key;
        // The key holds one character per pixel, row by row, 576 in all, so two names clash only
        // when their thresholded images match exactly.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                key += image.pixelColor(x, y).alpha() > 128 ? u'#' : u'.';
        EXPECT_FALSE(outlines.contains(key)) << "same glyph as another name";
        outlines.insert(key);
    }
}

TEST(Symbol, UnknownNameDrawsNothingAndColourIsTheCallers)
{
    const Symbol unknown(QStringLiteral("no.such.symbol"));
    EXPECT_FALSE(unknown.isValid());
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        unknown.paint(p, QRectF(0, 0, 20, 20), Qt::red);
    }
    // Any alpha above zero counts, so even a faint stroke for the unknown name would fail.
    EXPECT_EQ(t::countPixels(image, image.rect(), [](const QColor& c) { return c.alpha() != 0; }), 0);

    const QImage play = Symbol(QStringLiteral("play.fill")).pixmap(32, QColor(255, 69, 58)).toImage();
    // The middle of the triangle is solid in the requested colour.
    EXPECT_TRUE(t::near(t::pixel(play.convertToFormat(QImage::Format_ARGB32), {14, 16}), QColor(255, 69, 58)));
    // A 2x pixmap has twice the pixels and reports the ratio.
    const QPixmap hi = Symbol(QStringLiteral("folder")).pixmap(16, Qt::white, 2.0);
    // The size is given in logical pixels: 16 × 2.0 = 32 device pixels.
    EXPECT_EQ(hi.width(), 32);
    EXPECT_DOUBLE_EQ(hi.devicePixelRatio(), 2.0);
}

TEST(Symbol, PaintFitsTheGlyphCentredInANonSquareRect)
{
    QImage image(60, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        Symbol(QStringLiteral("circle")).paint(p, QRectF(0, 0, 60, 20), Qt::white);
    }
    // A ring of 20 px centred at x 30: ink near x 30 ± 9, none at the far sides.
    EXPECT_GT(t::countPixels(image, QRect(20, 0, 20, 20), [](const QColor& c) { return c.alpha() > 100; }), 20);
    // The glyph's square takes the shorter side, 20, and spans x 20 to 40. Columns 0–17 and 42–59
    // must be empty; the two columns left out on each side allow for edge smoothing.
    EXPECT_EQ(t::countPixels(image, QRect(0, 0, 18, 20), [](const QColor& c) { return c.alpha() > 0; }), 0);
    EXPECT_EQ(t::countPixels(image, QRect(42, 0, 18, 20), [](const QColor& c) { return c.alpha() > 0; }), 0);
}

} // namespace
