/*
 * Creates labels that carry their own font and text colour, optionally fixed to plain text.
 */
#include "Platform/UI/Labels.h"

#include <QPalette>

namespace platform::ui {

QLabel* coloredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* label = coloredLabel(text, font, color, parent);
    // QLabel's default format guesses from the content, so text resembling HTML would otherwise be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace platform::ui
