#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace platform::ui {

// A label in `font` whose text is drawn in `color` (the palette's window-text
// role, so style sheets stay free). Callers add their own alignment, wrapping
// or text format.
QLabel* coloredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// The same with plain text: names that come from files are never read as markup.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

} // namespace platform::ui
