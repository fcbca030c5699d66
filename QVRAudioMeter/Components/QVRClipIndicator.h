#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "Platform/UI/RedrawThrottle.h"
#include "Platform/UI/TapTracker.h"

namespace QVRAudioMeter {

// The count as shown: "999+" above 999, else plain decimal digits.
QString formatCount(std::int64_t count);

// Colours of the clip lamp for a clip state and count.
struct ClipIndicatorColors {
    QColor lamp;
    QColor caption;
    QColor count;
};
ClipIndicatorColors clipIndicatorColors(bool isClipping, std::int64_t clipCount);

// A stereo pair folded into one lamp: clipping when either clips, the sum of
// both counts (saturating instead of overflowing).
struct ClipState {
    bool isClipping;
    std::int64_t clipCount;
};
ClipState foldStereo(bool leftClipping, bool rightClipping, std::int64_t leftCount, std::int64_t rightCount);

// A lamp that lights while the signal clips, glows dimly while clips have
// been counted, and optionally shows the count below it. A tap on the lamp
// asks the owner to reset the count; the indicator resets nothing itself.
class QVRClipIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr double countBoxHeight = 10;
    static constexpr double spacing = 2;

    QVRClipIndicator(double width, double height, bool showCount, QWidget* parent = nullptr);

    void setState(bool isClipping, std::int64_t clipCount);
    bool isClipping() const { return isClipping_; }
    std::int64_t clipCount() const { return clipCount_; }

    void setOnReset(std::function<void()> onReset) { onReset_ = std::move(onReset); }

    // The lamp's rectangle (the part that takes taps) within the view.
    QRectF lampRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double width_;
    double height_;
    bool showCount_;
    bool isClipping_ = false;
    std::int64_t clipCount_ = 0;
    std::function<void()> onReset_;
    platform::ui::TapTracker tap_;
    platform::ui::RedrawThrottle throttle_;
};

// One lamp for a stereo pair, 14 points high.
class QVRStereoClipIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr double lampHeight = 14;

    QVRStereoClipIndicator(double width, bool showCount, QWidget* parent = nullptr);

    void setState(bool leftClipping, bool rightClipping, std::int64_t leftClipCount, std::int64_t rightClipCount);
    void setOnReset(std::function<void()> onReset) { indicator_->setOnReset(std::move(onReset)); }
    QVRClipIndicator& indicator() { return *indicator_; }

    QSize sizeHint() const override { return indicator_->sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QVRClipIndicator* indicator_;
};

} // namespace QVRAudioMeter
