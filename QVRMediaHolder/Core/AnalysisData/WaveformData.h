#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Date.h"

namespace QVRMediaHolder {

// A min/max envelope of an audio signal: one bucket per 1/samplesPerSecond
// second of media, bucket 0 at time 0, values in full scale -1.0 to 1.0.
class WaveformData {
public:
    struct Bucket {
        float min;
        float max;
    };

    // Stamps `generatedAt` with the current time.
    WaveformData(std::int64_t samplesPerSecond, std::vector<float> minSamples, std::vector<float> maxSamples,
                 std::int64_t channelCount, const platform::Clock& clock = platform::systemClock());
    // A record with a given time stamp (decoding, copies from caches).
    WaveformData(std::int64_t samplesPerSecond, std::vector<float> minSamples, std::vector<float> maxSamples,
                 std::int64_t channelCount, platform::Date generatedAt);

    std::int64_t samplesPerSecond() const { return samplesPerSecond_; }
    const std::vector<float>& minSamples() const { return minSamples_; }
    const std::vector<float>& maxSamples() const { return maxSamples_; }
    std::int64_t channelCount() const { return channelCount_; }
    platform::Date generatedAt() const { return generatedAt_; }

    // Number of buckets: the length of minSamples.
    std::int64_t count() const { return static_cast<std::int64_t>(minSamples_.size()); }
    // Bucket i; throws std::out_of_range for an index outside 0..count-1 or
    // beyond the end of maxSamples.
    Bucket operator[](std::int64_t index) const;

private:
    std::int64_t samplesPerSecond_;
    std::vector<float> minSamples_;
    std::vector<float> maxSamples_;
    std::int64_t channelCount_;
    platform::Date generatedAt_;
};

} // namespace QVRMediaHolder

// Keyed: "samplesPerSecond", "minSamples", "maxSamples", "channelCount",
// "generatedAt". Lists of different lengths fail with dataCorrupted: every
// reader of the record relies on one bucket count.
template <>
struct platform::coding::Coding<QVRMediaHolder::WaveformData> {
    static void encode(Encoder& e, const QVRMediaHolder::WaveformData& v);
    static QVRMediaHolder::WaveformData decode(Decoder& d);
};
