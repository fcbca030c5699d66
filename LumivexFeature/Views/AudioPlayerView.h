#pragma once

#include <QWidget>

#include "LumivexFeature/Views/LayoutBindings.h"

class QMenu;

namespace LumivexFeature {

class LargeTimecodeView;
class TimecodeViewModel;
class WaveformSectionView;

// The main area of the audio-only layout: the file's waveform (scrubbed by
// dragging), the analysis progress while it is made, or a placeholder, with
// the timecode in a band of its own at the top left. A menu anywhere on the view
// flips the timecode overlay and the meter panel.
class AudioPlayerView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        WaveformValues waveform;
        double currentTime = 0;
        double duration = 0;
        TimecodeViewModel* timecodeViewModel = nullptr;
        WaveformScrubCallbacks scrub;
        Binding<bool> showTimecodeOverlay;
        Binding<bool> showAudioMeter;
    };

    explicit AudioPlayerView(Inputs inputs, QWidget* parent = nullptr);

    void setWaveform(WaveformValues waveform);
    void setPlayback(double currentTime, double duration);
    // Reads the display switches again.
    void syncSwitches();

    // The view's menu as it would open now (the caller owns it).
    QMenu* makeContextMenu(QWidget* parent = nullptr);

    WaveformSectionView* waveformSection() const { return section_; }
    LargeTimecodeView* timecodeOverlay() const { return timecodeOverlay_; }
    // Height of the band above the waveform that holds the timecode (0 without it).
    int timecodeBandHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeOverlay();

    Inputs inputs_;
    WaveformSectionView* section_;
    QWidget* overlayHolder_ = nullptr;
    LargeTimecodeView* timecodeOverlay_ = nullptr;
};

} // namespace LumivexFeature
