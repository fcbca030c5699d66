/*
 * Smooths the speed between the two newest samples into a running velocity, from which direction,
 * fast scrubbing and predicted positions are read.
 */
#include "LumivexFeature/Engine/Scrubbing/VelocityTracker.h"

#include <cmath>

namespace LumivexFeature {

void VelocityTracker::record(double position, double at)
{
    const bool wasFull = samples_.size() >= maxSamples_;
    samples_.push_back({at, position});
    if (wasFull)
        samples_.pop_front();
    updateVelocity();
}

void VelocityTracker::reset()
{
    samples_.clear();
    velocity_ = 0;
}

void VelocityTracker::updateVelocity()
{
    if (samples_.size() < 2) {
        velocity_ = 0;
        return;
    }
    const Sample& newest = samples_[samples_.size() - 1];
    const Sample& previous = samples_[samples_.size() - 2];
    const double dt = newest.time - previous.time;
    // Samples a millisecond or less apart, or out of order, leave the velocity as it was; dividing
    // by so small a gap would make it spike.
    if (dt > 0.001) {
        const double instantaneous = (newest.position - previous.position) / dt;
        // From rest, moving 0.5 in 0.1 s gives 5, of which 15% counts: 0.75.
        velocity_ = velocityDecay_ * velocity_ + (1 - velocityDecay_) * instantaneous;
    }
}

int VelocityTracker::direction() const
{
    if (std::abs(velocity_) < 0.1)
        return 0;
    return velocity_ > 0 ? 1 : -1;
}

bool VelocityTracker::isFastScrubbing() const
{
    return std::abs(velocity_) > 2.0;
}

std::optional<double> VelocityTracker::predictPosition(double after) const
{
    if (std::abs(velocity_) <= 0.1 || samples_.empty())
        return std::nullopt;
    // From position 10 at velocity -2, 0.5 s ahead gives 9.
    return samples_.back().position + velocity_ * after;
}

} // namespace LumivexFeature
