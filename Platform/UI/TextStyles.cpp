/*
 * Turns text styles into configured QFont objects. A style is first looked up as a pixel size and
 * a default weight, and both font() overloads then pass through systemFont, which alone chooses
 * families, rounds the size and sets the fallback hints. A change there therefore reaches all text
 * made from these styles.
 */
#include "Platform/UI/TextStyles.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    // Reached only for a value outside the enumeration; it then gets the body size.
    return 13;
}

QFont::Weight defaultWeight(TextStyle style)
{
    switch (style) {
    case TextStyle::headline: return QFont::Bold;
    case TextStyle::caption2: return QFont::Medium;
    default: return QFont::Normal;
    }
}

const QStringList& interfaceFontFamilies()
{
    static const QStringList families{QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")};
    return families;
}

const QStringList& monospacedFontFamilies()
{
    static const QStringList families{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")};
    return families;
}

QFont systemFont(double size, QFont::Weight weight, FontDesign design)
{
    QFont f;
    if (design == FontDesign::monospaced) {
        f.setFamilies(monospacedFontFamilies());
        // The hint guides Qt's choice of a substitute when none of the listed families is
        // installed.
        f.setStyleHint(QFont::Monospace);
        f.setFixedPitch(true);
    } else {
        f.setFamilies(interfaceFontFamilies());
        f.setStyleHint(QFont::SansSerif);
    }
    // Infinity and NaN become 13 before the cast, since converting them to int is undefined. The
    // clamp then keeps the pixel size positive, as setPixelSize requires: 0.2 rounds to 0 and
    // becomes 1.
    const double rounded = std::isfinite(size) ? std::round(size) : 13.0;
    f.setPixelSize(static_cast<int>(std::clamp(rounded, 1.0, 512.0)));
    f.setWeight(weight);
    f.setKerning(true);
    return f;
}

QFont font(TextStyle style)
{
    return font(style, defaultWeight(style));
}

QFont font(TextStyle style, QFont::Weight weight, FontDesign design)
{
    return systemFont(pixelSize(style), weight, design);
}

} // namespace platform::ui
