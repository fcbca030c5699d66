/*
 * Pins the decoder's value types to exact numbers: cache and decoder presets, pixel formats and
 * cache statistics. The values are followed along three paths: built by constructors or presets,
 * written to and read from JSON, and turned into the native core's record. The paths treat odd
 * values differently: the cache constructor refuses a negative capacity, JSON decoding keeps it,
 * and the conversion to the native record clamps it. The JSON texts are compared as whole strings,
 * so renaming or reordering a field breaks these tests.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Foundation/JSONCoder.h"
#include "ZOZEZizaz/Internal/NativeCoreBridge.h"
#include "ZOZEZizaz/Public/CacheStatistics.h"
#include "ZOZEZizaz/Public/DecoderConfiguration.h"

namespace {

using namespace ZOZEZizaz;

// The total is the sum of the three capacities, and the estimate is total x 8,294,400 / 1,048,576,
// cut to a whole number. For the default, 30 + 100 + 500 = 630 entries give 4983.4, so 4983. The
// performance preset shows that the result is not rounded: 1260 entries give 9966.8 and 9966 is
// expected.
TEST(CacheConfiguration, PresetNumbers)
{
    struct Case {
        const char* name;
        const CacheConfiguration& config;
        std::int64_t l1, l2, l3;
        bool prefetch;
        std::int64_t total, megabytes;
    };
    for (const Case& c : {Case {"default", CacheConfiguration::defaultConfig(), 30, 100, 500, true, 630, 4983},
                          Case {"performance", CacheConfiguration::performance(), 60, 200, 1000, true, 1260, 9966},
                          Case {"lowMemory", CacheConfiguration::lowMemory(), 15, 50, 100, false, 165, 1305},
                          Case {"scrubbing", CacheConfiguration::scrubbing(), 45, 200, 800, true, 1045, 8266},
                          Case {"disabled", CacheConfiguration::disabled(), 0, 0, 0, false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.config.l1Capacity(), c.l1);
        EXPECT_EQ(c.config.l2Capacity(), c.l2);
        EXPECT_EQ(c.config.l3Capacity(), c.l3);
        EXPECT_EQ(c.config.enablePrefetch(), c.prefetch);
        EXPECT_EQ(c.config.totalCapacity(), c.total);
        EXPECT_EQ(c.config.estimatedMaxMemoryMB(), c.megabytes);
    }
    EXPECT_EQ(CacheConfiguration(1, 0, 0, false).estimatedMaxMemoryMB(), 7); // 7.91 truncated
    // The largest capacities the native record can hold. The product is about 1.07e17, which fits
    // in 64 bits but not in 32, so the estimate has to be worked out in 64-bit arithmetic.
    const std::int64_t maxU32 = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(CacheConfiguration(maxU32, maxU32, maxU32, true).estimatedMaxMemoryMB(),
              3 * maxU32 * 8'294'400 / 1'048'576);
}

TEST(CacheConfiguration, NegativeCapacityIsRefused)
{
    // Each position is tried alone, so a check left out for one level would show. Zero is the
    // lowest capacity accepted.
    EXPECT_THROW(CacheConfiguration(-1, 0, 0, true), std::invalid_argument);
    EXPECT_THROW(CacheConfiguration(0, -1, 0, true), std::invalid_argument);
    EXPECT_THROW(CacheConfiguration(0, 0, -1, true), std::invalid_argument);
    EXPECT_NO_THROW(CacheConfiguration(0, 0, 0, true));
}

TEST(DecoderConfiguration, Presets)
{
    // Each decoder preset must carry the cache preset of the same name. lowMemory is the only one
    // here that sets a thread count, 2, and an output format other than bgra.
    struct Case {
        const char* name;
        const DecoderConfiguration& config;
        const CacheConfiguration& cache;
        std::int64_t threads;
        PixelFormat format;
    };
    for (const Case& c :
         {Case {"default", DecoderConfiguration::defaultConfig(), CacheConfiguration::defaultConfig(), 0,
                PixelFormat::bgra},
          Case {"performance", DecoderConfiguration::performance(), CacheConfiguration::performance(), 0,
                PixelFormat::bgra},
          Case {"lowMemory", DecoderConfiguration::lowMemory(), CacheConfiguration::lowMemory(), 2, PixelFormat::nv12},
          Case {"scrubbing", DecoderConfiguration::scrubbing(), CacheConfiguration::scrubbing(), 0,
                PixelFormat::bgra}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.config.preferHardwareDecoding());
        EXPECT_EQ(c.config.cacheConfiguration(), c.cache);
        EXPECT_EQ(c.config.threadCount(), c.threads);
        EXPECT_EQ(c.config.outputPixelFormat(), c.format);
    }
}

TEST(DecoderConfiguration, PresetsAreBuiltOnceAcrossThreads)
{
    // Sized before the threads start, so each writes its own element and the vector never moves.
    // That makes a lock unnecessary.
    std::vector<const DecoderConfiguration*> seen(8);
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while earlier threads may still be
    // running.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &DecoderConfiguration::scrubbing(); });
    // Joining comes before the reads below; without it they would race with the writes.
    for (auto& t : threads)
        t.join();
    for (auto* p : seen) {
        // Equal addresses mean that every caller gets the same object, so references to a preset
        // can be kept and shared.
        EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(p->cacheConfiguration().l3Capacity(), 800);
    }
}

TEST(DecoderConfiguration, DefaultJSONFormAndRoundTrip)
{
    // The exact text fixes the key order, the absence of spaces and the format written as its raw
    // string.
    const std::string json = platform::coding::JSONEncoder().encodeToString(DecoderConfiguration::defaultConfig());
    EXPECT_EQ(json, R"({"preferHardwareDecoding":true,"cacheConfiguration":{"l1Capacity":30,"l2Capacity":100,)"
                    R"("l3Capacity":500,"enablePrefetch":true},"threadCount":0,"outputPixelFormat":"bgra"})");
    EXPECT_EQ(platform::coding::JSONDecoder().decode<DecoderConfiguration>(json),
              DecoderConfiguration::defaultConfig());
    // lowMemory differs from the default in its capacities, prefetch flag, thread count and
    // format, so a field that decoding reset to its default would be noticed here.
    const std::string low = platform::coding::JSONEncoder().encodeToString(DecoderConfiguration::lowMemory());
    EXPECT_EQ(platform::coding::JSONDecoder().decode<DecoderConfiguration>(low), DecoderConfiguration::lowMemory());
}

TEST(DecoderConfiguration, DecodingFailsOnMissingKeysWrongKindsAndUnknownFormats)
{
    using platform::coding::DecodingError;
    const platform::coding::JSONDecoder d;
    const char* cache = R"({"l1Capacity":1,"l2Capacity":2,"l3Capacity":3,"enablePrefetch":false})";
    // Only enablePrefetch is absent: a missing key is an error and is not filled with a default.
    EXPECT_THROW(d.decode<CacheConfiguration>(std::string_view(R"({"l1Capacity":1,"l2Capacity":2,"l3Capacity":3})")),
                 DecodingError);
    // A number in quotes is not converted.
    EXPECT_THROW(
        d.decode<CacheConfiguration>(std::string_view(R"({"l1Capacity":"1","l2Capacity":2,"l3Capacity":3,)"
                                                      R"("enablePrefetch":false})")),
        DecodingError);
    // Everything but the format is valid, so the failure can only come from "NV12"; raw values are
    // lower case and matched exactly.
    const std::string withFormat = std::string(R"({"preferHardwareDecoding":false,"cacheConfiguration":)") + cache
        + R"(,"threadCount":4,"outputPixelFormat":"NV12"})";
    EXPECT_THROW(d.decode<DecoderConfiguration>(withFormat), DecodingError);

    // Decoded numbers are taken as they stand, even a negative capacity.
    const auto negative = d.decode<CacheConfiguration>(
        std::string_view(R"({"l1Capacity":-5,"l2Capacity":2,"l3Capacity":3,"enablePrefetch":false})"));
    // The constructor throws for a negative capacity, so code that receives a decoded
    // configuration cannot count on capacities being zero or more.
    EXPECT_EQ(negative.l1Capacity(), -5);
}

TEST(PixelFormat, RawValuesAndTables)
{
    EXPECT_EQ(pixelFormatFromRawValue("nv12"), PixelFormat::nv12);
    EXPECT_FALSE(pixelFormatFromRawValue("NV12"));
    EXPECT_FALSE(pixelFormatFromRawValue("rgba"));
    // The extra parentheses protect the commas inside the braces from the macro. The order of the
    // list is checked as well as its contents.
    EXPECT_EQ(allPixelFormats, (std::array {PixelFormat::bgra, PixelFormat::nv12, PixelFormat::yuv420p}));
    EXPECT_EQ(description(PixelFormat::bgra), "BGRA (32-bit, Metal optimized)");
    EXPECT_EQ(description(PixelFormat::nv12), "NV12 (12-bit, VideoToolbox native)");
    EXPECT_EQ(description(PixelFormat::yuv420p), "YUV420P (12-bit, planar)");
    EXPECT_EQ(bytesPerPixel(PixelFormat::bgra), 4);
    // Not the full cost of a pixel: at 12 bits, a 160x120 picture takes 28,800 bytes, while 160 x
    // 120 x 1 is 19,200. Do not size a whole buffer with this value.
    EXPECT_EQ(bytesPerPixel(PixelFormat::nv12), 1);
    EXPECT_FALSE(isPlanar(PixelFormat::bgra));
    EXPECT_TRUE(isPlanar(PixelFormat::yuv420p));
    // Each format must survive the trip to its native number and back, so the two mappings have to
    // be changed together.
    for (PixelFormat f : allPixelFormats)
        EXPECT_EQ(pixelFormatFromNative(toQvrFormat(f)), f);
    // An unknown native number falls back to bgra instead of raising an error.
    EXPECT_EQ(pixelFormatFromNative(9), PixelFormat::bgra);
    EXPECT_EQ(cvPixelFormat(PixelFormat::bgra), 0x42475241u);
    EXPECT_EQ(cvPixelFormat(PixelFormat::nv12), 875704438u);
    EXPECT_EQ(cvPixelFormat(PixelFormat::yuv420p), 2033463856u);
}

TEST(DecoderConfiguration, NativeRecord)
{
    // The plain case, where all values fit and pass through unchanged; nv12 becomes the number 1.
    const QvrDecoderConfig low = NativeCoreBridge::toQvrConfig(DecoderConfiguration::lowMemory());
    EXPECT_TRUE(low.prefer_hardware_decoding);
    EXPECT_EQ(low.cache.l1_capacity, 15u);
    EXPECT_EQ(low.cache.l2_capacity, 50u);
    EXPECT_EQ(low.cache.l3_capacity, 100u);
    EXPECT_FALSE(low.cache.enable_prefetch);
    EXPECT_EQ(low.thread_count, 2u);
    EXPECT_EQ(low.output_pixel_format, 1);

    // Out-of-range values (only a decoded configuration can hold them) are
    // clamped into what the record can carry.
    const auto odd = platform::coding::JSONDecoder().decode<CacheConfiguration>(std::string_view(
        R"({"l1Capacity":-5,"l2Capacity":4294967296,"l3Capacity":4294967295,"enablePrefetch":true})"));
    // 4294967296 is one more than 32 bits can hold. A bare cast would turn it into 0 and -5 into
    // 4294967291; clamping gives 4294967295 and 0. The thread count of -1 also ends as 0, the
    // value most presets use.
    const QvrDecoderConfig c = NativeCoreBridge::toQvrConfig(DecoderConfiguration(false, odd, -1, PixelFormat::yuv420p));
    EXPECT_FALSE(c.prefer_hardware_decoding);
    EXPECT_EQ(c.cache.l1_capacity, 0u);
    EXPECT_EQ(c.cache.l2_capacity, 4294967295u);
    EXPECT_EQ(c.cache.l3_capacity, 4294967295u);
    EXPECT_EQ(c.thread_count, 0u);
    EXPECT_EQ(c.output_pixel_format, 2);
}

TEST(CacheStatistics, EmptyHasNoRatesAndPrintsZeros)
{
    const CacheStatistics& e = CacheStatistics::empty();
    EXPECT_EQ(e.totalAccesses(), 0);
    EXPECT_EQ(e.totalEntries(), 0);
    // With no accesses every rate is 0 rather than the NaN of 0/0. The miss rate is 0 too, so hit
    // and miss rates add up to 1 only once something has been accessed.
    for (double r : {e.hitRate(), e.l1HitRate(), e.l2HitRate(), e.l3HitRate(), e.missRate(), e.memoryUsageMB()})
        EXPECT_EQ(r, 0.0);
    EXPECT_EQ(e.description(),
              "CacheStatistics(\n    entries: L1=0, L2=0, L3=0,\n    hitRate: 0.0%,\n    memory: 0.0 MB\n)");
}

TEST(CacheStatistics, RatesAndSummary)
{
    // The arguments are three entry counts, three hit counts, the misses and the bytes. Accesses
    // are 2 + 1 + 0 + 1 = 4, so the hit rate is 3/4. The rate of each level is a share of all
    // accesses: L2 gives 1/4, not half of the two accesses that L1 did not answer.
    const CacheStatistics s(3, 1, 0, 2, 1, 0, 1, 24'883'200);
    EXPECT_EQ(s.totalEntries(), 4);
    EXPECT_EQ(s.totalAccesses(), 4);
    EXPECT_DOUBLE_EQ(s.hitRate(), 0.75);
    EXPECT_DOUBLE_EQ(s.l1HitRate(), 0.5);
    EXPECT_DOUBLE_EQ(s.l2HitRate(), 0.25);
    EXPECT_DOUBLE_EQ(s.l3HitRate(), 0.0);
    EXPECT_DOUBLE_EQ(s.missRate(), 0.25);
    EXPECT_DOUBLE_EQ(s.memoryUsageMB(), 24'883'200.0 / 1'048'576.0);
    EXPECT_EQ(s.description(),
              "CacheStatistics(\n    entries: L1=3, L2=1, L3=0,\n    hitRate: 75.0%,\n    memory: 23.7 MB\n)");

    // Four misses and no hits: unlike the empty case, the miss rate is now 1.
    const CacheStatistics misses(0, 0, 0, 0, 0, 0, 4, 0);
    EXPECT_EQ(misses.hitRate(), 0.0);
    EXPECT_EQ(misses.missRate(), 1.0);
    EXPECT_NE(misses.description().find("hitRate: 0.0%"), std::string::npos);
}

TEST(CacheStatistics, JSONRoundTripInFieldOrder)
{
    // Eight different values, so two swapped fields would show in the text or after decoding.
    const CacheStatistics s(1, 2, 3, 4, 5, 6, 7, 8);
    const std::string json = platform::coding::JSONEncoder().encodeToString(s);
    EXPECT_EQ(json, R"({"l1Entries":1,"l2Entries":2,"l3Entries":3,"l1HitCount":4,"l2HitCount":5,"l3HitCount":6,)"
                    R"("missCount":7,"memoryUsageBytes":8})");
    EXPECT_EQ(platform::coding::JSONDecoder().decode<CacheStatistics>(json), s);
}

} // namespace
