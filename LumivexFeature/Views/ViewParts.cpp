/*
 * Builds small widgets that the views share, a centred label and an icon-only close button, and
 * returns them unplaced for the caller to position.
 */
#include "LumivexFeature/Views/ViewParts.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "Platform/UI/Labels.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/SystemColors.h"

namespace LumivexFeature {

QLabel* centeredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* label = platform::ui::coloredLabel(text, font, color, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton* dialogCloseButton(QDialog* dialog)
{
    using platform::ui::SystemColors;
    auto* button = new QPushButton(dialog);
    button->setFlat(true);
    // Keeps the button out of the Tab order, and a click on it leaves the keyboard focus on
    // whichever widget of the dialog had it.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(platform::ui::Symbol(QStringLiteral("xmark.circle.fill")).icon(SystemColors::secondaryLabel()));
    button->setIconSize(QSize(20, 20));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
    return button;
}

} // namespace LumivexFeature
