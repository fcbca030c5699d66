#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace platform::ui {

// An indeterminate activity indicator: twelve spokes, the brightest one
// turning once a second while the spinner is visible.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    static constexpr int spokeCount = 12;

    explicit Spinner(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return color_; }

    // Index of the brightest spoke (0 at twelve o'clock, clockwise).
    int phase() const;

    // Opacity of spoke `index` when spoke `phase` is the brightest.
    static double spokeOpacity(int index, int phase);

    // Test switch: with a value every spinner stops its timer and draws that
    // phase, so rendered images are repeatable; nothing resumes animation.
    static void setFrozenPhaseForTesting(std::optional<int> phase);

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void advance();

    QColor color_;
    QTimer timer_;
    int phase_ = 0;
};

} // namespace platform::ui
