#pragma once

#include <cstdint>

#include "Platform/Foundation/Coding.h"

namespace ZOZEZizaz {

// Capacities of the native frame cache's three tiers (in frames) and whether
// the core may prefetch in the background.
class CacheConfiguration {
public:
    // Throws std::invalid_argument for a negative capacity (checked in the
    // order l1, l2, l3): a programming error of the caller.
    CacheConfiguration(std::int64_t l1Capacity, std::int64_t l2Capacity, std::int64_t l3Capacity,
                       bool enablePrefetch);

    // Presets, built once on first use.
    static const CacheConfiguration& defaultConfig();  // 30, 100, 500, prefetch
    static const CacheConfiguration& performance();    // 60, 200, 1000, prefetch
    static const CacheConfiguration& lowMemory();      // 15, 50, 100, no prefetch
    static const CacheConfiguration& scrubbing();      // 45, 200, 800, prefetch
    static const CacheConfiguration& disabled();       // 0, 0, 0, no prefetch

    std::int64_t l1Capacity() const { return l1Capacity_; }
    std::int64_t l2Capacity() const { return l2Capacity_; }
    std::int64_t l3Capacity() const { return l3Capacity_; }
    bool enablePrefetch() const { return enablePrefetch_; }

    std::int64_t totalCapacity() const;
    // The whole capacity as 1920x1080 BGRA pictures, in whole MiB (truncated).
    std::int64_t estimatedMaxMemoryMB() const;

    friend bool operator==(const CacheConfiguration&, const CacheConfiguration&) = default;

private:
    friend struct platform::coding::Coding<CacheConfiguration>;
    struct Unchecked {};
    CacheConfiguration(Unchecked, std::int64_t l1, std::int64_t l2, std::int64_t l3, bool prefetch)
        : l1Capacity_(l1)
        , l2Capacity_(l2)
        , l3Capacity_(l3)
        , enablePrefetch_(prefetch)
    {
    }

    std::int64_t l1Capacity_;
    std::int64_t l2Capacity_;
    std::int64_t l3Capacity_;
    bool enablePrefetch_;
};

} // namespace ZOZEZizaz

// Keyed: "l1Capacity", "l2Capacity", "l3Capacity", "enablePrefetch". Decoding
// takes the numbers as they stand; out-of-range values are caught only when
// the configuration is handed to the native core.
template <>
struct platform::coding::Coding<ZOZEZizaz::CacheConfiguration> {
    static void encode(Encoder& e, const ZOZEZizaz::CacheConfiguration& v);
    static ZOZEZizaz::CacheConfiguration decode(Decoder& d);
};
