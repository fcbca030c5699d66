#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Date.h"
#include "QVRMediaHolder/Cache/MediaCache.h"

namespace QVRMediaHolder {

// Level-1 cache: values kept in memory with their type, bounded by a number of
// entries (least recently used goes first) and by an age counted from the
// store. Store, retrieve, remove and contains take constant expected time: one
// hash map whose nodes also form the recency list.
//
// Thread-safe: each operation runs under the cache's lock, which is never held
// while a value is copied out or an error is built.
class InMemoryMediaCache {
public:
    // Any values are accepted: a capacity of 0 or less keeps only the newest
    // entry, a maximum age of 0 expires an entry as soon as time passes, a
    // negative one expires everything.
    InMemoryMediaCache(std::int64_t maxEntries, double maxAge, const platform::Clock& clock = platform::systemClock());
    InMemoryMediaCache(const InMemoryMediaCache&) = delete;
    InMemoryMediaCache& operator=(const InMemoryMediaCache&) = delete;

    // 200 entries, two hours.
    static const std::shared_ptr<InMemoryMediaCache>& shared();

    std::int64_t maxEntries() const { return maxEntries_; }
    double maxAge() const { return maxAge_; }

    // Keeps a copy of the value, replacing any value under the key; the key
    // becomes the most recent. Never fails.
    template <CacheableValue T>
    void store(const T& value, const MediaCacheKey& key)
    {
        storeErased(std::make_shared<const T>(value), std::type_index(typeid(T)), cacheTypeName<T>(),
                    static_cast<std::int64_t>(sizeof(T)), key);
    }

    // The value, or nothing when absent or expired (an expired entry is
    // dropped). A value stored as another type fails with decodingFailed
    // ("Type mismatch: expected X, found Y"); that still counts as a hit.
    template <CacheableValue T>
    std::optional<T> retrieve(const MediaCacheKey& key)
    {
        std::shared_ptr<const void> value = retrieveErased(key, std::type_index(typeid(T)), cacheTypeName<T>());
        if (!value)
            return std::nullopt;
        return *static_cast<const T*>(value.get());
    }

    void remove(const MediaCacheKey& key);
    void removeAll(const MediaID& mediaID);
    // Empties the cache and resets both counters.
    void clear();
    // A fresh entry is held; changes nothing.
    bool contains(const MediaCacheKey& key) const;
    // Entry count and sizes include expired entries not yet met.
    CacheStatistics statistics() const;
    // Drops every expired entry.
    void pruneExpired();
    // Every key held, in no particular order.
    std::vector<MediaCacheKey> keys() const;

private:
    struct CacheEntry {
        std::shared_ptr<const void> value;
        std::type_index type;
        std::string typeName;
        platform::Date createdAt;
        platform::Date accessedAt;
        // sizeof the stored type: the same for every value of that type.
        std::int64_t estimatedSizeBytes;
    };
    // A map node doubles as the recency-list node.
    struct Node {
        CacheEntry entry;
        const MediaCacheKey* key = nullptr;
        Node* prev = nullptr;
        Node* next = nullptr;
    };

    void storeErased(std::shared_ptr<const void> value, std::type_index type, std::string typeName,
                     std::int64_t sizeBytes, const MediaCacheKey& key);
    std::shared_ptr<const void> retrieveErased(const MediaCacheKey& key, std::type_index type,
                                               const std::string& typeName);

    bool isExpired(const CacheEntry& entry, double now) const;
    void removeNode(Node* node);
    void addToTail(Node* node);
    void eraseLocked(std::unordered_map<MediaCacheKey, Node>::iterator it);

    const std::int64_t maxEntries_;
    const double maxAge_;
    const platform::Clock& clock_;

    mutable std::mutex mutex_;
    std::unordered_map<MediaCacheKey, Node> nodes_;
    Node* lruHead_ = nullptr; // least recently used
    Node* lruTail_ = nullptr; // most recently used
    std::int64_t hitCount_ = 0;
    std::int64_t missCount_ = 0;
};

static_assert(MediaCache<InMemoryMediaCache>);

} // namespace QVRMediaHolder
