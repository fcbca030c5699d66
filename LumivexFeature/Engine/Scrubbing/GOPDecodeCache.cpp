/*
 * Holds decoded pictures by whole millisecond, finds them exactly or within a small window, and
 * chooses which to drop when a count or byte bound is passed. A store files the picture, works out
 * where the eviction stands and which way it looks, then lets evictOne remove one entry at a time.
 * The running byte total must change with each insertion, replacement and removal, since the byte
 * bound is judged from it alone.
 */
#include "LumivexFeature/Engine/Scrubbing/GOPDecodeCache.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Foundation/CheckedInt.h"

namespace LumivexFeature {

std::optional<std::int64_t> GOPDecodeCache::key(const platform::MediaTime& time)
{
    // For example, 1.2345 s gives 1234.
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
        return Hit {it->second.image, *k, true};
    // The caller can narrow the window but not widen it past the cap. Distances are whole
    // milliseconds, so a window of 20 accepts 19 and refuses 20.
    const double window = std::min(windowMs, maxFuzzyWindowMs);
    std::optional<Hit> best;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (const auto& [entryKey, entry] : map_) {
        const std::int64_t distance = entryKey > *k ? entryKey - *k : *k - entryKey;
        if (static_cast<double>(distance) >= window)
            continue;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = Hit {entry.image, entryKey, false};
        }
    }
    return best;
}

std::vector<std::int64_t> GOPDecodeCache::keys() const
{
    std::vector<std::int64_t> keys;
    keys.reserve(map_.size());
    for (const auto& entry : map_)
        keys.push_back(entry.first);
    return keys;
}

void GOPDecodeCache::eraseIfHolds(std::int64_t key, const platform::media::PixelBuffer* picture)
{
    const auto it = map_.find(key);
    // The picture is compared by address, so an entry that has since been replaced under the same
    // key stays.
    if (it == map_.end() || !it->second.image || it->second.image->pixelBuffer().get() != picture)
        return;
    bytes_ -= it->second.bytes;
    map_.erase(it);
}

void GOPDecodeCache::eraseBefore(std::int64_t key)
{
    for (auto it = map_.begin(); it != map_.end();) {
        if (it->first < key) {
            bytes_ -= it->second.bytes;
            it = map_.erase(it);
        } else {
            ++it;
        }
    }
}

void GOPDecodeCache::store(ScrubImage image, const platform::MediaTime& time, int maxFrames, double velocity,
    std::size_t maxBytes, std::optional<Focus> focus)
{
    const auto k = key(time);
    if (!k)
        return;
    const std::size_t size = scrubImageBytes(image);
    auto& entry = map_[*k];
    // A replaced picture's bytes leave the total before the new ones enter; a newly made entry
    // counts as zero.
    bytes_ -= entry.bytes;
    entry = Entry {std::move(image), size};
    bytes_ += size;
    int direction = 0;
    // A drag slower than 0.1 either way counts as stationary, so distance alone then decides. A
    // focus overrides both this direction and the starting key.
    if (std::abs(velocity) >= 0.1)
        direction = velocity > 0 ? 1 : -1;
    std::int64_t from = *k;
    if (focus) {
        from = focus->key;
        direction = focus->direction;
    }
    if (static_cast<int>(map_.size()) > maxFrames)
        evictOne(from, direction, focus);
    while (bytes_ > maxBytes && map_.size() > 1)
        evictOne(from, direction, focus);
}

void GOPDecodeCache::evictOne(std::int64_t k, int direction, std::optional<Focus> focus)
{
    // Around a step's focus both neighbours stay: the pictures already
    // passed go first while more of them are held than the focus keeps, the
    // furthest first; then those on the way, the furthest first; the passed
    // ones the focus keeps go last, and the picture on screen after them.
    const bool focused = focus && direction != 0;
    const auto isPassed = [&](std::int64_t entryKey) { return direction > 0 ? entryKey < k : entryKey > k; };
    bool passedFirst = true;
    if (focused) {
        std::size_t passed = 0;
        for (const auto& entry : map_)
            passed += isPassed(entry.first) ? 1 : 0;
        passedFirst = passed > static_cast<std::size_t>(std::max(focus->keepPassed, 0));
    }
    // Lifts one group above the other whatever the distances within them; it holds for distances
    // below 2^40 ms, roughly 34 years.
    constexpr std::int64_t first = std::int64_t(1) << 40;
    std::optional<std::int64_t> victim;
    std::int64_t highest = std::numeric_limits<std::int64_t>::min();
    for (const auto& entry : map_) {
        const std::int64_t entryKey = entry.first;
        const std::int64_t distance = entryKey > k ? entryKey - k : k - entryKey;
        // The highest score goes. Take a focus at 1000, forward, keeping 1 passed picture, with
        // entries 900, 950, 1000 and 1100. Two are passed, so that group is lifted and 900 goes
        // first. Now only one is passed, so the group ahead is lifted and 1100 goes before 950.
        // The focus itself scores -1 and outlasts them all. Without a focus, a forward drag at
        // 1000 scores 900 as 100 and 1100 as -100, so the one behind goes.
        std::int64_t score = 0;
        if (focused)
            score = entryKey == k ? -1 : isPassed(entryKey) == passedFirst ? first + distance : distance;
        else if (direction > 0)
            score = k - entryKey;
        else if (direction < 0)
            score = entryKey - k;
        else
            score = distance;
        if (!victim || score > highest) {
            highest = score;
            victim = entryKey;
        }
    }
    if (!victim)
        return;
    const auto it = map_.find(*victim);
    bytes_ -= it->second.bytes;
    map_.erase(it);
}

} // namespace LumivexFeature
