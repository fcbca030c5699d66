#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "Platform/UI/RedrawThrottle.h"

namespace QVRAudioMeter {

// "---" for a value that is not finite or below -99, else the value with
// `precision` decimals ("%.1f" for 1).
QString formatLUFS(float value, int precision);
// "---" for a range that is not a number or negative, else "%.1f" ("inf" for +∞).
QString formatLU(float value);
// Gray without a value; else by distance d from the target: red above +2,
// orange above 0, green above -2, yellow otherwise.
QColor colorForLUFS(float value, float targetLUFS);
// The same four-way rule on a difference, without the gray case.
QColor colorForDifference(float difference);

// Where the loudness bar's indicator sits: its offset from the middle of a bar
// `width` wide, or nothing when the value is not finite or is -99 or lower.
std::optional<double> lufsBarIndicatorOffset(float currentLUFS, float targetLUFS, float range, double width);

// Loudness read-out: compact (integrated loudness under "LUFS") or full
// ("LOUDNESS" with integrated, short-term, momentary and range). New values
// repaint only when what it shows changes: the compact read-out's box when its
// number or colour does.
class QVRLUFSDisplay final : public QWidget {
    Q_OBJECT
public:
    struct Values {
        float integrated;
        float shortTerm;
        float momentary;
        float loudnessRange;
    };

    // One number as shown: its text and colour.
    struct Readout {
        QString text;
        QColor color;
        bool operator==(const Readout&) const = default;
    };
    // The numbers a layout shows for `values`, in drawing order: integrated
    // only when compact; integrated, short-term, momentary and range else.
    static std::vector<Readout> readouts(const Values& values, float targetLUFS, bool compact);

    QVRLUFSDisplay(float targetLUFS, bool compact, QWidget* parent = nullptr);

    void setValues(const Values& values);
    const Values& values() const { return values_; }

    // The compact layout's value box within the view.
    QRectF compactValueBox() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCompact(QPainter& painter, const QRect& area);
    void paintFull(QPainter& painter);

    float targetLUFS_;
    bool compact_;
    Values values_;
    platform::ui::RedrawThrottle throttle_;
};

// A horizontal bar: the target at the middle, the ends half a range away.
class QVRLUFSMeterBar final : public QWidget {
    Q_OBJECT
public:
    QVRLUFSMeterBar(float targetLUFS, float range, double width, double height, QWidget* parent = nullptr);

    void setCurrentLUFS(float value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float targetLUFS_;
    float range_;
    double width_;
    double height_;
    float current_;
    platform::ui::RedrawThrottle throttle_;
};

} // namespace QVRAudioMeter
