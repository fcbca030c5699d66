/*
 * Derives totals, rates and a printable summary from eight stored cache counters, and encodes and
 * decodes them. The totals pass through one saturating sum, and the rates divide by the saturated
 * access total. Nothing is cached, so each call works from the stored counters again.
 */
#include "ZOZEZizaz/Public/CacheStatistics.h"

#include <limits>

#include "Platform/Foundation/Format.h"

namespace ZOZEZizaz {

__extension__ typedef __int128 Int128;

namespace {

// Counters come from the native core as unsigned 64-bit values or from a
// decoded form; sums saturate instead of overflowing.
std::int64_t saturatingSum(std::initializer_list<std::int64_t> values)
{
    // Callers pass three or four 64-bit values, so the 128-bit running sum cannot overflow and
    // needs clamping just once, at the end. Clamping at each step could give a different result
    // when signs are mixed.
    Int128 sum = 0;
    for (std::int64_t v : values)
        sum += v;
    constexpr Int128 lo = std::numeric_limits<std::int64_t>::min();
    constexpr Int128 hi = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(sum < lo ? lo : (sum > hi ? hi : sum));
}

} // namespace

const CacheStatistics& CacheStatistics::empty()
{
    static const CacheStatistics value(0, 0, 0, 0, 0, 0, 0, 0);
    return value;
}

std::int64_t CacheStatistics::totalEntries() const
{
    return saturatingSum({l1Entries_, l2Entries_, l3Entries_});
}

std::int64_t CacheStatistics::totalAccesses() const
{
    return saturatingSum({l1HitCount_, l2HitCount_, l3HitCount_, missCount_});
}

// Shared by the three tier rates and the miss rate. The total is tested with <= 0 because decoded
// counters may be negative; this also avoids dividing by zero. With 3 of 4 accesses the result is
// 0.75.
double CacheStatistics::rate(std::int64_t count) const
{
    const std::int64_t total = totalAccesses();
    if (total <= 0)
        return 0;
    return static_cast<double>(count) / static_cast<double>(total);
}

double CacheStatistics::hitRate() const
{
    if (totalAccesses() <= 0)
        return 0;
    // The hits are added as integers and divided once, rather than adding three rounded rates.
    // Tier hits of 2, 1 and 0 with 1 miss give 3 / 4 = 0.75.
    return static_cast<double>(saturatingSum({l1HitCount_, l2HitCount_, l3HitCount_}))
        / static_cast<double>(totalAccesses());
}

double CacheStatistics::l1HitRate() const { return rate(l1HitCount_); }
double CacheStatistics::l2HitRate() const { return rate(l2HitCount_); }
double CacheStatistics::l3HitRate() const { return rate(l3HitCount_); }
double CacheStatistics::missRate() const { return rate(missCount_); }

double CacheStatistics::memoryUsageMB() const
{
    // The floating-point divisor keeps the fraction: 24,883,200 bytes give about 23.73.
    return static_cast<double>(memoryUsageBytes_) / 1'048'576.0;
}

std::string CacheStatistics::description() const
{
    // The casts match %lld on platforms where std::int64_t is long. The rate is a fraction, so it
    // is scaled by 100 before printing, and %% prints the percent sign itself.
    return platform::format("CacheStatistics(\n    entries: L1=%lld, L2=%lld, L3=%lld,\n    hitRate: %.1f%%,\n"
                            "    memory: %.1f MB\n)",
                            static_cast<long long>(l1Entries_), static_cast<long long>(l2Entries_),
                            static_cast<long long>(l3Entries_), hitRate() * 100, memoryUsageMB());
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::CacheStatistics;

void Coding<CacheStatistics>::encode(Encoder& e, const CacheStatistics& v)
{
    auto c = e.keyed();
    c.encode("l1Entries", v.l1Entries());
    c.encode("l2Entries", v.l2Entries());
    c.encode("l3Entries", v.l3Entries());
    c.encode("l1HitCount", v.l1HitCount());
    c.encode("l2HitCount", v.l2HitCount());
    c.encode("l3HitCount", v.l3HitCount());
    c.encode("missCount", v.missCount());
    c.encode("memoryUsageBytes", v.memoryUsageBytes());
}

CacheStatistics Coding<CacheStatistics>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto l1 = c.decode<std::int64_t>("l1Entries");
    auto l2 = c.decode<std::int64_t>("l2Entries");
    auto l3 = c.decode<std::int64_t>("l3Entries");
    auto h1 = c.decode<std::int64_t>("l1HitCount");
    auto h2 = c.decode<std::int64_t>("l2HitCount");
    auto h3 = c.decode<std::int64_t>("l3HitCount");
    auto miss = c.decode<std::int64_t>("missCount");
    auto memory = c.decode<std::int64_t>("memoryUsageBytes");
    // All eight arguments have the same type, so swapping two of them would still compile and
    // would silently mix up the counters. The order must follow the constructor.
    return CacheStatistics(l1, l2, l3, h1, h2, h3, miss, memory);
}

} // namespace platform::coding
