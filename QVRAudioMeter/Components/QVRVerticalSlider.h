#pragma once

#include <QWidget>

#include <optional>
#include <string_view>
#include <vector>

#include "Platform/UI/RedrawThrottle.h"

namespace QVRAudioMeter {

// The volume fader's state and law, without a screen: travel 0 (top, +10 dB)
// to 1 (bottom, -60 dB), linear from +10 to -10 dB over the upper half and a
// square law from -10 to -60 dB over the lower half. Drags move the knob by
// the pointer's travel; a tap on the scale column sets 0 dB; the laid-out
// height is adopted with a 10-point hysteresis and frozen during a drag.
class QVRVerticalSliderModel {
public:
    static constexpr double sliderWidth = 13;
    static constexpr double scaleWidth = 13;
    static constexpr double spacing = 2;
    static constexpr double trackTopOffset = 21;
    static constexpr double trackBottomOffset = 21;
    static constexpr double knobHeight = 42;
    static constexpr float maxDB = 10;
    static constexpr float midDB = -10;
    static constexpr float minDB = -60;
    // Height assumed before the first one is measured.
    static constexpr double fallbackHeight = 200;

    struct ScaleLabel {
        float db;
        std::string_view text;
        friend bool operator==(const ScaleLabel&, const ScaleLabel&) = default;
    };
    // The scale's labels for a track `trackHeight` high, each hanging below
    // its tick in a line `labelHeight` high: "10", "0" and "-10" while they
    // keep clear of each other, else "0" alone.
    static std::vector<ScaleLabel> scaleLabels(double trackHeight, double labelHeight);

    static double dbToNormalized(float db);
    static float normalizedToValue(double travel);

    double effectiveHeight() const;
    double trackHeight() const { return effectiveHeight() - trackTopOffset - trackBottomOffset; }
    double dbToY(float db, double trackHeight) const;
    // Top of the knob for the current travel.
    double knobTop() const;

    // The view appears with `value` bound and `height` laid out.
    void appear(float value, double height);
    // A later layout height.
    void heightChanged(double height);
    // The bound value changed elsewhere.
    void externalValueChanged(float value);
    // A change of the drag gesture, window y of its start and of now. Returns
    // the level to write to the binding, if any.
    std::optional<float> dragChanged(double startY, double currentY);
    void dragEnded();
    // A single tap at `x` in the view; returns the level to write, if any.
    std::optional<float> tap(double x);

    double normalizedPosition() const { return normalizedPosition_; }
    bool isDragging() const { return isDragging_; }
    double stableHeight() const { return stableHeight_; }
    double frozenHeight() const { return frozenHeight_; }
    float lastExternalValue() const { return lastExternalValue_; }

private:
    float setValueDirectly(float db);

    double normalizedPosition_ = 0.25;
    double dragStartPosition_ = 0;
    bool isDragging_ = false;
    double dragStartY_ = 0;
    float lastExternalValue_ = 0;
    double stableHeight_ = 0;
    double frozenHeight_ = 0;
};

// The volume fader: a thin track, a five-band knob and a small dB scale.
class QVRVerticalSlider final : public QWidget {
    Q_OBJECT
public:
    explicit QVRVerticalSlider(float value, QWidget* parent = nullptr);

    // The bound level changed elsewhere.
    void setValue(float value);
    float value() const { return value_; }
    const QVRVerticalSliderModel& model() const { return model_; }

    QSize sizeHint() const override { return {28, 200}; }

Q_SIGNALS:
    // The fader wrote a new level (drag or tap on the scale).
    void valueChanged(float value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void write(std::optional<float> value);

    float value_;
    QVRVerticalSliderModel model_;
    bool shown_ = false;
    std::optional<double> pressY_;
    double pressX_ = 0;
    platform::ui::RedrawThrottle throttle_;
};

} // namespace QVRAudioMeter
