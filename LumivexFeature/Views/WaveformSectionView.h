#pragma once

#include <QWidget>

#include "LumivexFeature/Views/LayoutBindings.h"
#include "LumivexFeature/Views/PlayerLayoutModel.h"

class QLabel;

namespace QVRAudioWaveform {
class WaveformDisplayView;
}

namespace platform::ui {
class ThinProgressBar;
}

namespace LumivexFeature {

// The waveform area of the player layouts: the waveform itself once there is
// data, else the analysis progress while a generation runs, else a
// placeholder. The two layouts differ only in spacing, insets, text size and
// the placeholder's look.
class WaveformSectionView : public QWidget {
    Q_OBJECT
public:
    enum class Style {
        strip,     // under the picture: inset 26, spacing 8, 11-point text, a one-line note
        audioOnly, // the audio-only view: inset 60, spacing 12, 14-point text, large placeholder
    };

    WaveformSectionView(Style style, WaveformValues waveform, double currentTime, double duration,
                        WaveformScrubCallbacks scrub, QWidget* parent = nullptr);

    void setWaveform(WaveformValues waveform);
    // The time-dependent part, updated in place on every time update.
    void setPlayback(double currentTime, double duration);

    WaveformStripContent content() const { return content_; }
    QVRAudioWaveform::WaveformDisplayView* waveformDisplay() const { return display_; }
    platform::ui::ThinProgressBar* progressBar() const { return progressBar_; }
    QLabel* progressLabel() const { return progressLabel_; }
    // The text saying why no waveform could be made (failed content only).
    QLabel* failureLabel() const { return failureLabel_; }

private:
    void rebuild();
    void clearChildren();
    // The data as drawn: laid along the current duration's timeline.
    std::shared_ptr<const QVRMediaHolder::WaveformData> drawnWaveform();

    Style style_;
    WaveformValues waveform_;
    double currentTime_;
    double duration_;
    WaveformScrubCallbacks scrub_;
    WaveformStripContent content_ = WaveformStripContent::placeholder;
    bool built_ = false;
    // The data last laid along the timeline, and the result.
    std::shared_ptr<const QVRMediaHolder::WaveformData> drawnFrom_;
    double drawnDuration_ = 0;
    std::shared_ptr<const QVRMediaHolder::WaveformData> drawn_;

    QVRAudioWaveform::WaveformDisplayView* display_ = nullptr;
    platform::ui::ThinProgressBar* progressBar_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLabel* failureLabel_ = nullptr;
};

} // namespace LumivexFeature
