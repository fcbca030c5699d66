#pragma once

#include <QObject>

#include "QVRAudioMeter/Components/QVRAudioMeter.h"

namespace QVRAudioMeter {

// The live values of the simple meter panel. The owner writes the levels;
// the panel writes `volumeLevel` (fader) and `isMuted` (mute button). A
// setter that changes a value emits `changed` once.
class QVRAudioBindings final : public QObject {
    Q_OBJECT
public:
    explicit QVRAudioBindings(QObject* parent = nullptr);

    float volumeLevel() const { return volumeLevel_; }
    const LeftRightVolumePercents& leftRightVolumePercents() const { return percents_; }
    bool isMuted() const { return isMuted_; }

    void setVolumeLevel(float value);
    void setLeftRightVolumePercents(const LeftRightVolumePercents& value);
    void setIsMuted(bool value);

Q_SIGNALS:
    void changed();

private:
    float volumeLevel_ = 0;
    LeftRightVolumePercents percents_;
    bool isMuted_ = false;
};

} // namespace QVRAudioMeter
