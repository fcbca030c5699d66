#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "Platform/UI/RedrawThrottle.h"
#include "Platform/UI/TapTracker.h"
#include "QVRAudioMeter/Processing/MeterTypes.h"
#include "QVRAudioMeter/QVRDozAudioBindings.h"

namespace QVRAudioMeter {

class QVRVerticalSlider;
class QVRStereoSegmentMeter;
class QVRSegmentMeterScale;
class QVRStereoClipIndicator;
class QVRMuteButton;
class QVRCorrelationMeter;
class QVRLUFSDisplay;

// "%+.1f": always a sign, one decimal.
QString formatVolume(float value);

// Where the professional panel puts its parts.
struct DozPanelLayout {
    QRectF unitCaption;
    QRectF readoutBox;
    std::optional<QRectF> clipIndicator;
    QRectF muteButton;
    QRectF fader;
    QRectF meterBackground; // also the area a tap resets the peak hold in
    QRectF stereoMeter;
    QRectF scale;
    std::optional<QRectF> correlation;
    std::optional<QRectF> lufs;
};

// Natural sizes of the parts that hold text, which depend on the fonts.
struct DozPanelTextHeights {
    double unitCaption;  // "dB"
    double clipIndicator; // lamp, gap and count box
    double correlation;   // labels, gap and bar
    double lufs;          // caption, gap and value box
    double meterScaleWidth = 17; // the meter's own scale: its widest label
    static DozPanelTextHeights measured();
};

struct DozPanelOptions {
    bool showLUFS = true;
    bool showCorrelation = true;
    bool showClipIndicator = true;
};

DozPanelLayout layoutDozPanel(QSizeF size, const DozPanelOptions& options, const DozPanelTextHeights& heights);

// The professional meter panel: volume read-out, clip lamp and mute button;
// the fader, the stereo segment meter and its compact scale; the correlation
// meter and the compact loudness read-out. Every live value comes from the
// bindings object; the fader and the mute button write back into it.
class QVRDozAudioInterface final : public QWidget {
    Q_OBJECT
public:
    static constexpr double preferredWidth = 70;

    QVRDozAudioInterface(QVRDozAudioBindings* bindings, MeterMode mode, MeterScale scale, MeterColors colors,
                         float targetLUFS, bool showLUFS, bool showCorrelation, bool showClipIndicator,
                         std::function<void()> onResetClipCount = {}, std::function<void()> onResetPeakHold = {},
                         QWidget* parent = nullptr);
    ~QVRDozAudioInterface() override;

    MeterMode mode() const { return mode_; }
    MeterScale scale() const { return scale_; }
    const MeterColors& colors() const { return colors_; }
    float targetLUFS() const { return targetLUFS_; }
    bool showLUFS() const { return options_.showLUFS; }
    bool showCorrelation() const { return options_.showCorrelation; }
    bool showClipIndicator() const { return options_.showClipIndicator; }

    void setOnResetClipCount(std::function<void()> callback);
    void setOnResetPeakHold(std::function<void()> callback) { onResetPeakHold_ = std::move(callback); }

    const DozPanelLayout& currentLayout() const { return layout_; }
    QSize sizeHint() const override;

    // Parts, for owners and tests that drive them directly (absent when hidden by the flags).
    QVRVerticalSlider* fader() const { return fader_; }
    QVRStereoSegmentMeter* segmentMeter() const { return meter_; }
    QVRStereoClipIndicator* clipIndicator() const { return clip_; }
    QVRMuteButton* muteButton() const { return mute_; }
    QVRCorrelationMeter* correlationMeter() const { return correlation_; }
    QVRLUFSDisplay* lufsDisplay() const { return lufs_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sync();

    QPointer<QVRDozAudioBindings> bindings_;
    MeterMode mode_;
    MeterScale scale_;
    MeterColors colors_;
    float targetLUFS_;
    DozPanelOptions options_;
    std::function<void()> onResetClipCount_;
    std::function<void()> onResetPeakHold_;

    DozPanelLayout layout_;
    QVRVerticalSlider* fader_ = nullptr;
    QVRStereoSegmentMeter* meter_ = nullptr;
    QVRSegmentMeterScale* scaleView_ = nullptr;
    QVRStereoClipIndicator* clip_ = nullptr;
    QVRMuteButton* mute_ = nullptr;
    QVRCorrelationMeter* correlation_ = nullptr;
    QVRLUFSDisplay* lufs_ = nullptr;

    float shownVolume_ = 0;
    bool shownMuted_ = false;
    platform::ui::TapTracker tap_;
    platform::ui::RedrawThrottle throttle_;
};

} // namespace QVRAudioMeter
