/*
 * Builds, sums and serialises the capacities of a three-tier frame cache. The public constructor
 * rejects negative numbers, and the presets go through it too. Decoding takes the private
 * unchecked constructor instead, so a stored negative or huge capacity survives. The two totals
 * therefore have to cope with any 64-bit values.
 */
#include "ZOZEZizaz/Public/CacheConfiguration.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace ZOZEZizaz {

__extension__ typedef __int128 Int128;

namespace {

void requireNonNegative(std::int64_t value, const char* name)
{
    if (value < 0)
        throw std::invalid_argument(std::string("CacheConfiguration: negative ") + name);
}

} // namespace

CacheConfiguration::CacheConfiguration(std::int64_t l1Capacity, std::int64_t l2Capacity, std::int64_t l3Capacity,
                                       bool enablePrefetch)
    : l1Capacity_(l1Capacity)
    , l2Capacity_(l2Capacity)
    , l3Capacity_(l3Capacity)
    , enablePrefetch_(enablePrefetch)
{
    // The checks run after the members are stored, but a throw here still means no object comes
    // into being. With several negative values, the first in this order is the one named in the
    // message.
    requireNonNegative(l1Capacity, "l1Capacity");
    requireNonNegative(l2Capacity, "l2Capacity");
    requireNonNegative(l3Capacity, "l3Capacity");
}

const CacheConfiguration& CacheConfiguration::defaultConfig()
{
    static const CacheConfiguration value(30, 100, 500, true);
    return value;
}

const CacheConfiguration& CacheConfiguration::performance()
{
    static const CacheConfiguration value(60, 200, 1000, true);
    return value;
}

const CacheConfiguration& CacheConfiguration::lowMemory()
{
    static const CacheConfiguration value(15, 50, 100, false);
    return value;
}

const CacheConfiguration& CacheConfiguration::scrubbing()
{
    static const CacheConfiguration value(45, 200, 800, true);
    return value;
}

const CacheConfiguration& CacheConfiguration::disabled()
{
    static const CacheConfiguration value(0, 0, 0, false);
    return value;
}

namespace {

// Decoded configurations are not checked, so sums are taken in 128 bits and
// clamped to the 64-bit range.
std::int64_t clamp64(Int128 value)
{
    constexpr Int128 lo = std::numeric_limits<std::int64_t>::min();
    constexpr Int128 hi = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value < lo ? lo : (value > hi ? hi : value));
}

} // namespace

std::int64_t CacheConfiguration::totalCapacity() const
{
    // The cast on the first operand makes both additions 128-bit; without it the sum could
    // overflow before clamp64 sees it.
    return clamp64(static_cast<Int128>(l1Capacity_) + l2Capacity_ + l3Capacity_);
}

std::int64_t CacheConfiguration::estimatedMaxMemoryMB() const
{
    constexpr std::int64_t kFrameBytes = 1920LL * 1080 * 4;
    // The unclamped sum is used here, since clamping before the multiplication would distort mixed
    // huge values. For 30 + 100 + 500 = 630 frames of 8,294,400 bytes, the division gives 4983.
    const Int128 frames = static_cast<Int128>(l1Capacity_) + l2Capacity_ + l3Capacity_;
    return clamp64(frames * kFrameBytes / 1'048'576);
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::CacheConfiguration;

void Coding<CacheConfiguration>::encode(Encoder& e, const CacheConfiguration& v)
{
    auto c = e.keyed();
    c.encode("l1Capacity", v.l1Capacity());
    c.encode("l2Capacity", v.l2Capacity());
    c.encode("l3Capacity", v.l3Capacity());
    c.encode("enablePrefetch", v.enablePrefetch());
}

CacheConfiguration Coding<CacheConfiguration>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto l1 = c.decode<std::int64_t>("l1Capacity");
    auto l2 = c.decode<std::int64_t>("l2Capacity");
    auto l3 = c.decode<std::int64_t>("l3Capacity");
    auto prefetch = c.decode<bool>("enablePrefetch");
    // The tag selects the constructor that skips the negative check, so decoding does not throw
    // std::invalid_argument over a capacity.
    return CacheConfiguration(CacheConfiguration::Unchecked {}, l1, l2, l3, prefetch);
}

} // namespace platform::coding
