#pragma once

#include <QPalette>

class QApplication;

namespace platform::ui {

// The dark palette built from the system colours.
QPalette darkPalette();

// Dark Fusion without focus rings and the interface font (body style) for the
// whole application. Call once after the QApplication exists.
void applyAppearance(QApplication& app);

} // namespace platform::ui
