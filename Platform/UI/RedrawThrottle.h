#pragma once

#include <optional>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "Platform/Foundation/Clock.h"

namespace platform::ui {

// Limits how often a widget repaints: a request within the interval after
// the last repaint is held until the interval has passed, and requests in
// between collapse into that one repaint.
class RedrawThrottle final {
public:
    static constexpr double defaultInterval = 1.0 / 30.0;

    explicit RedrawThrottle(QWidget* widget, double interval = defaultInterval,
                            const platform::Clock& clock = platform::steadyClock());

    RedrawThrottle(const RedrawThrottle&) = delete;
    RedrawThrottle& operator=(const RedrawThrottle&) = delete;

    // Asks for a repaint of the widget.
    void request();
    bool isPending() const { return timer_.isActive(); }

    // Seconds to wait before repainting, for a request at `now` when the last
    // repaint was at `last` (no value before the first).
    static double delayFor(double now, std::optional<double> last, double interval);

private:
    void fire();

    QPointer<QWidget> widget_;
    double interval_;
    const platform::Clock& clock_;
    std::optional<double> last_;
    QTimer timer_;
};

} // namespace platform::ui
