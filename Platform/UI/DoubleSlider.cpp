/*
 * Turns pointer positions into a value in a range and draws that value as a knob on a track. Press
 * and move handlers feed editTo(), which maps the position through valueForX(), while painting and
 * knob hit testing use the inverse, xForValue(). The two mappings must stay inverses, or the knob
 * would slip away from the pointer. editing_ separates the two sources of change: between press
 * and release the pointer owns the value, otherwise setValue() does.
 */
#include "Platform/UI/DoubleSlider.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/UI/SystemColors.h"

namespace platform::ui {

DoubleSlider::DoubleSlider(QWidget* parent)
    : QWidget(parent)
    , tint_(SystemColors::blue())
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DoubleSlider::setRange(double minimum, double maximum)
{
    if (!std::isfinite(minimum) || !std::isfinite(maximum))
        return;
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
    // The value is pulled into the new range without a signal, even in the middle of an edit.
    value_ = std::clamp(value_, minimum_, maximum_);
    update();
}

void DoubleSlider::setValue(double value)
{
    // NaN has to be refused here because std::clamp would let it through; an infinite value simply
    // lands on an end of the range.
    if (editing_ || std::isnan(value))
        return;
    const double v = std::clamp(value, minimum_, maximum_);
    if (v == value_)
        return;
    value_ = v;
    update();
}

void DoubleSlider::setTint(const QColor& tint)
{
    tint_ = tint;
    update();
}

// The knob's centre travels from half a knob inside the left edge to half a knob inside the right
// one. At width 112 that leaves 100 usable pixels, so x = 56 gives (56 - 6) / 100 = 0.5 of the
// range. A slider no wider than the knob, or an empty range, yields the minimum.
double DoubleSlider::valueForX(double x, double width, double minimum, double maximum)
{
    const double usable = width - knobDiameter;
    if (!(usable > 0) || !(maximum > minimum))
        return minimum;
    const double fraction = std::clamp((x - knobDiameter / 2) / usable, 0.0, 1.0);
    return minimum + fraction * (maximum - minimum);
}

double DoubleSlider::xForValue(double value, double width, double minimum, double maximum)
{
    const double usable = std::max(0.0, width - knobDiameter);
    const double fraction = maximum > minimum ? std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0) : 0.0;
    return knobDiameter / 2 + fraction * usable;
}

void DoubleSlider::editTo(double x)
{
    const double v = valueForX(x - grabOffset_, width(), minimum_, maximum_);
    if (v == value_)
        return;
    value_ = v;
    update();
    Q_EMIT valueEdited(v);
}

void DoubleSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || editing_) {
        event->ignore();
        return;
    }
    // Set before the signal, so a setValue() call made from a connected slot is already ignored.
    editing_ = true;
    Q_EMIT editingChanged(true);
    const double x = event->position().x();
    const double knobX = xForValue(value_, width(), minimum_, maximum_);
    if (std::abs(x - knobX) <= knobDiameter / 2) {
        // With the knob centred at 56, a press at 60 stores 4; a later move to 70 then centres the
        // knob at 66.
        grabOffset_ = x - knobX;
    } else {
        grabOffset_ = 0;
        editTo(x);
    }
    event->accept();
}

void DoubleSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!editing_) {
        event->ignore();
        return;
    }
    editTo(event->position().x());
    event->accept();
}

void DoubleSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !editing_) {
        event->ignore();
        return;
    }
    editing_ = false;
    grabOffset_ = 0;
    Q_EMIT editingChanged(false);
    event->accept();
}

void DoubleSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const double cy = height() / 2.0;
    const double left = knobDiameter / 2;
    const double right = std::max(left, width() - knobDiameter / 2);
    const double knobX = xForValue(value_, width(), minimum_, maximum_);
    const double r = trackThickness / 2;
    painter.setBrush(SystemColors::withOpacity(SystemColors::white(), 0.2));
    painter.drawRoundedRect(QRectF(left, cy - r, right - left, trackThickness), r, r);
    painter.setBrush(tint_);
    painter.drawRoundedRect(QRectF(left, cy - r, knobX - left, trackThickness), r, r);
    painter.setBrush(isEnabled() ? SystemColors::white() : SystemColors::gray());
    painter.drawEllipse(QPointF(knobX, cy), knobDiameter / 2, knobDiameter / 2);
}

} // namespace platform::ui
