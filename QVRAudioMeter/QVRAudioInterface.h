#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "Platform/UI/RedrawThrottle.h"
#include "QVRAudioMeter/QVRAudioBindings.h"

namespace QVRAudioMeter {

class QVRVerticalSlider;
class QVRMuteButton;
class QVRAudioMeter;

// Where the simple panel puts its parts.
struct SimplePanelLayout {
    QRectF background;
    QRectF readoutBox;
    QRectF muteButton;
    QRectF fader;
    QRectF meterBackground;
    QRectF levelMeter;
};

SimplePanelLayout layoutSimplePanel(QSizeF size);

// A plain meter column: the volume read-out and the mute button over the
// fader beside a two-bar level meter. The level meter lights its full height
// at 100 percent.
class QVRAudioInterface final : public QWidget {
    Q_OBJECT
public:
    static constexpr double panelWidth = 45;

    explicit QVRAudioInterface(QVRAudioBindings* bindings, QWidget* parent = nullptr);
    ~QVRAudioInterface() override;

    const SimplePanelLayout& currentLayout() const { return layout_; }
    QVRVerticalSlider* fader() const { return fader_; }
    QVRMuteButton* muteButton() const { return mute_; }
    QVRAudioMeter* levelMeter() const { return meter_; }

    QSize sizeHint() const override { return {45, 300}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();

    QPointer<QVRAudioBindings> bindings_;
    SimplePanelLayout layout_;
    QVRVerticalSlider* fader_;
    QVRMuteButton* mute_;
    QVRAudioMeter* meter_;
    float shownVolume_ = 0;
    platform::ui::RedrawThrottle throttle_;
};

} // namespace QVRAudioMeter
