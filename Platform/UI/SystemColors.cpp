/*
 * Supplies fixed colours for a dark interface: solid ones built from their RGB bytes, and text and
 * divider tints made of white at reduced alpha, which pick up whatever lies behind them. Each call
 * returns a new QColor, so a caller may change its copy freely. withOpacity fades a colour
 * further.
 */
#include "Platform/UI/SystemColors.h"

#include <algorithm>

namespace platform::ui {

namespace {
QColor whiteAt(double alpha)
{
    QColor c(255, 255, 255);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
} // namespace

QColor SystemColors::label() { return whiteAt(0.85); }
QColor SystemColors::secondaryLabel() { return whiteAt(0.55); }
QColor SystemColors::red() { return QColor(0xFF, 0x45, 0x3A); }
QColor SystemColors::orange() { return QColor(0xFF, 0x9F, 0x0A); }
QColor SystemColors::yellow() { return QColor(0xFF, 0xD6, 0x0A); }
QColor SystemColors::green() { return QColor(0x30, 0xD1, 0x58); }
QColor SystemColors::cyan() { return QColor(0x64, 0xD2, 0xFF); }
QColor SystemColors::blue() { return QColor(0x0A, 0x84, 0xFF); }
QColor SystemColors::purple() { return QColor(0xBF, 0x5A, 0xF2); }
QColor SystemColors::pink() { return QColor(0xFF, 0x37, 0x5F); }
QColor SystemColors::gray() { return QColor(0x98, 0x98, 0x9D); }
QColor SystemColors::link() { return QColor(0x41, 0x9C, 0xFF); }
QColor SystemColors::textBackground() { return QColor(0x1E, 0x1E, 0x1E); }
QColor SystemColors::divider() { return whiteAt(0.1); }
QColor SystemColors::black() { return QColor(0, 0, 0); }
QColor SystemColors::white() { return QColor(255, 255, 255); }
QColor SystemColors::windowBackground() { return QColor(0x1C, 0x1C, 0x1E); }
QColor SystemColors::controlBackground() { return QColor(0x3A, 0x3A, 0x3C); }

QColor SystemColors::withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    // The existing alpha is scaled, not replaced: secondaryLabel() at opacity 0.5 ends at 0.55 ×
    // 0.5 = 0.275. The clamp keeps an opacity above 1 within the range setAlphaF accepts.
    c.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

} // namespace platform::ui
