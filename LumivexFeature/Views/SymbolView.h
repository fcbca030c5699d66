#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "Platform/UI/Symbol.h"

namespace LumivexFeature {

// One symbol glyph in a square of a given side, in one colour; the widget
// form of a symbol image set in a text style or a font size.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, double size, const QColor& color, QWidget* parent = nullptr);

    const QString& symbolName() const { return symbol_.name(); }
    const QColor& color() const { return color_; }
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::ui::Symbol symbol_;
    double size_;
    QColor color_;
};

} // namespace LumivexFeature
