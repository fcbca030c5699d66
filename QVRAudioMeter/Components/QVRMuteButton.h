#pragma once

#include <QColor>
#include <QWidget>

#include "Platform/UI/TapTracker.h"

namespace QVRAudioMeter {

// An 18-point square labelled "M" that toggles the mute flag; the caption is
// orange while muted.
class QVRMuteButton final : public QWidget {
    Q_OBJECT
public:
    static constexpr double side = 18;

    explicit QVRMuteButton(bool buttonState = false, QWidget* parent = nullptr);

    void setButtonState(bool muted);
    bool buttonState() const { return buttonState_; }

    static QColor captionColor(bool muted);
    QSize sizeHint() const override { return {18, 18}; }

Q_SIGNALS:
    // A tap flipped the flag; carries the new value.
    void buttonStateChanged(bool muted);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF face() const;

    bool buttonState_;
    platform::ui::TapTracker tap_;
};

} // namespace QVRAudioMeter
