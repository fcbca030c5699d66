#pragma once

#include "qvr-ffmpeg-core/src/decoder/DecodedFrame.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace qvr_ffmpeg_core::cache {

using decoder::DecodedFrame;

// Counts and memory of the three tiers.
struct CacheStats {
    uint64_t l1Entries = 0;
    uint64_t l2Entries = 0;
    uint64_t l3Entries = 0;
    uint64_t l1Hits = 0;
    uint64_t l2Hits = 0;
    uint64_t l3Hits = 0;
    uint64_t misses = 0;
    uint64_t memoryBytes = 0;
};

// Decoded pictures in three first-in first-out tiers keyed by presentation
// time in microseconds: L1 recent requests, L2 key frames, L3 prefetched.
// Safe for concurrent use; every lookup hands out a copy (whose picture bytes
// are shared: they are never written after decoding).
//
// Besides its count, each tier keeps to its share of a byte budget sized from
// the picture: counts alone let a 4K file's key frames and requests hold
// gigabytes. The budget is 24 pictures, at least 64 MB (small pictures are
// limited by the counts) and at most 256 MB; L1 and L2 have a quarter of it
// each, L3 half. It is fixed by the first picture stored unless set before.
// A tier always keeps the picture stored last.
class Cache {
public:
    static constexpr size_t kBudgetPictures = 24;
    static constexpr size_t kMinBudgetBytes = size_t{64} << 20;
    static constexpr size_t kMaxBudgetBytes = size_t{256} << 20;
    // The budget for pictures of `pictureBytes` bytes each.
    static size_t budget_for_picture(size_t pictureBytes);

    Cache(uint32_t l1Capacity, uint32_t l2Capacity, uint32_t l3Capacity, bool prefetchEnabled);

    // Sizes the budget for pictures of `pictureBytes` bytes; tiers over their
    // new share give up their oldest pictures now.
    void set_picture_bytes(size_t pictureBytes);
    // The budget of all three tiers (0 until a picture size is known).
    size_t byte_budget() const;

    std::optional<DecodedFrame> get(int64_t timeUs, int64_t toleranceUs);
    void insert_l1(int64_t key, DecodedFrame frame);
    void insert_l2(int64_t key, DecodedFrame frame); // key frames only
    void insert_l3(int64_t key, DecodedFrame frame);
    void clear();
    CacheStats stats() const;
    void count_miss() { misses_.fetch_add(1, std::memory_order_relaxed); }

    size_t l1_capacity() const { return l1_.capacity; }
    size_t l2_capacity() const { return l2_.capacity; }
    size_t l3_capacity() const { return l3_.capacity; }
    bool prefetch_enabled() const { return prefetchEnabled_; }

private:
    struct Tier {
        explicit Tier(size_t cap) : capacity(cap) {}
        mutable std::shared_mutex mapLock;
        std::unordered_map<int64_t, DecodedFrame> map;
        mutable std::shared_mutex orderLock;
        std::deque<int64_t> order;
        size_t capacity;
        size_t bytes = 0;                             // of the pictures in `map`
        size_t byteLimit = static_cast<size_t>(-1);  // its share of the budget
    };

    static std::optional<DecodedFrame> find_in_cache(const std::unordered_map<int64_t, DecodedFrame>& map,
                                                     int64_t timeUs, int64_t toleranceUs);
    static std::optional<DecodedFrame> lookup(const Tier& tier, int64_t timeUs, int64_t toleranceUs);
    void insert(Tier& tier, int64_t key, DecodedFrame frame);
    // Drops the oldest pictures but `keep` while the tier is over its limits.
    static void evict(Tier& tier, std::optional<int64_t> keep);
    static void set_limit(Tier& tier, size_t byteLimit);

    Tier l1_;
    Tier l2_;
    Tier l3_;
    std::atomic<uint64_t> l1Hits_{0};
    std::atomic<uint64_t> l2Hits_{0};
    std::atomic<uint64_t> l3Hits_{0};
    std::atomic<uint64_t> misses_{0};
    bool prefetchEnabled_;
    std::atomic<size_t> budget_{0};
};

} // namespace qvr_ffmpeg_core::cache
