#pragma once

#include <cstdint>
#include <string>

#include "Platform/Foundation/Coding.h"

namespace ZOZEZizaz {

// A snapshot of the native frame cache's counters.
class CacheStatistics {
public:
    CacheStatistics(std::int64_t l1Entries, std::int64_t l2Entries, std::int64_t l3Entries, std::int64_t l1HitCount,
                    std::int64_t l2HitCount, std::int64_t l3HitCount, std::int64_t missCount,
                    std::int64_t memoryUsageBytes)
        : l1Entries_(l1Entries)
        , l2Entries_(l2Entries)
        , l3Entries_(l3Entries)
        , l1HitCount_(l1HitCount)
        , l2HitCount_(l2HitCount)
        , l3HitCount_(l3HitCount)
        , missCount_(missCount)
        , memoryUsageBytes_(memoryUsageBytes)
    {
    }

    // Every counter 0; what a decoder without a native handle reports.
    static const CacheStatistics& empty();

    std::int64_t l1Entries() const { return l1Entries_; }
    std::int64_t l2Entries() const { return l2Entries_; }
    std::int64_t l3Entries() const { return l3Entries_; }
    std::int64_t l1HitCount() const { return l1HitCount_; }
    std::int64_t l2HitCount() const { return l2HitCount_; }
    std::int64_t l3HitCount() const { return l3HitCount_; }
    std::int64_t missCount() const { return missCount_; }
    std::int64_t memoryUsageBytes() const { return memoryUsageBytes_; }

    std::int64_t totalEntries() const;
    std::int64_t totalAccesses() const;
    // Fractions of all accesses (0 ... 1); all 0 when there were none.
    double hitRate() const;
    double l1HitRate() const;
    double l2HitRate() const;
    double l3HitRate() const;
    double missRate() const;
    double memoryUsageMB() const;

    // "CacheStatistics(\n    entries: L1=3, L2=1, L3=0,\n    hitRate: 75.0%,\n    memory: 23.7 MB\n)".
    std::string description() const;

    friend bool operator==(const CacheStatistics&, const CacheStatistics&) = default;

private:
    double rate(std::int64_t count) const;

    std::int64_t l1Entries_;
    std::int64_t l2Entries_;
    std::int64_t l3Entries_;
    std::int64_t l1HitCount_;
    std::int64_t l2HitCount_;
    std::int64_t l3HitCount_;
    std::int64_t missCount_;
    std::int64_t memoryUsageBytes_;
};

} // namespace ZOZEZizaz

// Keyed, the eight counters in field order.
template <>
struct platform::coding::Coding<ZOZEZizaz::CacheStatistics> {
    static void encode(Encoder& e, const ZOZEZizaz::CacheStatistics& v);
    static ZOZEZizaz::CacheStatistics decode(Decoder& d);
};
