#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <vector>

#include "Platform/UI/RedrawThrottle.h"
#include "QVRAudioMeter/Processing/MeterTypes.h"

namespace QVRAudioMeter {

// Fixed settings of one segment column.
struct SegmentMeterConfig {
    int segmentCount = 24; // at least 1 is used
    double segmentWidth = 4;
    double segmentGap = 1;
    MeterScale scale = MeterScale::extended;
    MeterColors colors = MeterColors::ebu();
};

// The live values one drawing reads.
struct SegmentMeterValues {
    float levelDB = detail::negativeInfinity;
    float peakHoldDB = detail::negativeInfinity;
    std::optional<float> rmsDB;
    bool isClipping = false;
};

// How a segment shows, in order of precedence.
enum class SegmentLook { hold, lit, rms, unlit };

struct SegmentFill {
    float db;
    SegmentLook look;
    QRectF rect;
    QColor color;
};

// Everything one drawing fills: segments bottom (index 0) to top, then the
// clip cap when the channel clips.
struct SegmentMeterDrawing {
    std::vector<SegmentFill> segments;
    std::optional<QRectF> clipCap;
};

int effectiveSegmentCount(const SegmentMeterConfig& config);
float dbPerSegment(const SegmentMeterConfig& config);
float dbForSegment(const SegmentMeterConfig& config, int index);
// The zone colour of a level, opaque, from the zone's sRGB triple.
QColor colorForDB(const MeterColors& colors, float db);
// The column laid out in a canvas `height` points high.
SegmentMeterDrawing layoutSegmentMeter(const SegmentMeterConfig& config, const SegmentMeterValues& values,
                                       double height);
// The part of that canvas that draws differently for `after` than for
// `before`: the segments whose colour changed and the clip cap when it came
// or went. Empty when both draw the same.
QRectF segmentMeterChangedRect(const SegmentMeterConfig& config, const SegmentMeterValues& before,
                               const SegmentMeterValues& after, double height);

// A vertical LED-style level meter: segments lit up to the level, a white
// peak-hold segment, a dimmed RMS marker and a red clip cap. Repaints at most
// thirty times a second, and only the segments that changed.
class QVRSegmentMeter final : public QWidget {
    Q_OBJECT
public:
    explicit QVRSegmentMeter(const SegmentMeterConfig& config, QWidget* parent = nullptr);

    void setValues(const SegmentMeterValues& values);
    const SegmentMeterValues& values() const { return values_; }
    const SegmentMeterConfig& config() const { return config_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the column stands in the widget: centred, on a whole point.
    double columnLeft() const;

    SegmentMeterConfig config_;
    SegmentMeterValues values_;
    platform::ui::RedrawThrottle throttle_;
};

// Two segment meters side by side, `channelGap` apart, left then right.
class QVRStereoSegmentMeter final : public QWidget {
    Q_OBJECT
public:
    QVRStereoSegmentMeter(const SegmentMeterConfig& config, double channelGap, QWidget* parent = nullptr);

    void setValues(const SegmentMeterValues& left, const SegmentMeterValues& right);
    QVRSegmentMeter& left() { return *left_; }
    QVRSegmentMeter& right() { return *right_; }

    // The two columns' rectangles in a stereo meter of `size`, centred.
    static std::pair<QRectF, QRectF> columnRects(const SegmentMeterConfig& config, double channelGap, QSizeF size);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    SegmentMeterConfig config_;
    double channelGap_;
    QVRSegmentMeter* left_;
    QVRSegmentMeter* right_;
};

} // namespace QVRAudioMeter
