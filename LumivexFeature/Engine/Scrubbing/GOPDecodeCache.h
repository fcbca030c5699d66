#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "LumivexFeature/Engine/Scrubbing/ScrubImage.h"
#include "Platform/Foundation/MediaTime.h"

namespace LumivexFeature {

// The pictures of the GOP being decoded, keyed by whole milliseconds of their
// time. Used only on the scrubbing state queue (no lock).
class GOPDecodeCache {
public:
    struct Hit {
        ScrubImage image;
        std::int64_t key = 0;
        bool exact = false;
    };

    // The widest fuzzy distance ever accepted, in milliseconds (exclusive).
    static constexpr double maxFuzzyWindowMs = 20;

    // Milliseconds of the time, truncated toward zero; none for a time
    // without finite seconds.
    static std::optional<std::int64_t> key(const platform::MediaTime& time);

    // The picture under the time's key, else the nearest entry closer than
    // `windowMs` (exclusive). Ties go to the first met.
    std::optional<Hit> lookup(const platform::MediaTime& time, double windowMs) const;
    // Stores the picture and, when over `maxFrames`, removes one entry, the one
    // furthest behind the drag (forward), ahead of it (backward) or either way
    // (stationary), judged from the stored key.
    void store(ScrubImage image, const platform::MediaTime& time, int maxFrames, double velocity);
    void clear() { map_.clear(); }
    std::size_t size() const { return map_.size(); }
    bool contains(std::int64_t key) const { return map_.count(key) != 0; }

private:
    std::unordered_map<std::int64_t, ScrubImage> map_;
};

} // namespace LumivexFeature
