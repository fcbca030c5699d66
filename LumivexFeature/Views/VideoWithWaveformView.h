#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "LumivexFeature/Views/LayoutBindings.h"
#include "LumivexFeature/Views/PlayerLayoutModel.h"

class QMenu;

namespace platform {
class UserDefaults;
}

namespace QVRAudioMeter {
class QVRDozAudioBindings;
class QVRDozAudioInterface;
}

namespace LumivexFeature {

class MediaPlayerEngine;
class PlayerView;
class LargeTimecodeView;
class TimecodeViewModel;
class WaveformSectionView;

// The divider's 24-point hit strip: a vertical drag (after 10 points) moves
// the divider; the share is stored once, on release. Shows the resize cursor
// while the pointer is over it and draws the grip pill.
class DividerDragHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr double hitHeight = kDividerHeight + 16;

    // `totalHeight` gives H; `persistedRatio` reads the stored share;
    // `onDragRatio` reports the live share (none when the drag ended);
    // `onStore` stores the share at the end of a drag.
    DividerDragHandle(std::function<double()> totalHeight, std::function<double()> persistedRatio,
                      std::function<void(std::optional<double>)> onDragRatio, std::function<void(double)> onStore,
                      QWidget* parent = nullptr);

    bool isDragging() const { return drag_.isDragging(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<double()> totalHeight_;
    std::function<double()> persistedRatio_;
    std::function<void(std::optional<double>)> onDragRatio_;
    std::function<void(double)> onStore_;
    DividerDrag drag_;
    std::optional<double> pressY_;
};

// The video layout: the render surface with the timecode overlay and the
// display menu, the meter column on its right, then the divider and the
// waveform strip. Meter, divider and strip exist only when the media has
// audio and their switch is on. The strip's share of the height is stored
// under "waveformHeightRatio" and changed by dragging the divider.
class VideoWithWaveformView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<MediaPlayerEngine> engine;
        WaveformValues waveform;
        double currentTime = 0;
        double duration = 0;
        TimecodeViewModel* timecodeViewModel = nullptr;
        // Volume, mute and the fifteen meter values of the meter panel.
        QVRAudioMeter::QVRDozAudioBindings* meterBindings = nullptr;
        std::function<void()> onResetClipCount;
        std::function<void()> onResetPeakHold;
        WaveformScrubCallbacks scrub;
        DisplaySwitches switches;
        bool hasAudio = false;
    };

    VideoWithWaveformView(Inputs inputs, platform::UserDefaults& defaults, QWidget* parent = nullptr);
    ~VideoWithWaveformView() override;

    // In-place updates from the owner. A different engine gets a new render surface.
    void setEngine(const std::shared_ptr<MediaPlayerEngine>& engine);
    void setWaveform(WaveformValues waveform);
    void setPlayback(double currentTime, double duration);
    void setHasAudio(bool hasAudio);
    // Reads the display switches again and shows what they ask for.
    void syncSwitches();

    // The display menu of the player area, as it would open now (the caller owns it).
    QMenu* makeContextMenu(QWidget* parent = nullptr);

    double effectiveRatio() const { return dragRatio_ ? *dragRatio_ : persistedRatio(); }
    double persistedRatio() const;
    VideoLayoutGeometry geometryNow() const;

    // Parts, for the owner and tests (null when absent).
    QWidget* playerArea() const { return playerArea_; }
    PlayerView* playerView() const { return playerView_; }
    LargeTimecodeView* timecodeOverlay() const { return timecodeOverlay_; }
    QVRAudioMeter::QVRDozAudioInterface* meterPanel() const { return meterPanel_; }
    QWidget* divider() const { return divider_; }
    DividerDragHandle* dividerHandle() const { return handle_; }
    QWidget* waveformStrip() const { return strip_; }
    WaveformSectionView* waveformSection() const { return section_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void relayout();
    void syncParts();

    Inputs inputs_;
    platform::UserDefaults& defaults_;
    std::optional<double> dragRatio_;

    QWidget* playerArea_;
    PlayerView* playerView_ = nullptr;
    std::weak_ptr<MediaPlayerEngine> shownEngine_;
    LargeTimecodeView* timecodeOverlay_ = nullptr;
    QVRAudioMeter::QVRDozAudioInterface* meterPanel_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* strip_ = nullptr;
    WaveformSectionView* section_ = nullptr;
    DividerDragHandle* handle_ = nullptr;
};

} // namespace LumivexFeature
