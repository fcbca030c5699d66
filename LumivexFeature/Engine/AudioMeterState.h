#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "LumivexFeature/Engine/AudioMeterData.h"
#include "Platform/Audio/PCMBuffer.h"
#include "QVRAudioMeter/Processing/AudioMeterProcessor.h"
#include "QVRAudioMeter/Processing/MeterTypes.h"

namespace LumivexFeature {

// The state of one engine's audio-meter tap: whether the tap is installed,
// the processor of the installed tap, the mode and scale given to it, the
// meter delegates, and the newest readings with the time they were last
// handed on. Every field is read and written under one lock, held only for
// that read or write.
//
// The delegates are held weakly: they are the window's state, which owns the
// engine, so an owning reference would keep both alive for ever.
class AudioMeterState final {
public:
    // Least time between two hand-overs of readings to the delegates.
    static constexpr double updateInterval = 1.0 / 30.0;

    bool isInstalled() const;
    void setIsInstalled(bool value);

    std::shared_ptr<AudioMeterDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<AudioMeterDelegate>& delegate);
    std::shared_ptr<DozAudioMeterDelegate> dozDelegate() const;
    void setDozDelegate(const std::shared_ptr<DozAudioMeterDelegate>& delegate);

    std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> processor() const;
    void setProcessor(std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> processor);

    // Setting also sets the installed processor's value, under this lock
    // (this lock is always taken before the processor's).
    QVRAudioMeter::MeterMode mode() const;
    void setMode(QVRAudioMeter::MeterMode mode);
    QVRAudioMeter::MeterScale scale() const;
    void setScale(QVRAudioMeter::MeterScale scale);

    void storeReadings(const QVRAudioMeter::MeterReadings& readings);
    // The newest readings when at least updateInterval has passed since the
    // last hand-over (`now` in seconds of the host clock), marking `now` as
    // the time of this one; nothing otherwise or when no readings exist.
    std::optional<QVRAudioMeter::MeterReadings> getReadingsIfReady(double now);
    std::optional<QVRAudioMeter::MeterReadings> latestReadings() const;

private:
    mutable std::mutex lock_;
    bool isInstalled_ = false;
    std::weak_ptr<AudioMeterDelegate> delegate_;
    std::weak_ptr<DozAudioMeterDelegate> dozDelegate_;
    std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> processor_;
    QVRAudioMeter::MeterMode mode_ = QVRAudioMeter::MeterMode::peak;
    QVRAudioMeter::MeterScale scale_ = QVRAudioMeter::MeterScale::extended;
    double lastUpdateTime_ = 0;
    std::optional<QVRAudioMeter::MeterReadings> latestReadings_;
};

// The simple meter's levels of a buffer metered without a processor: the RMS
// of channel 0 (left) and channel 1 (right; the left level for mono), each as
// a percentage of the range -60 … 0 dBFS. Nothing for a buffer without 32-bit
// float data.
std::optional<AudioMeterData> legacyAudioLevels(const platform::audio::PCMBuffer& buffer);

} // namespace LumivexFeature

namespace LumivexFeature {

// The error an installation meets for a mixer output of this rate and channel
// count: a rate that is not above 0 gives "Sample rate is zero", no channels
// "No audio channels available"; nothing for a format that can be metered.
std::optional<AudioMeterError> checkMeterFormat(double sampleRate, std::uint32_t channelCount);

} // namespace LumivexFeature
