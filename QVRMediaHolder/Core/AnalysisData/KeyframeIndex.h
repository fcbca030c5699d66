#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Date.h"

namespace QVRMediaHolder {

// The presentation times (seconds, ascending as produced) of the video
// keyframes, with their frame numbers when known.
class KeyframeIndex {
public:
    // Stamps `generatedAt` with the current time.
    KeyframeIndex(std::vector<double> times, std::optional<std::vector<std::int64_t>> frameNumbers,
                  const platform::Clock& clock = platform::systemClock())
        : KeyframeIndex(std::move(times), std::move(frameNumbers), platform::Date::now(clock))
    {
    }
    KeyframeIndex(std::vector<double> times, std::optional<std::vector<std::int64_t>> frameNumbers,
                  platform::Date generatedAt)
        : times_(std::move(times))
        , frameNumbers_(std::move(frameNumbers))
        , generatedAt_(generatedAt)
    {
    }

    const std::vector<double>& times() const { return times_; }
    const std::optional<std::vector<std::int64_t>>& frameNumbers() const { return frameNumbers_; }
    platform::Date generatedAt() const { return generatedAt_; }

    // The last listed time not after `time` (a keyframe at `time` counts);
    // linear scan from the end, assuming ascending times. NaN matches nothing.
    std::optional<double> nearestKeyframeBefore(double time) const;
    // The first listed time strictly after `time`. NaN matches nothing.
    std::optional<double> nearestKeyframeAfter(double time) const;

private:
    std::vector<double> times_;
    std::optional<std::vector<std::int64_t>> frameNumbers_;
    platform::Date generatedAt_;
};

} // namespace QVRMediaHolder

// Keyed: "times", "frameNumbers" (optional), "generatedAt".
template <>
struct platform::coding::Coding<QVRMediaHolder::KeyframeIndex> {
    static void encode(Encoder& e, const QVRMediaHolder::KeyframeIndex& v)
    {
        auto c = e.keyed();
        c.encode("times", v.times());
        c.encodeIfPresent("frameNumbers", v.frameNumbers());
        c.encode("generatedAt", v.generatedAt());
    }
    static QVRMediaHolder::KeyframeIndex decode(Decoder& d)
    {
        auto c = d.keyed();
        auto times = c.decode<std::vector<double>>("times");
        auto frameNumbers = c.decodeIfPresent<std::vector<std::int64_t>>("frameNumbers");
        auto generatedAt = c.decode<platform::Date>("generatedAt");
        return QVRMediaHolder::KeyframeIndex(std::move(times), std::move(frameNumbers), generatedAt);
    }
};
