#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "LumivexFeature/Models/MediaMode.h"
#include "LumivexFeature/Views/LayoutBindings.h"

class QVBoxLayout;

namespace QVRAudioMeter {
class QVRDozAudioBindings;
class QVRDozAudioInterface;
}

namespace LumivexFeature {

class AppState;
class AudioPlayerView;
class DropTargetOverlay;
class DropZoneView;
class ImageDisplayView;
class ImageMetadataBar;
class LoadingOverlay;
class VideoWithWaveformView;
class WindowInput;

// The content of a player window. It picks the layout for the media mode
// (drop zone, video layout with its waveform and meters, still image with
// its metadata bar, or the audio-only layout), places the transport bar,
// and lays the loading and drop-target overlays over the media area. It
// reads everything from the window's AppState and forwards every user
// action to one of its operations.
//
// Changes of the state are gathered and applied in one later turn of the
// event loop; a new file (or a new layout) rebuilds the layout, everything
// else is updated in place, and time updates only move the playheads.
class ContentView : public QWidget {
    Q_OBJECT
public:
    // Makes the transport bar for the window's state and its meter switch
    // (the default makes the standard ControlsView).
    using TransportBarFactory = std::function<QWidget*(AppState&, bool showAudioMeter, QWidget* parent)>;

    static constexpr int audioMeterWidth = 70;
    static constexpr int minimumMediaHeight = 300;

    explicit ContentView(AppState& appState, TransportBarFactory makeTransportBar = {}, QWidget* parent = nullptr);
    static QWidget* standardTransportBar(AppState& appState, bool showAudioMeter, QWidget* parent);
    ~ContentView() override;

    // Whether a file drag hovers over the window (the drop-target overlay).
    void setDropTargeted(bool targeted);
    bool isDropTargeted() const { return isDropTargeted_; }

    // Applies pending state changes now (otherwise they apply in the next
    // turn of the event loop).
    void refreshNow();

    enum class Layout { standard, audioOnly };
    Layout layoutKind() const { return layoutKind_; }
    // The identity of the video layout: the file's URL, else the item's id, else "none".
    std::string videoIdentity() const;
    // How many times a layout was built (a time update builds none).
    int buildCount() const { return buildCount_; }

    // Parts, for the window and tests (null when absent).
    QWidget* mediaArea() const { return mediaArea_; }
    DropZoneView* dropZone() const { return dropZone_; }
    VideoWithWaveformView* videoLayout() const { return video_; }
    ImageDisplayView* imageView() const { return imageView_; }
    ImageMetadataBar* metadataBar() const { return metadataBar_; }
    AudioPlayerView* audioPlayer() const { return audioPlayer_; }
    QVRAudioMeter::QVRDozAudioInterface* audioMeterPanel() const { return audioMeter_; }
    QWidget* transportBar() const { return transportBar_; }
    LoadingOverlay* loadingOverlay() const { return loadingOverlay_; }
    DropTargetOverlay* dropTargetOverlay() const { return dropOverlay_; }
    QVRAudioMeter::QVRDozAudioBindings* meterBindings() const { return meterBindings_; }
    // The window's keys, drops, error alert and title, installed on this view.
    WindowInput* windowInput() const { return windowInput_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Structure {
        Layout layout = Layout::standard;
        MediaMode mode = MediaMode::empty;
        std::string identity;
        bool meterColumn = false;
        bool operator==(const Structure&) const = default;
    };

    void scheduleRefresh();
    void refresh();
    Structure structureNow() const;
    void build(const Structure& structure);
    void buildStandard(const Structure& structure);
    void buildAudioOnly();
    void placeTransportBar(QVBoxLayout* column);
    void updateInPlace();
    void updatePlayback();
    void syncOverlays();
    void syncMeterBindings();
    void writeBackMeterBindings();
    WaveformValues waveformValues();
    DisplaySwitches switches();
    WaveformScrubCallbacks scrubCallbacks();

    AppState& appState_;
    TransportBarFactory makeTransportBar_;
    bool isDropTargeted_ = false;
    bool refreshPending_ = false;
    bool built_ = false;
    Structure structure_;
    Layout layoutKind_ = Layout::standard;
    int buildCount_ = 0;

    QVRAudioMeter::QVRDozAudioBindings* meterBindings_;
    WindowInput* windowInput_ = nullptr;
    bool syncingBindings_ = false;
    std::shared_ptr<const QVRMediaHolder::WaveformData> waveform_;
    bool waveformDirty_ = true;
    bool transportShowsMeter_ = false;

    QWidget* root_ = nullptr;
    QWidget* mediaArea_ = nullptr;
    QVBoxLayout* transportColumn_ = nullptr;
    QPointer<QWidget> transportBar_;
    DropZoneView* dropZone_ = nullptr;
    VideoWithWaveformView* video_ = nullptr;
    ImageDisplayView* imageView_ = nullptr;
    ImageMetadataBar* metadataBar_ = nullptr;
    AudioPlayerView* audioPlayer_ = nullptr;
    QVRAudioMeter::QVRDozAudioInterface* audioMeter_ = nullptr;
    LoadingOverlay* loadingOverlay_ = nullptr;
    DropTargetOverlay* dropOverlay_ = nullptr;
};

} // namespace LumivexFeature
