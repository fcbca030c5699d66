/*
 * Keeps decoded pictures in three tiers and answers a request from the first tier with a picture
 * close enough in time. A hit in the second or third tier is also stored in the first. Inserts
 * share one path, which makes room by dropping the oldest pictures by count and by bytes. The
 * first insert sizes the byte budget if nobody has. Code needing both locks of a tier takes the
 * map lock before the order lock; keeping that order avoids deadlock.
 */
#include "qvr-ffmpeg-core/src/cache/Cache.h"

#include <mutex>

namespace qvr_ffmpeg_core::cache {

size_t Cache::budget_for_picture(size_t pictureBytes)
{
    // Dividing first keeps the product below from overflowing. A 1920x1080 picture at 4 bytes a
    // pixel has 8294400 bytes, under the 11184810 quotient, so the budget is 199065600; at
    // 3840x2160 the cap applies.
    if (pictureBytes > kMaxBudgetBytes / kBudgetPictures)
        return kMaxBudgetBytes;
    const size_t wanted = pictureBytes * kBudgetPictures;
    return wanted < kMinBudgetBytes ? kMinBudgetBytes : wanted;
}

Cache::Cache(uint32_t l1Capacity, uint32_t l2Capacity, uint32_t l3Capacity, bool prefetchEnabled)
    : l1_(l1Capacity), l2_(l2Capacity), l3_(l3Capacity), prefetchEnabled_(prefetchEnabled)
{
}

void Cache::set_limit(Tier& tier, size_t byteLimit)
{
    std::unique_lock mapLock(tier.mapLock);
    std::unique_lock orderLock(tier.orderLock);
    tier.byteLimit = byteLimit;
    // The newest key is spared, so a limit smaller than one picture still leaves that one in the
    // tier.
    evict(tier, tier.order.empty() ? std::nullopt : std::optional<int64_t>(tier.order.back()));
}

void Cache::set_picture_bytes(size_t pictureBytes)
{
    const size_t budget = budget_for_picture(pictureBytes);
    budget_.store(budget);
    set_limit(l1_, budget / 4);
    set_limit(l2_, budget / 4);
    // The remainder of the division goes here, so the three shares add up to the budget exactly.
    set_limit(l3_, budget - 2 * (budget / 4));
}

size_t Cache::byte_budget() const
{
    return budget_.load();
}

std::optional<DecodedFrame> Cache::find_in_cache(const std::unordered_map<int64_t, DecodedFrame>& map,
                                                 int64_t timeUs, int64_t toleranceUs)
{
    if (map.empty())
        return std::nullopt;
    // An exact key needs no scan, and it matches even when the tolerance is negative.
    if (auto it = map.find(timeUs); it != map.end())
        return it->second;
    if (toleranceUs < 0)
        return std::nullopt;
    const auto tol = static_cast<uint64_t>(toleranceUs);
    const DecodedFrame* best = nullptr;
    int64_t bestKey = 0;
    uint64_t bestDist = 0;
    // The map is unordered, so finding the nearest key means visiting every entry. For time 100
    // and tolerance 20, keys 90 and 110 tie and 90 is returned.
    for (const auto& [key, frame] : map) {
        // Distance in unsigned arithmetic: no overflow near the int64 ends.
        const uint64_t dist = key > timeUs ? static_cast<uint64_t>(key) - static_cast<uint64_t>(timeUs)
                                           : static_cast<uint64_t>(timeUs) - static_cast<uint64_t>(key);
        if (dist > tol)
            continue;
        // Equal distances on both sides: the earlier time wins, whatever the
        // map's visiting order.
        if (!best || dist < bestDist || (dist == bestDist && key < bestKey)) {
            best = &frame;
            bestKey = key;
            bestDist = dist;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<DecodedFrame> Cache::lookup(const Tier& tier, int64_t timeUs, int64_t toleranceUs)
{
    std::shared_lock lock(tier.mapLock);
    return find_in_cache(tier.map, timeUs, toleranceUs);
}

// A miss is not counted here; callers report it through count_miss.
std::optional<DecodedFrame> Cache::get(int64_t timeUs, int64_t toleranceUs)
{
    if (auto f = lookup(l1_, timeUs, toleranceUs)) {
        l1Hits_.fetch_add(1, std::memory_order_relaxed);
        return f;
    }
    if (auto f = lookup(l2_, timeUs, toleranceUs)) {
        l2Hits_.fetch_add(1, std::memory_order_relaxed);
        // Stored under the requested time, not the key that matched, so the same request next
        // finds an exact key in L1.
        insert_l1(timeUs, *f);
        return f;
    }
    if (auto f = lookup(l3_, timeUs, toleranceUs)) {
        l3Hits_.fetch_add(1, std::memory_order_relaxed);
        insert_l1(timeUs, *f);
        return f;
    }
    return std::nullopt;
}

void Cache::evict(Tier& tier, std::optional<int64_t> keep)
{
    auto over = [&] { return tier.map.size() > tier.capacity || tier.bytes > tier.byteLimit; };
    auto it = tier.order.begin();
    while (it != tier.order.end() && over()) {
        // Stepping over the kept key lets the loop end even if that picture alone exceeds the
        // limit.
        if (keep && *it == *keep) {
            ++it;
            continue;
        }
        if (auto found = tier.map.find(*it); found != tier.map.end()) {
            tier.bytes -= found->second.data.size();
            tier.map.erase(found);
        }
        it = tier.order.erase(it);
    }
}

void Cache::insert(Tier& tier, int64_t key, DecodedFrame frame)
{
    // Must run before the locks below: it locks every tier, this one included, and these mutexes
    // are not recursive.
    if (budget_.load() == 0)
        set_picture_bytes(frame.data.size());
    std::unique_lock mapLock(tier.mapLock);
    std::unique_lock orderLock(tier.orderLock);
    if (auto it = tier.map.find(key); it != tier.map.end()) {
        // Same key again: the newer frame takes the place, the key keeps its age
        // and appears only once in the order list.
        tier.bytes = tier.bytes - it->second.data.size() + frame.data.size();
        it->second = std::move(frame);
        evict(tier, key);
        return;
    }
    // Read before the move, which leaves the source buffer's size at 0.
    const size_t incoming = frame.data.size();
    // Room for the new picture: by count (at least one goes when full, so a
    // capacity of 0 keeps the newest only) and by bytes.
    while (!tier.order.empty()
           && (tier.map.size() >= tier.capacity || tier.bytes + incoming > tier.byteLimit)) {
        if (auto found = tier.map.find(tier.order.front()); found != tier.map.end()) {
            tier.bytes -= found->second.data.size();
            tier.map.erase(found);
        }
        tier.order.pop_front();
    }
    tier.bytes += incoming;
    tier.map.emplace(key, std::move(frame));
    tier.order.push_back(key);
}

void Cache::insert_l1(int64_t key, DecodedFrame frame) { insert(l1_, key, std::move(frame)); }

void Cache::insert_l2(int64_t key, DecodedFrame frame)
{
    if (!frame.isKeyframe)
        return;
    insert(l2_, key, std::move(frame));
}

void Cache::insert_l3(int64_t key, DecodedFrame frame) { insert(l3_, key, std::move(frame)); }

// Budget, byte limits and hit counts survive; only the pictures go.
void Cache::clear()
{
    for (Tier* t : {&l1_, &l2_, &l3_}) {
        std::unique_lock lock(t->mapLock);
        t->map.clear();
        t->bytes = 0;
    }
    for (Tier* t : {&l1_, &l2_, &l3_}) {
        std::unique_lock lock(t->orderLock);
        t->order.clear();
    }
}

CacheStats Cache::stats() const
{
    CacheStats s;
    // All three locks are held together so that the entry counts and bytes describe one moment.
    std::shared_lock a(l1_.mapLock);
    std::shared_lock b(l2_.mapLock);
    std::shared_lock c(l3_.mapLock);
    s.l1Entries = l1_.map.size();
    s.l2Entries = l2_.map.size();
    s.l3Entries = l3_.map.size();
    // A picture held in two tiers is counted twice, though its bytes are shared.
    for (const Tier* t : {&l1_, &l2_, &l3_})
        for (const auto& [key, frame] : t->map)
            s.memoryBytes += frame.data.size();
    s.l1Hits = l1Hits_.load();
    s.l2Hits = l2Hits_.load();
    s.l3Hits = l3Hits_.load();
    s.misses = misses_.load();
    return s;
}

} // namespace qvr_ffmpeg_core::cache
