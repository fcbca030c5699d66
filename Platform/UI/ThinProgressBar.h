#pragma once

#include <QColor>
#include <QWidget>

namespace platform::ui {

// A thin linear progress bar: a rounded track with the filled fraction in the
// tint colour.
class ThinProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit ThinProgressBar(QWidget* parent = nullptr);

    // Fraction done, clamped to 0…1; a value that is not a number counts as 0.
    void setValue(double value);
    double value() const { return value_; }

    void setTint(const QColor& tint);
    QColor tint() const { return tint_; }

    // Width of the filled part for a bar `width` wide.
    static double filledWidth(double value, double width);

    QSize sizeHint() const override { return {120, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
    QColor tint_;
};

} // namespace platform::ui
