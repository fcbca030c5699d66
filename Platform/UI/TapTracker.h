#pragma once

#include <QPointF>

#include <cmath>
#include <optional>

namespace platform::ui {

// Tells a tap (a press released close to where it began) from a drag, for
// widgets that react to single taps.
class TapTracker {
public:
    // How far the pointer may travel between press and release, in points.
    static constexpr double slop = 4.0;

    void press(QPointF point) { start_ = point; }
    void cancel() { start_.reset(); }
    bool isPressed() const { return start_.has_value(); }

    // True when the release ends a tap.
    bool release(QPointF point)
    {
        if (!start_)
            return false;
        const QPointF d = point - *start_;
        start_.reset();
        return std::hypot(d.x(), d.y()) <= slop;
    }

private:
    std::optional<QPointF> start_;
};

} // namespace platform::ui
