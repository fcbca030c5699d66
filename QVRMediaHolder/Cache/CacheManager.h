#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/Foundation/DispatchQueue.h"
#include "QVRMediaHolder/Cache/DiskMediaCache.h"
#include "QVRMediaHolder/Cache/InMemoryMediaCache.h"
#include "QVRMediaHolder/Cache/MediaCache.h"

namespace QVRMediaHolder {

// Both levels' statistics with the manager's own lookup counters.
struct CombinedCacheStatistics {
    CacheStatistics l1;
    CacheStatistics l2;
    std::int64_t l1HitCount = 0;
    std::int64_t l2HitCount = 0;
    std::int64_t missCount = 0;

    std::int64_t totalAccesses() const { return l1HitCount + l2HitCount + missCount; }
    // (l1 + l2 hits) / all accesses; 0 without accesses.
    double hitRate() const;
    // l1 hits / all accesses; 0 without accesses.
    double l1HitRate() const;
    // The share of level-1 misses that level 2 served: l2 hits / (l2 hits +
    // misses); 0 when both are 0.
    double l2HitRate() const;
    std::int64_t totalEntries() const { return l1.entryCount + l2.entryCount; }
    std::int64_t totalMemoryBytes() const { return l1.memoryUsageBytes + l2.memoryUsageBytes; }
};

// The in-memory cache (level 1) in front of the disk cache (level 2): reads
// try level 1, then level 2; writes go to level 1 and, by configuration, to
// level 2 at once or in the background.
//
// Background level-2 writes run one after another, in the order they were
// issued, on the manager's writer queue. remove, removeAll and clear wait for
// the pending writes of the keys they touch before they remove from level 2,
// so a value removed after its store never reappears there.
class CacheManager {
public:
    struct Configuration {
        // store also writes level 2.
        bool writeToL2 = true;
        // A value found only in level 2 is copied into level 1.
        bool promoteL2Hits = true;
        // The level-2 write of store runs in the background.
        bool asyncL2Writes = true;

        static constexpr Configuration defaultConfig() { return Configuration{true, true, true}; }
        // No level-2 writes and no promotion; lookups, removals, contains and
        // statistics still consult level 2.
        static constexpr Configuration memoryOnly() { return Configuration{false, false, false}; }

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    CacheManager(std::shared_ptr<InMemoryMediaCache> memoryCache, std::shared_ptr<DiskMediaCache> diskCache,
                 Configuration configuration = Configuration::defaultConfig());
    // Finishes the background writes already issued.
    ~CacheManager();
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    // Over the shared in-memory and disk caches, default configuration.
    static const std::shared_ptr<CacheManager>& shared();

    const std::shared_ptr<InMemoryMediaCache>& memoryCache() const { return memoryCache_; }
    const std::shared_ptr<DiskMediaCache>& diskCache() const { return diskCache_; }
    const Configuration& configuration() const { return configuration_; }
    std::int64_t l1Hits() const;
    std::int64_t l2Hits() const;
    std::int64_t misses() const;

    // Level 1 first; then level 2 by configuration. A failing background
    // write is dropped; a failing direct write is reported (level 1 keeps the value).
    template <CacheableValue T>
    void store(const T& value, const MediaCacheKey& key)
    {
        memoryCache_->store(value, key);
        if (!configuration_.writeToL2)
            return;
        if (configuration_.asyncL2Writes) {
            auto copy = std::make_shared<const T>(value);
            enqueueL2Write(key, [copy](DiskMediaCache& disk, const MediaCacheKey& k) { disk.store(*copy, k); });
            return;
        }
        diskCache_->store(value, key);
    }

    // Level 1, then level 2 (promoting a level-2 hit by configuration). A
    // failure of either level is passed on and counts nothing here.
    template <CacheableValue T>
    std::optional<T> retrieve(const MediaCacheKey& key)
    {
        if (std::optional<T> value = memoryCache_->template retrieve<T>(key)) {
            count(Counter::l1Hit);
            return value;
        }
        std::optional<T> value = diskCache_->template retrieve<T>(key);
        if (!value) {
            count(Counter::miss);
            return std::nullopt;
        }
        count(Counter::l2Hit);
        if (configuration_.promoteL2Hits) {
            try {
                memoryCache_->store(*value, key);
            } catch (...) {
                // Promotion is an optimisation; the value is still the result.
            }
        }
        return value;
    }

    void remove(const MediaCacheKey& key);
    void removeAll(const MediaID& mediaID);
    // Clears both levels, then the manager's counters.
    void clear();
    bool contains(const MediaCacheKey& key) const;

    // Copies the values of the keys that level 1 lacks from level 2 into level
    // 1, in list order. A failure ends the warm-up; keys loaded before stay.
    template <CacheableValue T>
    void warmUp(const std::vector<MediaCacheKey>& keys)
    {
        for (const auto& key : keys) {
            if (memoryCache_->contains(key))
                continue;
            if (std::optional<T> value = diskCache_->template retrieve<T>(key))
                memoryCache_->store(*value, key);
        }
    }

    // Does nothing: level-2 writes are issued by store.
    void flushToL2() {}

    CombinedCacheStatistics statistics() const;

private:
    enum class Counter { l1Hit, l2Hit, miss };
    using L2Write = std::function<void(DiskMediaCache&, const MediaCacheKey&)>;

    void count(Counter counter);
    void enqueueL2Write(const MediaCacheKey& key, L2Write write);
    // Runs `work` on level 2 after every pending background write when `mustWait` says so.
    void afterPendingWrites(bool mustWait, const std::function<void()>& work);

    const std::shared_ptr<InMemoryMediaCache> memoryCache_;
    const std::shared_ptr<DiskMediaCache> diskCache_;
    const Configuration configuration_;

    mutable std::mutex mutex_; // the counters and the pending-write table
    std::int64_t l1Hits_ = 0;
    std::int64_t l2Hits_ = 0;
    std::int64_t misses_ = 0;
    // Background writes issued and not yet finished, per key.
    std::unordered_map<MediaCacheKey, int> pendingWrites_;

    // Last member: destroyed first, running the queued writes while the table
    // above is still alive.
    std::unique_ptr<platform::DispatchQueue> writer_;
};

} // namespace QVRMediaHolder
