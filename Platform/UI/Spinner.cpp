/*
 * Draws a ring of fading spokes and steps the brightest one forward on a timer that runs only
 * between show and hide. advance() moves phase_, and paintEvent() reads it through phase(), where
 * a frozen phase shared by all spinners takes precedence.
 */
#include "Platform/UI/Spinner.h"

#include <QPainter>

#include <atomic>
#include <cmath>

#include "Platform/UI/SystemColors.h"

namespace platform::ui {

namespace {
// -1: not frozen.
std::atomic<int> frozenPhase{-1};
} // namespace

Spinner::Spinner(QWidget* parent)
    : QWidget(parent)
    , color_(SystemColors::label())
{
    setFocusPolicy(Qt::NoFocus);
    // Integer division gives 83 ms a step, so a full turn takes 996 ms.
    timer_.setInterval(1000 / spokeCount);
    connect(&timer_, &QTimer::timeout, this, &Spinner::advance);
}

void Spinner::setColor(const QColor& color)
{
    if (color_ == color)
        return;
    color_ = color;
    update();
}

int Spinner::phase() const
{
    const int frozen = frozenPhase.load();
    return frozen >= 0 ? frozen % spokeCount : phase_;
}

// The double modulo keeps the distance in 0 to 11 for negative differences too. With phase 2,
// spoke 11 gives -9, hence 3 behind and an opacity of about 0.77; spoke 3 is 11 behind and gets
// the floor of 0.15.
double Spinner::spokeOpacity(int index, int phase)
{
    // Spokes trail behind the brightest one, fading to a floor.
    const int behind = ((phase - index) % spokeCount + spokeCount) % spokeCount;
    return std::max(0.15, 1.0 - behind * (0.85 / (spokeCount - 1)));
}

void Spinner::setFrozenPhaseForTesting(std::optional<int> phase)
{
    // Wrapping keeps a given phase from colliding with the -1 marker: -1 is stored as 11.
    frozenPhase.store(phase ? ((*phase % spokeCount) + spokeCount) % spokeCount : -1);
}

void Spinner::advance()
{
    // A timer that was running when the phase was frozen stops itself at its next tick.
    if (frozenPhase.load() >= 0) {
        timer_.stop();
        return;
    }
    phase_ = (phase_ + 1) % spokeCount;
    update();
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (frozenPhase.load() < 0)
        timer_.start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double side = std::min(width(), height());
    if (side <= 0)
        return;
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double outer = side / 2.0;
    const double inner = outer * 0.45;
    const double thickness = std::max(1.0, side * 0.09);
    const int current = phase();
    for (int i = 0; i < spokeCount; ++i) {
        const double angle = 2 * M_PI * i / spokeCount;
        // Widget y grows downwards, hence the minus: spoke 0 points up and spoke 3 to the right.
        const QPointF dir(std::sin(angle), -std::cos(angle));
        QPen pen(SystemColors::withOpacity(color_, spokeOpacity(i, current)), thickness, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // The line stops half a thickness short so that its round cap stays inside the circle.
        painter.drawLine(centre + dir * inner, centre + dir * (outer - thickness / 2));
    }
}

} // namespace platform::ui
