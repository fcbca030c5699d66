/*
 * Keeps type-erased values in memory, bounded by entry count and age. A hash map owns the nodes,
 * and a doubly linked list threaded through them orders them by use, from the least recent at the
 * head to the newest at the tail. Stores and hits move a key to the tail, and eviction takes from
 * the head. One mutex guards map, list and counters; the private helpers take no lock, so their
 * callers must already hold it. Removed values are moved into locals that outlive the lock, so no
 * value's destructor runs while other threads wait.
 */
#include "QVRMediaHolder/Cache/InMemoryMediaCache.h"

namespace QVRMediaHolder {

InMemoryMediaCache::InMemoryMediaCache(std::int64_t maxEntries, double maxAge, const platform::Clock& clock)
    : maxEntries_(maxEntries)
    , maxAge_(maxAge)
    , clock_(clock)
{
}

const std::shared_ptr<InMemoryMediaCache>& InMemoryMediaCache::shared()
{
    static const std::shared_ptr<InMemoryMediaCache> instance = std::make_shared<InMemoryMediaCache>(200, 7200.0);
    return instance;
}

// With a limit of 7200, an entry created at 1000 is fresh at 8200 and expired at 8201.
bool InMemoryMediaCache::isExpired(const CacheEntry& entry, double now) const
{
    // Exactly maxAge old is still fresh.
    return now - entry.createdAt.timeIntervalSinceReferenceDate() > maxAge_;
}

// The node must be in the list. A missing neighbour means the node is at that end, so head or tail
// moves instead; removing a sole node leaves both null.
void InMemoryMediaCache::removeNode(Node* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        lruHead_ = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        lruTail_ = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}

void InMemoryMediaCache::addToTail(Node* node)
{
    if (lruTail_) {
        lruTail_->next = node;
        node->prev = lruTail_;
        node->next = nullptr;
        lruTail_ = node;
    } else {
        lruHead_ = node;
        lruTail_ = node;
        node->prev = nullptr;
        node->next = nullptr;
    }
}

// Unlinking comes first because erase destroys the node that the list still points to. Only this
// iterator becomes invalid, so loops fetch the next one beforehand.
void InMemoryMediaCache::eraseLocked(std::unordered_map<MediaCacheKey, Node>::iterator it)
{
    removeNode(&it->second);
    nodes_.erase(it);
}

void InMemoryMediaCache::storeErased(std::shared_ptr<const void> value, std::type_index type, std::string typeName,
                                     std::int64_t sizeBytes, const MediaCacheKey& key)
{
    std::shared_ptr<const void> replaced; // released after the lock
    std::vector<std::shared_ptr<const void>> evicted;
    {
        std::lock_guard lock(mutex_);
        // A replacement leaves first, so it never causes an eviction by itself.
        if (auto it = nodes_.find(key); it != nodes_.end()) {
            replaced = std::move(it->second.entry.value);
            eraseLocked(it);
        }
        // With a limit of 200 and 200 entries held, one is evicted before the insert. The head
        // check ends the loop on an empty cache, so a limit of zero or less still keeps the newest
        // entry.
        while (static_cast<std::int64_t>(nodes_.size()) >= maxEntries_ && lruHead_ != nullptr) {
            auto it = nodes_.find(*lruHead_->key);
            evicted.push_back(std::move(it->second.entry.value));
            eraseLocked(it);
        }
        const platform::Date createdAt = platform::Date::now(clock_);
        const platform::Date accessedAt = platform::Date::now(clock_);
        auto [it, inserted] = nodes_.try_emplace(
            key, Node{CacheEntry{std::move(value), type, std::move(typeName), createdAt, accessedAt, sizeBytes}});
        // The node points at the map's own key, not the caller's, so eviction can look it up
        // later. Rehashing an unordered_map does not move its elements, so this pointer and the
        // list links stay valid.
        it->second.key = &it->first;
        addToTail(&it->second);
    }
}

std::shared_ptr<const void> InMemoryMediaCache::retrieveErased(const MediaCacheKey& key, std::type_index type,
                                                               const std::string& typeName)
{
    std::shared_ptr<const void> value;
    std::string foundTypeName;
    {
        std::lock_guard lock(mutex_);
        auto it = nodes_.find(key);
        if (it == nodes_.end()) {
            ++missCount_;
            return nullptr;
        }
        Node& node = it->second;
        const double now = clock_.now();
        if (isExpired(node.entry, now)) {
            value = std::move(node.entry.value); // released after the lock
            eraseLocked(it);
            ++missCount_;
            return nullptr;
        }
        // A type mismatch also counts as a hit and refreshes the entry, which stays cached.
        ++hitCount_;
        node.entry.accessedAt = platform::Date(now);
        if (&node != lruTail_) {
            removeNode(&node);
            addToTail(&node);
        }
        if (node.entry.type == type)
            return node.entry.value;
        // Copied under the lock, since another thread may erase the node before the message is
        // built.
        foundTypeName = node.entry.typeName;
    }
    const platform::PlatformError mismatch(
        "InMemoryMediaCache", -1,
        {{std::string(platform::NSLocalizedDescriptionKey),
          std::string("Type mismatch: expected " + typeName + ", found " + foundTypeName)}});
    throw MediaCacheError::decodingFailed(std::make_exception_ptr(mismatch));
}

void InMemoryMediaCache::remove(const MediaCacheKey& key)
{
    // Declared before the guard, so it is destroyed after the mutex is released.
    std::shared_ptr<const void> released;
    std::lock_guard lock(mutex_);
    if (auto it = nodes_.find(key); it != nodes_.end()) {
        released = std::move(it->second.entry.value);
        eraseLocked(it);
    }
}

void InMemoryMediaCache::removeAll(const MediaID& mediaID)
{
    std::vector<std::shared_ptr<const void>> released;
    std::lock_guard lock(mutex_);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        auto next = std::next(it);
        if (it->first.mediaID() == mediaID) {
            released.push_back(std::move(it->second.entry.value));
            eraseLocked(it);
        }
        it = next;
    }
}

