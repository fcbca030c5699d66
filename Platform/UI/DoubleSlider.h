#pragma once

#include <QColor>
#include <QWidget>

namespace platform::ui {

// A horizontal slider over a range of doubles. Pressing starts an edit,
// moving sets the value, releasing ends the edit. A press on the knob keeps
// the grab point under the pointer; a press elsewhere on the track jumps the
// value there first.
class DoubleSlider final : public QWidget {
    Q_OBJECT
public:
    static constexpr double knobDiameter = 12;
    static constexpr double trackThickness = 4;

    explicit DoubleSlider(QWidget* parent = nullptr);

    // An empty or reversed range becomes a single value; non-finite ends are refused.
    void setRange(double minimum, double maximum);
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }

    // Sets the value from the owner, clamped to the range; emits nothing.
    // While the user is editing, the owner's value is ignored so the knob
    // stays under the pointer.
    void setValue(double value);
    double value() const { return value_; }
    bool isEditing() const { return editing_; }

    void setTint(const QColor& tint);

    // Geometry shared by drawing and pointer handling, for a slider `width` wide.
    static double valueForX(double x, double width, double minimum, double maximum);
    static double xForValue(double value, double width, double minimum, double maximum);

    QSize sizeHint() const override { return {160, 16}; }

Q_SIGNALS:
    // The user moved the value (press on the track or a move while editing).
    void valueEdited(double value);
    // True when a press starts an edit, false when its release ends it.
    void editingChanged(bool editing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void editTo(double x);

    double minimum_ = 0;
    double maximum_ = 1;
    double value_ = 0;
    bool editing_ = false;
    double grabOffset_ = 0;
    QColor tint_;
};

} // namespace platform::ui
