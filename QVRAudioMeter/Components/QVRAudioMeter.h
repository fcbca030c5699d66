#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <array>
#include <optional>

#include "Platform/UI/RedrawThrottle.h"

namespace QVRAudioMeter {

// The two channels' levels in percent (0 at the bottom of a scale, 100 at its top).
struct LeftRightVolumePercents {
    double left = 0;
    double right = 0;
    friend bool operator==(const LeftRightVolumePercents&, const LeftRightVolumePercents&) = default;
};

struct LevelBand {
    QRectF rect;
    QColor color;
};

// The fixed colour bands of one bar `height` high: red top sixth, yellow
// next sixth, green lower two thirds.
std::array<LevelBand, 3> levelMeterBands(double height);

// The lit height of a bar: |meterHeight ÷ 100 × percent|, at most the bar's
// height; nothing lit for a value that is not a number.
double litHeight(double meterHeight, double percent, double barHeight);

// A two-bar level meter: each 3-point bar lit from the bottom in proportion
// to its percentage over fixed colour bands. 100 percent lights `meterHeight`
// points; by default the meter's own height, so 100 percent fills each bar.
class QVRAudioMeter final : public QWidget {
    Q_OBJECT
public:
    static constexpr double barWidth = 3;
    static constexpr double barGap = 1;
    static constexpr double meterWidth = 7;

    explicit QVRAudioMeter(QWidget* parent = nullptr);

    void setLeftRightVolumePercents(const LeftRightVolumePercents& percents);
    const LeftRightVolumePercents& leftRightVolumePercents() const { return percents_; }

    // A fixed height in points for 100 percent; without one, the meter's height.
    void setMeterHeight(std::optional<double> meterHeight);
    double meterHeight() const;

    // The left and right bars' rectangles in a meter of `size`.
    static std::pair<QRectF, QRectF> barRects(QSizeF size);

    QSize sizeHint() const override { return {7, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LeftRightVolumePercents percents_;
    std::optional<double> meterHeight_;
    platform::ui::RedrawThrottle throttle_;
};

} // namespace QVRAudioMeter
