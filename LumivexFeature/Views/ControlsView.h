#pragma once

#include <QWidget>

#include "Platform/Foundation/Logger.h"

class QLabel;
class QToolButton;

namespace platform::ui {
class DoubleSlider;
}

namespace LumivexFeature {

class AppState;
class SymbolView;

// The seek slider of the transport bar. While no drag is under way the knob
// follows the playback position; a drag sends one onSeekStart, one onScrub
// per reported value and one onSeekEnd.
class SeekSlider final : public QWidget {
    Q_OBJECT
public:
    explicit SeekSlider(QWidget* parent = nullptr);

    std::function<void()> onSeekStart;
    std::function<void(double)> onScrub;
    std::function<void(double)> onSeekEnd;

    void setCurrentTime(double seconds);
    void setDuration(double seconds);
    void setEnabledForPlayback(bool enabled);

    bool isSeeking() const { return isSeeking_; }
    double seekValue() const { return seekValue_; }
    // The value the knob shows: the drag position while seeking, else the playback position.
    double shownValue() const { return isSeeking_ ? seekValue_ : currentTime_; }
    platform::ui::DoubleSlider& slider() const { return *slider_; }

    // What the platform slider reports: a value set by the user, and the start
    // (true) and end (false) of an edit.
    void valueSet(double value);
    void editingChanged(bool editing);

Q_SIGNALS:
    // The shown position moved (the bar's time read-out follows it).
    void shownValueChanged();

private:
    void syncKnob();

    platform::ui::DoubleSlider* slider_;
    double currentTime_ = 0;
    double duration_ = 0;
    bool isSeeking_ = false;
    double seekValue_ = 0;
    bool enabled_ = false;
};

// The volume control: a speaker button (0 ↔ unity gain) and an 80-point slider
// over 0 … +10 dB. It writes the window's volume state only; that state hands
// the engine the effective gain (0 while muted).
class VolumeSlider final : public QWidget {
    Q_OBJECT
public:
    static constexpr float maximumVolume = 3.1622777f;  // +10 dB

    VolumeSlider(AppState& appState, QWidget* parent = nullptr);

    QToolButton& speakerButton() const { return *button_; }
    platform::ui::DoubleSlider& slider() const { return *slider_; }
    void refresh();

private:
    AppState& appState_;
    QToolButton* button_;
    platform::ui::DoubleSlider* slider_;
};

// The transport bar at the bottom of a player window: seek slider above a row
// with the time read-out, play/pause (Space), loop (Ctrl+L) and the volume
// control, or a 106-point gap in its place while the window shows its meter
// panel (which carries its own fader).
class ControlsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int volumePlaceholderWidth = 106;  // 20 + 6 + 80

    ControlsView(AppState& appState, bool showAudioMeter, QWidget* parent = nullptr);

    void setShowAudioMeter(bool show);
    bool showAudioMeter() const { return showAudioMeter_; }

    SeekSlider& seekSlider() const { return *seekSlider_; }
    QLabel& timeDisplay() const { return *timeLabel_; }
    QToolButton& playPauseButton() const { return *playButton_; }
    QToolButton& loopButton() const { return *loopButton_; }
    VolumeSlider& volumeSlider() const { return *volumeSlider_; }
    QWidget& volumePlaceholder() const { return *placeholder_; }

    // The read-out: "m:ss / m:ss".
    static QString timeText(double currentTime, double duration);

private:
    void refresh();
    void refreshTime();

    AppState& appState_;
    bool showAudioMeter_;
    SeekSlider* seekSlider_;
    QLabel* timeLabel_;
    QToolButton* playButton_;
    QToolButton* loopButton_;
    VolumeSlider* volumeSlider_;
    QWidget* placeholder_;
};

} // namespace LumivexFeature
