#include "LumivexFeature/Engine/Scrubbing/GOPDecodeCache.h"

#include <cmath>
#include <limits>

#include "Platform/Foundation/CheckedInt.h"

namespace LumivexFeature {

std::optional<std::int64_t> GOPDecodeCache::key(const platform::MediaTime& time)
{
    const auto ms = platform::checkedInt64(std::trunc(time.seconds() * 1000));
    if (!ms)
        return std::nullopt;
    return *ms;
}

std::optional<GOPDecodeCache::Hit> GOPDecodeCache::lookup(const platform::MediaTime& time, double windowMs) const
{
    const auto k = key(time);
    if (!k)
        return std::nullopt;
    if (const auto it = map_.find(*k); it != map_.end())
        return Hit {it->second, *k, true};
    const double window = std::min(windowMs, maxFuzzyWindowMs);
    std::optional<Hit> best;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (const auto& [entryKey, image] : map_) {
        const std::int64_t distance = entryKey > *k ? entryKey - *k : *k - entryKey;
        if (static_cast<double>(distance) >= window)
            continue;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = Hit {image, entryKey, false};
        }
    }
    return best;
}

void GOPDecodeCache::store(ScrubImage image, const platform::MediaTime& time, int maxFrames, double velocity)
{
    const auto k = key(time);
    if (!k)
        return;
    map_[*k] = std::move(image);
    if (static_cast<int>(map_.size()) <= maxFrames)
        return;
    enum { forward, backward, stationary } direction = stationary;
    if (std::abs(velocity) >= 0.1)
        direction = velocity > 0 ? forward : backward;
    std::optional<std::int64_t> victim;
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    for (const auto& entry : map_) {
        const std::int64_t entryKey = entry.first;
        std::int64_t score = 0;
        switch (direction) {
        case forward: score = *k - entryKey; break;
        case backward: score = entryKey - *k; break;
        case stationary: score = entryKey > *k ? entryKey - *k : *k - entryKey; break;
        }
        if (!victim || score > highest) {
            highest = score;
            victim = entryKey;
        }
    }
    if (victim)
        map_.erase(*victim);
}

} // namespace LumivexFeature
