#pragma once

#include <cstdint>

namespace platform::audio {

// A moment on a node's sample timeline: a sample (frame) count at a rate.
struct AudioTime {
    std::int64_t sampleTime = 0;
    double sampleRate = 0;

    // Seconds from the timeline's origin; 0 when the rate is unknown.
    double seconds() const { return sampleRate > 0 ? static_cast<double>(sampleTime) / sampleRate : 0; }

    friend bool operator==(const AudioTime&, const AudioTime&) = default;
};

} // namespace platform::audio
