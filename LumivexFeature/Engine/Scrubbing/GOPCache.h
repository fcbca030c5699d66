#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "LumivexFeature/Engine/Scrubbing/ScrubImage.h"
#include "Platform/Foundation/MediaTime.h"

namespace LumivexFeature {

// The second copy of the keyframe image cache, kept by the same rules. Its
// operations run one at a time (own lock); it takes no other lock.
class GOPCacheActor {
public:
    explicit GOPCacheActor(int maxSize);

    void put(ScrubImage image, const platform::MediaTime& time);
    ScrubImage get(const platform::MediaTime& near, double tolerance);
    void clear();
    int count() const;
    void setMaxBytes(std::size_t maxBytes);

private:
    mutable std::mutex mutex_;
    std::map<double, ScrubImage> cache_;
    int maxSize_;
    std::size_t maxBytes_ = SIZE_MAX;
    std::vector<double> accessOrder_;
};

// Least-recently-used cache of pictures at keyframes, keyed by seconds on a
// millisecond grid; usable from any thread.
class GOPCache {
public:
    explicit GOPCache(int maxSize);

    void put(ScrubImage image, const platform::MediaTime& time);
    // The picture under the time's key, else the first key (in key order)
    // closer than the tolerance (seconds); none otherwise.
    ScrubImage get(const platform::MediaTime& near, double tolerance);
    void clear();
    int count() const;
    int maxSize() const { return maxSize_; }
    // The memory the pictures keep alive, and its bound (least recently used
    // pictures go first when a store passes it; unbounded at first).
    std::size_t bytes() const;
    void setMaxBytes(std::size_t maxBytes);

    ScrubImage getAsync(const platform::MediaTime& near, double tolerance) { return actor_.get(near, tolerance); }
    int countAsync() const { return actor_.count(); }
    GOPCacheActor& actorRef() { return actor_; }

    // Seconds rounded to the millisecond, halves away from zero.
    static double makeKey(const platform::MediaTime& time);

private:
    GOPCacheActor actor_;
    mutable std::mutex lock_;
    std::map<double, ScrubImage> localCache_;
    std::vector<double> localAccessOrder_;
    int maxSize_;
    std::size_t maxBytes_ = SIZE_MAX;
};

} // namespace LumivexFeature
