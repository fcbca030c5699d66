#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "QVRAudioMeter/Processing/MeterTypes.h"

namespace QVRAudioMeter {

// "+" and the integer part for values above 0, else the integer part
// truncated toward zero ("+10", "0", "-18").
QString formatDB(float value);

// One label of the compact scale, with the vertical centre of its row.
struct ScaleLabel {
    QString text;
    double centreY;
};

// (maxDB − db) ÷ range × totalHeight − totalHeight × 0.5: where a level sits,
// measured from the middle of the scale.
double yOffsetForDB(MeterScale scale, float db, double totalHeight);

// The compact scale's labels in a column `height` high whose label rows are
// `labelHeight` high: the top value at the top, the bottom value at the
// bottom and, when 0 dB lies strictly inside the scale, "0" at the height of
// 0 dB.
std::vector<ScaleLabel> compactScaleLabels(MeterScale scale, double height, double labelHeight);

// Top, 0 dB (when inside) and bottom labels of a compact scale; its labels only.
class QVRCompactMeterScale final : public QWidget {
    Q_OBJECT
public:
    QVRCompactMeterScale(MeterScale scale, double width, double fontSize, QWidget* parent = nullptr);

    MeterScale scale() const { return scale_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MeterScale scale_;
    double width_;
    double fontSize_;
};

struct ScaleMark {
    float db;
    bool isMajor;
    friend bool operator==(const ScaleMark&, const ScaleMark&) = default;
};

// Marks from maxDB down in steps of `minorTickInterval` while not below
// minDB. An interval that is not a positive number gives no marks; so does
// a step too small to move the value.
std::vector<ScaleMark> scaleMarks(MeterScale scale, float majorTickInterval, float minorTickInterval);
// maxDB at 0, minDB at `height`.
double yPositionForDB(MeterScale scale, float db, double height);

// The full scale: a mark every minor interval, optionally with tick lines.
class QVRMeterScale final : public QWidget {
    Q_OBJECT
public:
    QVRMeterScale(MeterScale scale, double width, double fontSize, bool showTicks, float majorTickInterval,
                  float minorTickInterval, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MeterScale scale_;
    double width_;
    double fontSize_;
    bool showTicks_;
    std::vector<ScaleMark> marks_;
};

} // namespace QVRAudioMeter
