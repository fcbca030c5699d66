/*
 * Spaces out repaints with a clock and a single-shot timer. Both request() forms record what is
 * dirty and call schedule(), which either runs fire() at once or starts the timer that will.
 */
#include "Platform/UI/RedrawThrottle.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::ui {

RedrawThrottle::RedrawThrottle(QWidget* widget, double interval, const platform::Clock& clock)
    : widget_(widget)
    , interval_(std::isfinite(interval) && interval > 0 ? interval : defaultInterval)
    , clock_(clock)
{
    timer_.setSingleShot(true);
    // The widget is the connection's context, so the connection ends when the widget is destroyed.
    QObject::connect(&timer_, &QTimer::timeout, widget, [this] { fire(); });
}

double RedrawThrottle::delayFor(double now, std::optional<double> last, double interval)
{
    if (!last)
        return 0;
    const double elapsed = now - *last;
    // A clock that went backwards counts as a fresh start.
    if (elapsed < 0)
        return 0;
    return std::max(0.0, interval - elapsed);
}

void RedrawThrottle::request()
{
    pendingAll_ = true;
    schedule();
}

void RedrawThrottle::request(const QRect& area)
{
    if (area.isEmpty())
        return;
    if (!pendingAll_)
        pending_ += area;
    schedule();
}

void RedrawThrottle::schedule()
{
    // A running timer already covers this request; restarting it would push the repaint back.
    if (timer_.isActive())
        return;
    const double delay = delayFor(clock_.now(), last_, interval_);
    if (delay <= 0) {
        fire();
        return;
    }
    // Rounded up so the timer is not set short of the interval: 0.0233 s becomes 24 ms.
    timer_.start(static_cast<int>(std::ceil(delay * 1000)));
}

void RedrawThrottle::fire()
{
    last_ = clock_.now();
    const bool all = std::exchange(pendingAll_, false);
    const QRegion area = std::exchange(pending_, QRegion());
    if (!widget_)
        return;
    if (all)
        widget_->update();
    else
        widget_->update(area);
}

} // namespace platform::ui
