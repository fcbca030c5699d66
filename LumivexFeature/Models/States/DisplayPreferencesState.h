#pragma once

#include <QObject>

namespace platform {
class UserDefaults;
}

namespace LumivexFeature {

// The window's three display switches, read once from the user defaults when
// the window is made (true when missing or not a Boolean) and written back on
// every assignment.
class DisplayPreferencesState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showTimecodeOverlay READ showTimecodeOverlay WRITE setShowTimecodeOverlay NOTIFY showTimecodeOverlayChanged)
    Q_PROPERTY(bool showAudioWaveform READ showAudioWaveform WRITE setShowAudioWaveform NOTIFY showAudioWaveformChanged)
    Q_PROPERTY(bool showAudioMeter READ showAudioMeter WRITE setShowAudioMeter NOTIFY showAudioMeterChanged)

public:
    // Reads from the standard user defaults, or from the given ones.
    explicit DisplayPreferencesState(QObject* parent = nullptr);
    explicit DisplayPreferencesState(platform::UserDefaults& defaults, QObject* parent = nullptr);

    bool showTimecodeOverlay() const { return showTimecodeOverlay_; }
    bool showAudioWaveform() const { return showAudioWaveform_; }
    bool showAudioMeter() const { return showAudioMeter_; }

    void setShowTimecodeOverlay(bool value);
    void setShowAudioWaveform(bool value);
    void setShowAudioMeter(bool value);

Q_SIGNALS:
    void showTimecodeOverlayChanged();
    void showAudioWaveformChanged();
    void showAudioMeterChanged();

private:
    platform::UserDefaults& defaults_;
    bool showTimecodeOverlay_ = true;
    bool showAudioWaveform_ = true;
    bool showAudioMeter_ = true;
};

} // namespace LumivexFeature
