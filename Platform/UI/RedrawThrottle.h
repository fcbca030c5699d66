#pragma once

#include <optional>

#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "Platform/Foundation/Clock.h"

namespace platform::ui {

// Limits how often a widget repaints: a request within the interval after
// the last repaint is held until the interval has passed, and requests in
// between collapse into that one repaint. A request may name the part of the
// widget that changed; the repaint then covers the parts named since the
// last one (the whole widget once any request named it all).
class RedrawThrottle final {
public:
    static constexpr double defaultInterval = 1.0 / 30.0;

    explicit RedrawThrottle(QWidget* widget, double interval = defaultInterval,
                            const platform::Clock& clock = platform::steadyClock());

    RedrawThrottle(const RedrawThrottle&) = delete;
    RedrawThrottle& operator=(const RedrawThrottle&) = delete;

    // Asks for a repaint of the whole widget.
    void request();
    // Asks for a repaint of `area` (widget coordinates); an empty area asks
    // for nothing.
    void request(const QRect& area);
    bool isPending() const { return timer_.isActive(); }

    // Seconds to wait before repainting, for a request at `now` when the last
    // repaint was at `last` (no value before the first).
    static double delayFor(double now, std::optional<double> last, double interval);

private:
    void schedule();
    void fire();

    QPointer<QWidget> widget_;
    double interval_;
    const platform::Clock& clock_;
    std::optional<double> last_;
    QTimer timer_;
    QRegion pending_;
    bool pendingAll_ = false;
};

} // namespace platform::ui
