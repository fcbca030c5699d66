/*
 * Keeps pictures under their time on a millisecond grid, in two maps that follow the same
 * least-recently-used rules. A put files the picture in the local map and then in the actor's,
 * each under its own mutex, so for a moment the two can differ. A lookup refreshes the order only
 * in the copy it searches. The free functions below hold the shared rules and take no lock
 * themselves: the caller holds the one guarding the map and its order list.
 */
#include "LumivexFeature/Engine/Scrubbing/GOPCache.h"

#include <algorithm>
#include <cmath>

namespace LumivexFeature {

namespace {

// Moves the key to the back, or appends a new one, so the front is always the least recently used.
void touch(std::vector<double>& order, double key)
{
    const auto it = std::find(order.begin(), order.end(), key);
    if (it != order.end())
        order.erase(it);
    order.push_back(key);
}

std::size_t totalBytes(const std::map<double, ScrubImage>& cache)
{
    std::size_t bytes = 0;
    for (const auto& entry : cache)
        bytes += scrubImageBytes(entry.second);
    return bytes;
}

// Least recently used first: down to `maxSize` pictures, then down to
// `maxBytes` (keeping the newest picture whatever its size).
void store(std::map<double, ScrubImage>& cache, std::vector<double>& order, int maxSize, std::size_t maxBytes,
    double key, ScrubImage image)
{
    touch(order, key);
    cache[key] = std::move(image);
    // With a bound of 2 and the order 1.0, 2.0, storing 3.0 removes 1.0. A bound of zero removes
    // even the picture just stored.
    while (static_cast<int>(cache.size()) > maxSize && !order.empty()) {
        cache.erase(order.front());
        order.erase(order.begin());
    }
    while (cache.size() > 1 && order.size() > 1 && totalBytes(cache) > maxBytes) {
        cache.erase(order.front());
        order.erase(order.begin());
    }
}

ScrubImage find(std::map<double, ScrubImage>& cache, std::vector<double>& order, double key, double tolerance)
{
    if (const auto it = cache.find(key); it != cache.end()) {
        touch(order, key);
        return it->second;
    }
    // The first key in range wins, not the nearest: with keys 1.000 and 1.040, asking for 1.030
    // within 0.05 returns 1.000.
    for (const auto& [k, image] : cache) {
        if (std::abs(k - key) < tolerance) {
            // The stored key is refreshed, not the one asked for; a key without a picture in the
            // order list would later use up an eviction that frees nothing.
            touch(order, k);
            return image;
        }
    }
    return nullptr;
}

} // namespace

double GOPCache::makeKey(const platform::MediaTime& time)
{
    // For example, 1.23456 s becomes 1.235.
    return std::round(time.seconds() * 1000) / 1000;
}

GOPCacheActor::GOPCacheActor(int maxSize)
    : maxSize_(maxSize)
{
}

void GOPCacheActor::put(ScrubImage image, const platform::MediaTime& time)
{
    const double key = GOPCache::makeKey(time);
    std::lock_guard guard(mutex_);
    store(cache_, accessOrder_, maxSize_, maxBytes_, key, std::move(image));
}

ScrubImage GOPCacheActor::get(const platform::MediaTime& near, double tolerance)
{
    const double key = GOPCache::makeKey(near);
    std::lock_guard guard(mutex_);
    return find(cache_, accessOrder_, key, tolerance);
}

void GOPCacheActor::clear()
{
    std::lock_guard guard(mutex_);
    cache_.clear();
    accessOrder_.clear();
}

int GOPCacheActor::count() const
{
    std::lock_guard guard(mutex_);
    return static_cast<int>(cache_.size());
}

GOPCache::GOPCache(int maxSize)
    : actor_(maxSize)
    , maxSize_(maxSize)
{
}

void GOPCache::put(ScrubImage image, const platform::MediaTime& time)
{
    const double key = makeKey(time);
    {
        std::lock_guard guard(lock_);
        store(localCache_, localAccessOrder_, maxSize_, maxBytes_, key, image);
    }
    // The copy is updated after our lock is released, never under it.
    actor_.put(std::move(image), time);
}

ScrubImage GOPCache::get(const platform::MediaTime& near, double tolerance)
{
    const double key = makeKey(near);
    std::lock_guard guard(lock_);
    return find(localCache_, localAccessOrder_, key, tolerance);
}

void GOPCache::clear()
{
    {
        std::lock_guard guard(lock_);
        localCache_.clear();
        localAccessOrder_.clear();
    }
    actor_.clear();
}

int GOPCache::count() const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(localCache_.size());
}

void GOPCacheActor::setMaxBytes(std::size_t maxBytes)
{
    std::lock_guard guard(mutex_);
    maxBytes_ = maxBytes;
}

std::size_t GOPCache::bytes() const
{
    std::lock_guard guard(lock_);
    return totalBytes(localCache_);
}

void GOPCache::setMaxBytes(std::size_t maxBytes)
{
    {
        std::lock_guard guard(lock_);
        // Nothing is removed here; a lower bound takes effect at the next store.
        maxBytes_ = maxBytes;
    }
    actor_.setMaxBytes(maxBytes);
}

} // namespace LumivexFeature
