#pragma once

#include <deque>
#include <optional>

#include "Platform/Foundation/Clock.h"

namespace LumivexFeature {

// How fast, and which way, the scrub position moves: a smoothed velocity in
// position units (media seconds) per wall-clock second. A plain value with no
// lock; its owner confines it.
class VelocityTracker {
public:
    struct Sample {
        double time = 0;
        double position = 0;
    };

    VelocityTracker() = default;

    // Records the position at the clock's current time (only differences
    // between two times are used, so any monotonic clock serves).
    void record(double position, const platform::Clock& clock = platform::steadyClock())
    {
        record(position, clock.now());
    }
    void record(double position, double at);
    void reset();

    double velocity() const { return velocity_; }
    int direction() const;
    bool isFastScrubbing() const;
    bool isReverseScrubbing() const { return direction() == -1; }
    std::optional<double> predictPosition(double after) const;
    const std::deque<Sample>& samples() const { return samples_; }

private:
    void updateVelocity();

    std::deque<Sample> samples_;
    static constexpr std::size_t maxSamples_ = 5;
    static constexpr double velocityDecay_ = 0.85;
    double velocity_ = 0;
};

} // namespace LumivexFeature
