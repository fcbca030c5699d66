#pragma once

#include <QObject>

#include <cstdint>

#include "QVRAudioMeter/Processing/MeterTypes.h"

namespace QVRAudioMeter {

// The live values of the professional meter panel, shared between its owner
// and the panel. The owner writes the meter values; the panel writes
// `volumeLevel` (fader) and `isMuted` (mute button). Every setter that
// changes a value emits `changed` once; setting the same value emits nothing.
class QVRDozAudioBindings final : public QObject {
    Q_OBJECT
public:
    explicit QVRDozAudioBindings(QObject* parent = nullptr);

    float volumeLevel() const { return volumeLevel_; }
    float leftPeakDB() const { return leftPeakDB_; }
    float rightPeakDB() const { return rightPeakDB_; }
    float leftPeakHoldDB() const { return leftPeakHoldDB_; }
    float rightPeakHoldDB() const { return rightPeakHoldDB_; }
    float leftRmsDB() const { return leftRmsDB_; }
    float rightRmsDB() const { return rightRmsDB_; }
    bool leftClipping() const { return leftClipping_; }
    bool rightClipping() const { return rightClipping_; }
    std::int64_t leftClipCount() const { return leftClipCount_; }
    std::int64_t rightClipCount() const { return rightClipCount_; }
    float stereoCorrelation() const { return stereoCorrelation_; }
    float lufsIntegrated() const { return lufsIntegrated_; }
    float lufsShortTerm() const { return lufsShortTerm_; }
    float lufsMomentary() const { return lufsMomentary_; }
    float loudnessRange() const { return loudnessRange_; }
    bool isMuted() const { return isMuted_; }

    void setVolumeLevel(float value);
    void setLeftPeakDB(float value);
    void setRightPeakDB(float value);
    void setLeftPeakHoldDB(float value);
    void setRightPeakHoldDB(float value);
    void setLeftRmsDB(float value);
    void setRightRmsDB(float value);
    void setLeftClipping(bool value);
    void setRightClipping(bool value);
    void setLeftClipCount(std::int64_t value);
    void setRightClipCount(std::int64_t value);
    void setStereoCorrelation(float value);
    void setLufsIntegrated(float value);
    void setLufsShortTerm(float value);
    void setLufsMomentary(float value);
    void setLoudnessRange(float value);
    void setIsMuted(bool value);

    // Copies every meter field of one reading (not volume or mute), emitting
    // `changed` at most once.
    void setReadings(const MeterReadings& readings);

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    bool assign(T& field, T value);

    float volumeLevel_ = 0;
    float leftPeakDB_ = detail::negativeInfinity;
    float rightPeakDB_ = detail::negativeInfinity;
    float leftPeakHoldDB_ = detail::negativeInfinity;
    float rightPeakHoldDB_ = detail::negativeInfinity;
    float leftRmsDB_ = detail::negativeInfinity;
    float rightRmsDB_ = detail::negativeInfinity;
    bool leftClipping_ = false;
    bool rightClipping_ = false;
    std::int64_t leftClipCount_ = 0;
    std::int64_t rightClipCount_ = 0;
    float stereoCorrelation_ = 1.0f;
    float lufsIntegrated_ = detail::negativeInfinity;
    float lufsShortTerm_ = detail::negativeInfinity;
    float lufsMomentary_ = detail::negativeInfinity;
    float loudnessRange_ = 0;
    bool isMuted_ = false;
};

} // namespace QVRAudioMeter
