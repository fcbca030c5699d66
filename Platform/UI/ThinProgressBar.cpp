/*
 * Paints a progress fraction as a rounded bar over a faint white track. The setters store state
 * and schedule a repaint, and paintEvent turns the stored fraction into pixels through
 * filledWidth.
 */
#include "Platform/UI/ThinProgressBar.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/UI/SystemColors.h"

namespace platform::ui {

ThinProgressBar::ThinProgressBar(QWidget* parent)
    : QWidget(parent)
    , tint_(SystemColors::blue())
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThinProgressBar::setValue(double value)
{
    // NaN is replaced first because std::clamp would let it through, and as NaN never equals
    // itself the check below would then repaint on every call.
    const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    if (v == value_)
        return;
    value_ = v;
    update();
}

void ThinProgressBar::setTint(const QColor& tint)
{
    tint_ = tint;
    update();
}

double ThinProgressBar::filledWidth(double value, double width)
{
    // Repeats the clamping because callers may pass raw values here: 0.25 of 120 gives 30, and a
    // negative width gives 0.
    const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    return std::max(0.0, width) * v;
}

void ThinProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), height());
    const double radius = height() / 2.0;
    painter.setBrush(SystemColors::withOpacity(SystemColors::white(), 0.15));
    painter.drawRoundedRect(track, radius, radius);
    const double filled = filledWidth(value_, width());
    if (filled > 0) {
        painter.setBrush(tint_);
        painter.drawRoundedRect(QRectF(0, 0, filled, height()), radius, radius);
    }
}

} // namespace platform::ui
