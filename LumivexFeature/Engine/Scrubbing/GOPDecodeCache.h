#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>
#include <cstddef>
#include <cstdint>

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
    // Where the eviction stands and which way it looks: by default the
    // stored key and the drag velocity; a frame step names the frame on
    // screen and its own direction instead.
    struct Focus {
        std::int64_t key = 0;
        int direction = 0;  // 1 forward, -1 backward, 0 stationary
        // How many of the pictures the steps have passed stay before any of
        // those they head for goes: a walk back over them costs no decode.
        int keepPassed = 0;
    };

    // Stores the picture and, when over `maxFrames`, removes one entry, the one
    // furthest behind the drag (forward), ahead of it (backward) or either way
    // (stationary), judged from the stored key. Then, while the pictures
    // hold more than `maxBytes`, removes entries by the same rule (never the
    // last one). With a step's focus: the passed pictures beyond the
    // focus's share go first, the furthest first; then the furthest of those
    // the steps head for; the share of passed pictures nearest the focus last.
    void store(ScrubImage image, const platform::MediaTime& time, int maxFrames, double velocity,
        std::size_t maxBytes = SIZE_MAX, std::optional<Focus> focus = std::nullopt);
    void clear()
    {
        map_.clear();
        bytes_ = 0;
    }
    // Removes the entry under `key` when it holds a picture over `picture`.
    void eraseIfHolds(std::int64_t key, const platform::media::PixelBuffer* picture);
    // Drops every picture filed before `key`.
    void eraseBefore(std::int64_t key);
    std::size_t size() const { return map_.size(); }
    // The memory the pictures keep alive.
    std::size_t bytes() const { return bytes_; }
    bool contains(std::int64_t key) const { return map_.count(key) != 0; }
    // The keys held, in no particular order.
    std::vector<std::int64_t> keys() const;

private:
    struct Entry {
        ScrubImage image;
        std::size_t bytes = 0;
    };
    void evictOne(std::int64_t key, int direction, std::optional<Focus> focus);
    std::unordered_map<std::int64_t, Entry> map_;
    std::size_t bytes_ = 0;
};

} // namespace LumivexFeature
