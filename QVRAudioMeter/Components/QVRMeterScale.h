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

// One label of the segment meter's own scale: its level, where the level
// sits on the meter and where the label is centred (the tick's
// height, moved inside the column near its ends).
struct SegmentScaleMark {
    float db;
    double levelY;
    double labelCentreY;
    friend bool operator==(const SegmentScaleMark&, const SegmentScaleMark&) = default;
};

// The levels the segment meter's scale labels, from the densest choice
// (0, -6, -12, -18, -24, -36, -48, -60) down to 0 dB alone: the densest one
// whose labels, `labelHeight` high, keep at least `labelGap` apart and fit in
// a column `columnHeight` high. Levels sit where the meter shows them: maxDB at
// `meterInset` below the top, minDB as far above the bottom. Levels outside
// the scale are left out; a column lower than one label gets none.
std::vector<SegmentScaleMark> segmentScaleMarks(MeterScale scale, double columnHeight, double meterInset,
                                                double labelHeight, double labelGap = 3);

// The segment meter's own scale, standing right of the meter: each label
// centred on the height of its level and thinned so that labels never
// touch. No tick marks: beside a label they would read as a minus sign.
class QVRSegmentMeterScale final : public QWidget {
    Q_OBJECT
public:
    static constexpr double fontSize = 8;
    // Space between the meter and the labels.
    static constexpr double labelInset = 2;

    // `meterInset`: how far the meter's ends lie inside this column.
    QVRSegmentMeterScale(MeterScale scale, double meterInset, QWidget* parent = nullptr);

    static QFont labelFont();
    // The width the widest label needs.
    static double preferredWidth();
    std::vector<SegmentScaleMark> marks() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MeterScale scale_;
    double meterInset_;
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
