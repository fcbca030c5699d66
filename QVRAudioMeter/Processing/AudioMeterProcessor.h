#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Foundation/Clock.h"
#include "QVRAudioMeter/Processing/MeterTypes.h"

namespace QVRAudioMeter {

class LUFSProcessor;

// Turns audio buffers into meter readings: per channel the smoothed sample peak
// and RMS level, true peak, peak hold and clip count; for the pair the stereo
// correlation and the loudness measures of ITU-R BS.1770 / EBU R 128.
//
// `process` runs on the metering thread one buffer at a time; settings and
// resets may be called from any thread and take effect from the next buffer.
class AudioMeterProcessor final {
public:
    // Highest sample rate metered; the loudness history grows with the rate.
    static constexpr double maxSampleRate = 768000;

    // `sampleRate` must be positive and at most `maxSampleRate`
    // (std::invalid_argument otherwise). Timestamps and peak-hold timing come from `clock`, which must
    // outlive the processor.
    explicit AudioMeterProcessor(double sampleRate, const platform::Clock& clock = platform::steadyClock());
    ~AudioMeterProcessor();

    AudioMeterProcessor(const AudioMeterProcessor&) = delete;
    AudioMeterProcessor& operator=(const AudioMeterProcessor&) = delete;

    // Kept for the owner; metering does not depend on them.
    MeterMode mode() const;
    void setMode(MeterMode mode);
    MeterScale scale() const;
    void setScale(MeterScale scale);

    MeterBallistics ballistics() const;
    void setBallistics(const MeterBallistics& ballistics);

    // Meters one buffer. A buffer without 32-bit float data, without frames or
    // above `maxSampleRate` gives MeterReadings::empty and changes nothing.
    MeterReadings process(const platform::audio::PCMBuffer& buffer);

    // Channel states and all loudness measurements start over.
    void reset();
    void resetPeakHold();
    void resetClipCount();

private:
    struct ChannelState {
        float smoothedPeak = -100;
        float smoothedRMS = -100;
        float peakHold = -100;
        double peakHoldTime = 0;
        std::int64_t clipCount = 0;
    };

    // Input samples of the previous buffer that the true-peak interpolation
    // filter still reaches back to, so a buffer boundary is filtered like any
    // other stretch of the signal.
    using TruePeakHistory = std::array<float, 11>;

    ChannelReading processChannel(const float* samples, std::size_t count, ChannelState& state,
                                  TruePeakHistory& history, const MeterBallistics& ballistics,
                                  double sampleRate);
    float calculateTruePeak(const float* samples, std::size_t count, TruePeakHistory& history);

    const platform::Clock& clock_;

    mutable std::mutex lock_;
    MeterMode mode_ = MeterMode::peak;
    MeterScale scale_ = MeterScale::extended;
    MeterBallistics ballistics_ = MeterBallistics::default_;
    double sampleRate_;
    ChannelState leftState_;
    ChannelState rightState_;
    TruePeakHistory leftHistory_{};
    TruePeakHistory rightHistory_{};
    std::unique_ptr<LUFSProcessor> lufsProcessor_;

    // Scratch space reused from buffer to buffer (guarded by the lock).
    std::vector<float> leftScratch_;
    std::vector<float> rightScratch_;
    std::vector<float> truePeakScratch_;
};

} // namespace QVRAudioMeter
