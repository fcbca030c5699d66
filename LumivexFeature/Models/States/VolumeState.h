#pragma once

#include <QObject>

#include <functional>

namespace LumivexFeature {

// The window's volume as a linear gain and as dB for display, kept in step,
// with the mute flag and the simple meter's latest levels. Every effective
// change reaches the engine through onVolumeChanged.
class VolumeState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(float volumeDisplayDB READ volumeDisplayDB WRITE setVolumeDisplayDB NOTIFY volumeDisplayDBChanged)
    Q_PROPERTY(bool isMuted READ isMuted WRITE setIsMuted NOTIFY isMutedChanged)

public:
    struct Levels {
        double left = 0;
        double right = 0;
    };
    using VolumeCallback = std::function<void(float volume, bool isMuted)>;

    static constexpr float minimumDB = -60.0f;
    static constexpr float maximumDB = 10.0f;
    static constexpr float maximumGain = 3.1622777f; // +10 dB

    explicit VolumeState(QObject* parent = nullptr) : QObject(parent) {}

    float volume() const { return volume_; }
    float volumeDisplayDB() const { return volumeDisplayDB_; }
    bool isMuted() const { return isMuted_; }
    Levels audioMeterLevels() const { return audioMeterLevels_; }
    const VolumeCallback& onVolumeChanged() const { return onVolumeChanged_; }

    // Each assignment, also of an unchanged value, derives the other form (or
    // tells the callback, for the mute flag) exactly once.
    void setVolume(float value);
    void setVolumeDisplayDB(float value);
    void setIsMuted(bool value);
    void setAudioMeterLevels(Levels levels);
    void setOnVolumeChanged(VolumeCallback callback);

    void volumeUp();
    void volumeDown();
    void toggleMute();
    void reset();

Q_SIGNALS:
    void volumeChanged();
    void volumeDisplayDBChanged();
    void isMutedChanged();
    void audioMeterLevelsChanged();
    void onVolumeChangedChanged();

private:
    void storeVolume(float value);
    void storeDisplayDB(float value);
    void storeMuted(bool value);
    void syncVolumeToDisplayDB();
    void syncDisplayDBToVolume();
    void notifyVolumeChanged();

    float volume_ = 1.0f;
    float volumeDisplayDB_ = 0.0f;
    bool isMuted_ = false;
    Levels audioMeterLevels_;
    VolumeCallback onVolumeChanged_;
    bool isSyncingVolume_ = false;
};

} // namespace LumivexFeature