void InMemoryMediaCache::clear()
{
    // The swap empties the map in constant time under the lock; the nodes are freed after it.
    std::unordered_map<MediaCacheKey, Node> released;
    std::lock_guard lock(mutex_);
    released.swap(nodes_);
    lruHead_ = nullptr;
    lruTail_ = nullptr;
    hitCount_ = 0;
    missCount_ = 0;
}

// Leaves counters and use order alone, and an expired entry stays in place.
bool InMemoryMediaCache::contains(const MediaCacheKey& key) const
{
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(key);
    return it != nodes_.end() && !isExpired(it->second.entry, clock_.now());
}

CacheStatistics InMemoryMediaCache::statistics() const
{
    std::lock_guard lock(mutex_);
    CacheStatistics stats;
    stats.entryCount = static_cast<std::int64_t>(nodes_.size());
    // Expired entries not yet removed are included in both count and size.
    for (const auto& [key, node] : nodes_)
        stats.memoryUsageBytes += node.entry.estimatedSizeBytes;
    stats.hitCount = hitCount_;
    stats.missCount = missCount_;
    return stats;
}

void InMemoryMediaCache::pruneExpired()
{
    std::vector<std::shared_ptr<const void>> released;
    std::lock_guard lock(mutex_);
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        auto next = std::next(it);
        if (isExpired(it->second.entry, clock_.now())) {
            released.push_back(std::move(it->second.entry.value));
            eraseLocked(it);
        }
        it = next;
    }
}

// A snapshot in no particular order, which may include expired keys.
std::vector<MediaCacheKey> InMemoryMediaCache::keys() const
{
    std::lock_guard lock(mutex_);
    std::vector<MediaCacheKey> out;
    out.reserve(nodes_.size());
    for (const auto& [key, node] : nodes_)
        out.push_back(key);
    return out;
}

} // namespace QVRMediaHolder
