#pragma once

#include <QFont>
#include <QStringList>

namespace platform::ui {

// The text styles of the interface, by pixel size (points are logical pixels).
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2,
};

// Font design: the proportional interface face or the monospaced one.
enum class FontDesign { standard, monospaced };

int pixelSize(TextStyle style);
QFont::Weight defaultWeight(TextStyle style);

// Families in order of preference: Inter, then DejaVu Sans.
const QStringList& interfaceFontFamilies();
// DejaVu Sans Mono, then the generic monospace face.
const QStringList& monospacedFontFamilies();

// The font of a text style; `weight` overrides the style's own weight.
QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight, FontDesign design = FontDesign::standard);

// The interface font at a size in points. Qt sizes fonts in whole pixels, so a
// fractional size is rounded (7.8 draws as 8).
QFont systemFont(double size, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::standard);

} // namespace platform::ui
