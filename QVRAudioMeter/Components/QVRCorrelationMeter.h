#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <array>

#include "Platform/UI/RedrawThrottle.h"

namespace QVRAudioMeter {

// Red below -0.5, orange below 0, yellow below 0.5, green from 0.5 up.
QColor correlationIndicatorColor(float correlation);

// How far the horizontal meter's indicator moves right from the middle.
double horizontalIndicatorOffset(float correlation, double width);
// How far the vertical meter's indicator moves down from the middle.
double verticalIndicatorOffset(float correlation, double height);

// The indicator's rectangle on `bar` for a correlation.
QRectF correlationIndicatorRect(const QRectF& bar, float correlation, bool vertical);
// The pixels a change of correlation redraws: the indicator where it was
// and where it goes (with the pixels its rounded, smoothed edges touch);
// empty when it stays.
QRect correlationChangedRect(const QRectF& bar, float before, float after, bool vertical);

struct CorrelationZone {
    QRectF rect;
    QColor color;
};
// The four zones of a bar `width` × `height`, from the -1 end to the +1 end,
// inside the 1-point inset band.
std::array<CorrelationZone, 4> correlationZones(double width, double height, bool vertical);

// What both orientations of the meter keep: the bar's size, whether labels
// show, and the reading shown. A new reading repaints only where the
// indicator was and goes.
class QVRCorrelationMeterBase : public QWidget {
protected:
    QVRCorrelationMeterBase(double width, double height, bool showLabels, QWidget* parent);
    void showReading(float correlation, const QRectF& bar, bool vertical);

    double width_;
    double height_;
    bool showLabels_;
    float correlation_ = 1.0f;
    platform::ui::RedrawThrottle throttle_;
};

// Stereo correlation on a horizontal bar, -1 left to +1 right, optional labels above.
class QVRCorrelationMeter final : public QVRCorrelationMeterBase {
    Q_OBJECT
public:
    static constexpr double labelSpacing = 2;
    static constexpr double labelFontSize = 7;

    QVRCorrelationMeter(double width, double height, bool showLabels, QWidget* parent = nullptr);

    void setCorrelation(float correlation);
    float correlation() const { return correlation_; }

    // The bar's rectangle within the view.
    QRectF barRect() const;
    static double labelRowHeight();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The same on a vertical bar, +1 at the top, optional labels to the right.
class QVRVerticalCorrelationMeter final : public QVRCorrelationMeterBase {
    Q_OBJECT
public:
    static constexpr double labelSpacing = 2;
    static constexpr double labelFontSize = 6;

    QVRVerticalCorrelationMeter(double width, double height, bool showLabels, QWidget* parent = nullptr);

    void setCorrelation(float correlation);
    QRectF barRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double labelColumnWidth() const;
};

} // namespace QVRAudioMeter
