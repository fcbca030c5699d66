#pragma once

#include "LumivexFeature/Engine/AudioMeterError.h"
#include "QVRAudioMeter/Processing/MeterTypes.h"

namespace LumivexFeature {

// The simple meter's levels of one measured buffer, as percentages 0 to 100.
struct AudioMeterData {
    double left = 0;
    double right = 0;
};

// The professional meter's readings of one measured buffer.
struct DozAudioMeterData {
    QVRAudioMeter::MeterReadings readings = QVRAudioMeter::MeterReadings::empty;

    // The smoothed peak level of each channel on the extended scale
    // (-60 to +10 dB), as 0 to 100.
    double left() const
    {
        return readings.left.levelPercent(QVRAudioMeter::MeterScale::extended, QVRAudioMeter::MeterMode::peak);
    }
    double right() const
    {
        return readings.right.levelPercent(QVRAudioMeter::MeterScale::extended, QVRAudioMeter::MeterMode::peak);
    }
};

} // namespace LumivexFeature

namespace LumivexFeature {

class MediaPlayerEngine;

// Receives the simple meter's levels (the engine holds it weakly).
class AudioMeterDelegate {
public:
    virtual ~AudioMeterDelegate() = default;
    virtual void engineDidUpdateAudioLevels(MediaPlayerEngine& engine, const AudioMeterData& data) = 0;
};

// Receives the professional meter's readings (the engine holds it weakly).
class DozAudioMeterDelegate {
public:
    virtual ~DozAudioMeterDelegate() = default;
    virtual void engineDidUpdateDozAudioMeter(MediaPlayerEngine& engine, const DozAudioMeterData& data) = 0;
    // A meter tap that could not be recovered; ignored unless overridden.
    virtual void engineDidEncounterMeterError(MediaPlayerEngine& engine, const AudioMeterError& error)
    {
        (void)engine;
        (void)error;
    }
};

} // namespace LumivexFeature
