/*
 * Draws a small "M" square and turns a left click on it into a flip of the mute flag. The press
 * goes to the tap tracker; the release decides whether the flag flips, the widget repaints and
 * buttonStateChanged goes out. A flag set through setButtonState repaints without a signal, so an
 * owner can echo the new value back without a loop.
 */
#include "QVRAudioMeter/Components/QVRMuteButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "QVRAudioMeter/Color_Extension.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;

QVRMuteButton::QVRMuteButton(bool buttonState, QWidget* parent)
    : QWidget(parent)
    , buttonState_(buttonState)
{
    setFocusPolicy(Qt::NoFocus);
}

void QVRMuteButton::setButtonState(bool muted)
{
    if (muted == buttonState_)
        return;
    buttonState_ = muted;
    update();
}

QColor QVRMuteButton::captionColor(bool muted)
{
    return muted ? SystemColors::orange() : SystemColors::black();
}

QRectF QVRMuteButton::face() const
{
    // Half the spare room goes on each side: a widget 30 wide puts the square at x = 6.
    return {(width() - side) / 2.0, (height() - side) / 2.0, side, side};
}

void QVRMuteButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = face();
    painter.setPen(Qt::NoPen);
    painter.setBrush(audioSliderKnobColor3());
    painter.drawRoundedRect(r, 3, 3);
    painter.setFont(platform::ui::font(platform::ui::TextStyle::callout, QFont::Bold));
    painter.setPen(captionColor(buttonState_));
    painter.drawText(r, Qt::AlignCenter, QStringLiteral("M"));
}

void QVRMuteButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    tap_.press(event->position());
    event->accept();
}

void QVRMuteButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !tap_.isPressed()) {
        event->ignore();
        return;
    }
    // The tracker is asked first so that it also gets a release outside the widget; the other
    // order would skip that call.
    if (tap_.release(event->position()) && rect().contains(event->position().toPoint())) {
        buttonState_ = !buttonState_;
        update();
        Q_EMIT buttonStateChanged(buttonState_);
    }
    event->accept();
}

} // namespace QVRAudioMeter
