#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace LumivexFeature {

// A label in `font` and `color`, its text centred.
QLabel* centeredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);

// The round, borderless close button of a dialog (a child of it): a click
// rejects the dialog, as Escape does. The caller places it.
QPushButton* dialogCloseButton(QDialog* dialog);

} // namespace LumivexFeature
