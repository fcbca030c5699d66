/*
 * Exercises an in-memory cache that is bounded by entry count, evicts the least recently used
 * entry, expires entries by age and counts hits and misses. Each test fills a cache, acts on it,
 * then reads the outcome from keys() and statistics(). Tests about ageing pass a ManualClock, so
 * time moves only when the test moves it. A retrieve changes both the recency order and the
 * counters, so the order of the checks inside a test is part of what it tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "CacheTestSupport.h"
#include "Platform/Foundation/Clock.h"
#include "QVRMediaHolder/Cache/InMemoryMediaCache.h"

using namespace QVRMediaHolder;
using cachetest::fixedID;
using cachetest::peak;
using cachetest::waveform;

namespace {

// Leaves the variant absent. The tests rebuild keys from the same number instead of holding on to
// them, so they rely on equal arguments giving equal keys.
MediaCacheKey key(std::uint8_t n, CacheDataType type = CacheDataType::peak)
{
    return MediaCacheKey(fixedID(n), type);
}

std::vector<MediaCacheKey> sortedKeys(const InMemoryMediaCache& cache)
{
    auto keys = cache.keys();
    // Ordering looks at the UUID bytes alone. Keys that share a UUID and differ only in data type
    // or variant would have no defined order here, so use the helper only with distinct IDs.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.mediaID().uuid().bytes() < b.mediaID().uuid().bytes();
    });
    return keys;
}

} // namespace

TEST(InMemoryMediaCache, RetrieveMakesAnEntryRecentSoTheOtherIsEvicted)
{
    platform::ManualClock clock(100);
    InMemoryMediaCache cache(2, 7200, clock);
    cache.store(peak(1, 0.1f), key(1)); // A
    cache.store(peak(1, 0.2f), key(2)); // B
    // Without this lookup the order would be A then B, and storing C would drop A. The lookup
    // turns it into B then A.
    ASSERT_TRUE(cache.retrieve<PeakData>(key(1)));
    cache.store(peak(1, 0.3f), key(3)); // C evicts B, the least recent

    EXPECT_EQ(sortedKeys(cache), (std::vector<MediaCacheKey>{key(1), key(3)}));
    EXPECT_EQ(cache.retrieve<PeakData>(key(2)), std::nullopt);
    EXPECT_FLOAT_EQ(cache.retrieve<PeakData>(key(1))->peaks()[0], 0.1f);
    EXPECT_FLOAT_EQ(cache.retrieve<PeakData>(key(3))->peaks()[0], 0.3f);
}

TEST(InMemoryMediaCache, ReplacingAKeyEvictsNothingAndMakesItRecent)
{
    platform::ManualClock clock;
    InMemoryMediaCache cache(2, 7200, clock);
    cache.store(peak(1, 0.1f), key(1));
    cache.store(peak(1, 0.2f), key(2));
    cache.store(peak(1, 0.9f), key(1)); // full: replaces, evicts nothing
    EXPECT_EQ(cache.statistics().entryCount, 2);
    EXPECT_FLOAT_EQ(cache.retrieve<PeakData>(key(1))->peaks()[0], 0.9f);

    cache.store(peak(1, 0.1f), key(1)); // key 1 most recent again
    cache.store(peak(1, 0.3f), key(3)); // so key 2 goes
    // Key 1 was inserted first, so eviction by first insertion would have dropped it here. Key 2
    // going instead shows that replacing and reading count as use.
    EXPECT_EQ(sortedKeys(cache), (std::vector<MediaCacheKey>{key(1), key(3)}));
}

TEST(InMemoryMediaCache, CapacityOfZeroOrLessKeepsOnlyTheNewest)
{
    // Zero and negative capacities both act like a capacity of one: each store pushes out the
    // entry before it, so after keys 1 to 4 only key 4 is left.
    for (std::int64_t capacity : {0, -5}) {
        InMemoryMediaCache cache(capacity, 7200);
        for (std::uint8_t n = 1; n <= 4; ++n)
            cache.store(peak(1), key(n));
        EXPECT_EQ(cache.keys(), (std::vector<MediaCacheKey>{key(4)})) << capacity;
    }
}

TEST(InMemoryMediaCache, AnEntryExactlyMaxAgeOldIsFresh)
{
    platform::ManualClock clock(0);
    InMemoryMediaCache cache(10, 7200, clock);
    cache.store(peak(1), key(1));

    // The age limit is inclusive: 7200 - 0 equals the maximum age and is still fresh, while
    // 7200.001 is past it.
    clock.set(7200);
    EXPECT_TRUE(cache.contains(key(1)));
    EXPECT_TRUE(cache.retrieve<PeakData>(key(1)));
    // One contains and one retrieve have succeeded by now, yet the count is 1, because contains
    // leaves the counters alone.
    EXPECT_EQ(cache.statistics().hitCount, 1);

    clock.set(7200.001);
    EXPECT_FALSE(cache.contains(key(1)));
    // contains leaves the expired entry in place and it still counts.
    EXPECT_EQ(cache.statistics().entryCount, 1);
    EXPECT_EQ(cache.statistics().memoryUsageBytes, static_cast<std::int64_t>(sizeof(PeakData)));

    // Unlike contains, retrieve drops the expired entry and counts a miss. The statistics that
    // follow read 0 entries, 0 bytes, 1 hit and 1 miss; the earlier hit is kept.
    EXPECT_EQ(cache.retrieve<PeakData>(key(1)), std::nullopt);
    EXPECT_EQ(cache.statistics(), (CacheStatistics{0, 0, 1, 1}));
    // The entry is now gone altogether, and an absent key counts as a miss just as an expired one
    // does.
    EXPECT_EQ(cache.retrieve<PeakData>(key(1)), std::nullopt);
    EXPECT_EQ(cache.statistics().missCount, 2);
}

TEST(InMemoryMediaCache, ZeroAndNegativeMaxAge)
{
    platform::ManualClock clock(50);
    InMemoryMediaCache zero(10, 0, clock);
    InMemoryMediaCache negative(10, -1, clock);
    zero.store(peak(1), key(1));
    negative.store(peak(1), key(1));
    // With the clock still, the age is 0. That does not exceed a limit of 0, so the entry is fresh
    // until time moves, but it does exceed -1, so the other entry is expired from the start.
    EXPECT_TRUE(zero.contains(key(1)));
    EXPECT_FALSE(negative.contains(key(1)));
    clock.advance(0.001);
    EXPECT_FALSE(zero.contains(key(1)));
}

TEST(InMemoryMediaCache, WrongTypeFailsCountsAHitKeepsTheEntryAndMakesItRecent)
{
    platform::ManualClock clock(10);
    InMemoryMediaCache cache(2, 7200, clock);
    cache.store(waveform(3), key(1));
    cache.store(peak(1), key(2));

    // Caught by hand because the kind, the text and the underlying error are all checked. FAIL
    // leaves the test at once, so the checks further down run only after a throw.
    try {
        (void)cache.retrieve<PeakData>(key(1));
        FAIL() << "expected a type mismatch";
    } catch (const MediaCacheError& error) {
        EXPECT_EQ(error.kind(), MediaCacheError::Kind::decodingFailed);
        EXPECT_EQ(error.description(), "Cache decoding failed: Type mismatch: expected PeakData, found WaveformData");
        const auto underlying = platform::toPlatformError(error.underlyingError());
        EXPECT_EQ(underlying.domain(), "InMemoryMediaCache");
        EXPECT_EQ(underlying.code(), -1);
    }
    // The key was found and fresh, which is what the counter records; the type is a separate
    // matter and turns the hit into an error, not a miss.
    EXPECT_EQ(cache.statistics().hitCount, 1);
    EXPECT_EQ(cache.statistics().missCount, 0);
    EXPECT_TRUE(cache.contains(key(1)));

    // The failed lookup moved key 1 to the recent end: key 2 goes next.
    cache.store(peak(1), key(3));
    EXPECT_EQ(sortedKeys(cache), (std::vector<MediaCacheKey>{key(1), key(3)}));
    EXPECT_EQ(cache.retrieve<WaveformData>(key(1))->count(), 3);
}

TEST(InMemoryMediaCache, SizeIsThatOfTheTypeWhateverTheContent)
{
    InMemoryMediaCache cache(10, 7200);
    cache.store(waveform(0), key(1));
    cache.store(waveform(100000), key(2));
    // Samples held on the heap are not part of the figure: 0 and 100000 samples add the same
    // sizeof(WaveformData), so it is not a measure of real memory use.
    EXPECT_EQ(cache.statistics().memoryUsageBytes, 2 * static_cast<std::int64_t>(sizeof(WaveformData)));
}

TEST(InMemoryMediaCache, RemoveAllMatchesTheWholeIdentity)
{
    InMemoryMediaCache cache(10, 7200);
    // The first two keys share one media identity and differ in data type and variant. The third
    // has the same UUID but adds a content hash, which makes it another identity.
    const MediaCacheKey plain(fixedID(1), CacheDataType::peak);
    const MediaCacheKey plainWave(fixedID(1), CacheDataType::waveform, "x");
    const MediaCacheKey hashed(fixedID(1, "content"), CacheDataType::peak);
    cache.store(peak(1), plain);
    cache.store(waveform(1), plainWave);
    cache.store(peak(1), hashed);

    // Takes out both entries of the plain identity whatever their type or variant. Matching on the
    // UUID alone would have removed the hashed entry too.
    cache.removeAll(fixedID(1));
    EXPECT_EQ(cache.keys(), (std::vector<MediaCacheKey>{hashed}));
    cache.remove(hashed);
    cache.remove(hashed); // absent: nothing happens
    EXPECT_TRUE(cache.keys().empty());
    EXPECT_EQ(cache.statistics(), (CacheStatistics{0, 0, 0, 0}));
}

TEST(InMemoryMediaCache, ClearResetsEverything)
{
    InMemoryMediaCache cache(10, 7200);
    // One hit and one miss are recorded first, so that clear has counters to reset as well as an
    // entry to drop.
    cache.store(peak(1), key(1));
    (void)cache.retrieve<PeakData>(key(1));
    (void)cache.retrieve<PeakData>(key(2));
    cache.clear();
    const auto stats = cache.statistics();
    EXPECT_EQ(stats, (CacheStatistics{0, 0, 0, 0}));
    EXPECT_EQ(stats.hitRate(), 0.0);
    // The recency list is empty too: filling up again evicts in order.
    InMemoryMediaCache& c = cache;
    c.store(peak(1), key(3));
    EXPECT_EQ(c.keys(), (std::vector<MediaCacheKey>{key(3)}));
}

TEST(InMemoryMediaCache, PruneExpiredDropsOnlyExpiredEntries)
{
    platform::ManualClock clock(0);
    InMemoryMediaCache cache(10, 100, clock);
    cache.store(peak(1), key(1));
    clock.set(50);
    cache.store(peak(1), key(2));
    clock.set(120);
    // At 120 key 1 is 120 old and over the limit of 100, while key 2 is only 70 old. Dropping an
    // entry this way is not a lookup, so no miss is counted.
    cache.pruneExpired();
    EXPECT_EQ(cache.keys(), (std::vector<MediaCacheKey>{key(2)}));
    EXPECT_EQ(cache.statistics().missCount, 0);
}

TEST(InMemoryMediaCache, ConcurrentUseKeepsTheListConsistent)
{
    // Forty possible keys compete for 16 places, so evictions mix with the explicit removals.
    InMemoryMediaCache cache(16, 7200);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                // Since 40 is a multiple of 4, each thread stores, retrieves, removes and checks
                // keys of different remainders modulo 4. Thread 0 stores remainder 0 and retrieves
                // remainder 3, so a stored key is only ever looked up or removed by another
                // thread.
                const auto k = key(static_cast<std::uint8_t>((i * 7 + t) % 40));
                switch (i % 4) {
                case 0:
                    cache.store(peak(1), k);
                    break;
                case 1:
                    (void)cache.retrieve<PeakData>(k);
                    break;
                case 2:
                    cache.remove(k);
                    break;
                default:
                    (void)cache.contains(k);
                }
            }
        });
    }
    // All threads must finish before the cache is read, or the statistics and the key list could
    // come from different moments.
    for (auto& thread : threads)
        thread.join();
    const auto stats = cache.statistics();
    EXPECT_LE(stats.entryCount, 16);
    EXPECT_EQ(stats.entryCount, static_cast<std::int64_t>(cache.keys().size()));
    // Each thread retrieves on a quarter of its 2000 rounds. How they split into hits and misses
    // depends on timing, but the sum does not, so a lost counter update would show here.
    EXPECT_EQ(stats.hitCount + stats.missCount, 4 * 500);
}
