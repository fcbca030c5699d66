/*
 * Paints one symbol glyph as a centred square, at the size given at construction or smaller when
 * the widget has less room.
 */
#include "LumivexFeature/Views/SymbolView.h"

#include <cmath>

#include <QPainter>

namespace LumivexFeature {

SymbolView::SymbolView(const QString& name, double size, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , symbol_(name)
    , size_(size)
    , color_(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolView::setColor(const QColor& color)
{
    color_ = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The smallest of the three keeps the glyph square and inside the widget: size 20 in a 30 by
    // 16 widget paints 16 by 16 at x 7, y 0.
    const double side = std::min({size_, double(width()), double(height())});
    symbol_.paint(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side), color_);
}

} // namespace LumivexFeature
