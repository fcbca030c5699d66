/*
 * Keeps a memory cache (level 1) and a disk cache (level 2) in step, with hit counters over both.
 * Disk writes can be queued on a writer thread, and pendingWrites_ counts the unfinished ones per
 * key. Removals empty level 1 first, then check that map: if a matching write is pending, the disk
 * removal is queued behind it, since the write would otherwise bring the entry back. mutex_ guards
 * the counters and the map and is not held during disk work.
 */
#include "QVRMediaHolder/Cache/CacheManager.h"

namespace QVRMediaHolder {

namespace {

double ratio(std::int64_t part, std::int64_t whole)
{
    if (whole < 1)
        return 0;
    return static_cast<double>(part) / static_cast<double>(whole);
}

} // namespace

double CombinedCacheStatistics::hitRate() const { return ratio(l1HitCount + l2HitCount, totalAccesses()); }

double CombinedCacheStatistics::l1HitRate() const { return ratio(l1HitCount, totalAccesses()); }

// Level 1 hits are left out of the divisor: 3 level 2 hits and 1 miss give 0.75.
double CombinedCacheStatistics::l2HitRate() const { return ratio(l2HitCount, l2HitCount + missCount); }

CacheManager::CacheManager(std::shared_ptr<InMemoryMediaCache> memoryCache, std::shared_ptr<DiskMediaCache> diskCache,
                           Configuration configuration)
    : memoryCache_(std::move(memoryCache))
    , diskCache_(std::move(diskCache))
    , configuration_(configuration)
{
    // Without both flags writer_ stays null. enqueueL2Write() uses it unchecked, so it may be
    // called only when both are set.
    if (configuration_.writeToL2 && configuration_.asyncL2Writes)
        writer_ = std::make_unique<platform::DispatchQueue>("com.tarnholt.QVRMediaHolder.CacheL2Writer",
                                                            platform::DispatchQueue::QoS::utility);
}

// Queued blocks use mutex_ and pendingWrites_ through this, so they have to finish before any
// member is destroyed.
CacheManager::~CacheManager()
{
    // Runs the writes already queued, then joins the writer thread.
    writer_.reset();
}

const std::shared_ptr<CacheManager>& CacheManager::shared()
{
    static const std::shared_ptr<CacheManager> instance = std::make_shared<CacheManager>(
        InMemoryMediaCache::shared(), DiskMediaCache::shared(), Configuration::defaultConfig());
    return instance;
}

std::int64_t CacheManager::l1Hits() const
{
    std::lock_guard lock(mutex_);
    return l1Hits_;
}

std::int64_t CacheManager::l2Hits() const
{
    std::lock_guard lock(mutex_);
    return l2Hits_;
}

std::int64_t CacheManager::misses() const
{
    std::lock_guard lock(mutex_);
    return misses_;
}

void CacheManager::count(Counter counter)
{
    std::lock_guard lock(mutex_);
    switch (counter) {
    case Counter::l1Hit:
        ++l1Hits_;
        break;
    case Counter::l2Hit:
        ++l2Hits_;
        break;
    case Counter::miss:
        ++misses_;
        break;
    }
}

void CacheManager::enqueueL2Write(const MediaCacheKey& key, L2Write write)
{
    {
        // Counted before queueing, so a removal that starts right now already sees the write and
        // the block always finds its count.
        std::lock_guard lock(mutex_);
        ++pendingWrites_[key];
    }
    writer_->async([this, disk = diskCache_, key, write = std::move(write)] {
        try {
            write(*disk, key);
        } catch (...) {
            // Background writes report nothing: level 1 holds the value.
        }
        std::lock_guard lock(mutex_);
        auto it = pendingWrites_.find(key);
        // Two writes queued for one key count down 2, 1, then erase the entry, so a key in the map
        // means an unfinished write. A write that throws gets here as well.
        if (it != pendingWrites_.end() && --it->second == 0)
            pendingWrites_.erase(it);
    });
}

// Callers must have released mutex_: the pending blocks lock it to finish, so waiting for them
// while holding it would never end.
void CacheManager::afterPendingWrites(bool mustWait, const std::function<void()>& work)
{
    // The writer runs its blocks in order, so work queued behind the pending
    // writes runs after them.
    if (mustWait && writer_)
        writer_->sync(work);
    else
        work();
}

void CacheManager::remove(const MediaCacheKey& key)
{
    memoryCache_->remove(key);
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        pending = pendingWrites_.count(key) != 0;
    }
    afterPendingWrites(pending, [&] { diskCache_->remove(key); });
}

void CacheManager::removeAll(const MediaID& mediaID)
{
    memoryCache_->removeAll(mediaID);
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        // The map is keyed by full key, so finding a write for one media item takes a scan.
        for (const auto& [key, count] : pendingWrites_)
            if (key.mediaID() == mediaID) {
                pending = true;
                break;
            }
    }
    afterPendingWrites(pending, [&] { diskCache_->removeAll(mediaID); });
}

void CacheManager::clear()
{
    memoryCache_->clear();
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        pending = !pendingWrites_.empty();
    }
    afterPendingWrites(pending, [&] { diskCache_->clear(); });
    // Locked again only after the disk is cleared, so lookups counted during the wait are reset
    // too.
    std::lock_guard lock(mutex_);
    l1Hits_ = 0;
    l2Hits_ = 0;
    misses_ = 0;
}

bool CacheManager::contains(const MediaCacheKey& key) const
{
    // Level 2 is asked only when level 1 lacks the key, and the hit counters stay untouched.
    if (memoryCache_->contains(key))
        return true;
    return diskCache_->contains(key);
}

CombinedCacheStatistics CacheManager::statistics() const
{
    CombinedCacheStatistics stats;
    stats.l1 = memoryCache_->statistics();
    stats.l2 = diskCache_->statistics();
    // Taken after both caches have reported, so their calls do not run under this lock. The three
    // counters match each other, but may be slightly newer than l1 and l2.
    std::lock_guard lock(mutex_);
    stats.l1HitCount = l1Hits_;
    stats.l2HitCount = l2Hits_;
    stats.missCount = misses_;
    return stats;
}

} // namespace QVRMediaHolder
