/*
 * Holds the peak levels of one media item and their keyed coded form. A fresh result takes its
 * time stamp from a clock; decoding passes the stored stamp to the other constructor, so a record
 * keeps its original generation time through a round trip. The values are fixed at construction
 * and read through accessors.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Date.h"

namespace QVRMediaHolder {

// One peak level (largest sample magnitude, full scale 1.0) per window of
// `windowSize` samples, from the start of the media.
class PeakData {
public:
    // Stamps `generatedAt` with the current time.
    PeakData(std::int64_t windowSize, std::vector<float> peaks, const platform::Clock& clock = platform::systemClock())
        : PeakData(windowSize, std::move(peaks), platform::Date::now(clock))
    {
    }
    PeakData(std::int64_t windowSize, std::vector<float> peaks, platform::Date generatedAt)
        : windowSize_(windowSize)
        , peaks_(std::move(peaks))
        , generatedAt_(generatedAt)
    {
    }

    std::int64_t windowSize() const { return windowSize_; }
    const std::vector<float>& peaks() const { return peaks_; }
    platform::Date generatedAt() const { return generatedAt_; }

private:
    // Needed to place a peak in time: with a window of 1024, peaks_[2] covers samples 2048 to
    // 3071.
    std::int64_t windowSize_;
    std::vector<float> peaks_;
    platform::Date generatedAt_;
};

} // namespace QVRMediaHolder

// Keyed: "windowSize", "peaks", "generatedAt".
template <>
struct platform::coding::Coding<QVRMediaHolder::PeakData> {
    static void encode(Encoder& e, const QVRMediaHolder::PeakData& v)
    {
        auto c = e.keyed();
        c.encode("windowSize", v.windowSize());
        c.encode("peaks", v.peaks());
        c.encode("generatedAt", v.generatedAt());
    }
    // The keys and value types must match those in encode, or stored records can no longer be read
    // back.
    static QVRMediaHolder::PeakData decode(Decoder& d)
    {
        auto c = d.keyed();
        auto windowSize = c.decode<std::int64_t>("windowSize");
        auto peaks = c.decode<std::vector<float>>("peaks");
        auto generatedAt = c.decode<platform::Date>("generatedAt");
        return QVRMediaHolder::PeakData(windowSize, std::move(peaks), generatedAt);
    }
};
