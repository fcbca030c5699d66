#pragma once

#include <QColor>

namespace platform::ui {

// The system's named colours in their dark-appearance values. Views draw with
// these wherever they mean "the platform's red" and so on.
struct SystemColors {
    static QColor label();          // white at 0.85
    static QColor secondaryLabel(); // white at 0.55
    static QColor red();
    static QColor orange();
    static QColor yellow();
    static QColor green();
    static QColor cyan();
    static QColor blue();
    static QColor purple();
    static QColor pink();
    static QColor gray();
    static QColor link();
    static QColor textBackground();
    static QColor divider(); // white at 0.1
    static QColor black();
    static QColor white();
    // Window and control backgrounds of the dark palette.
    static QColor windowBackground();
    static QColor controlBackground();

    // `color` with its alpha multiplied by `opacity` (0…1).
    static QColor withOpacity(const QColor& color, double opacity);
};

} // namespace platform::ui
