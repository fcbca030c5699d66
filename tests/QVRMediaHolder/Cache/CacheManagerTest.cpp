/*
 * Tests a cache manager that puts a memory cache (level 1) in front of a disk cache (level 2). A
 * lookup tries level 1 first and then level 2, and depending on the configuration a level 2 hit is
 * copied up and a store also writes to disk, either directly or through a background queue. The
 * tests hold both levels themselves, so they can seed or inspect one behind the manager's back and
 * compare its counters with those of each level. Where writes are queued, the manager is destroyed
 * first, because its destructor finishes the queue.
 */
#include <gtest/gtest.h>

#include "CacheTestSupport.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Cache/CacheManager.h"

using namespace QVRMediaHolder;
using cachetest::fixedID;
using cachetest::peak;
using cachetest::waveform;
namespace fs = std::filesystem;
using Configuration = CacheManager::Configuration;

namespace {

// The type defaults to peak. Keys with the same number and different types belong to the same
// media ID, which is what removeAll works on.
MediaCacheKey key(std::uint8_t n, CacheDataType type = CacheDataType::peak)
{
    return MediaCacheKey(fixedID(n), type);
}

class CacheManagerTest : public ::testing::Test {
protected:
    // Declared before both caches because they are built with it. No test here moves it, so age
    // limits play no part in the results.
    platform::ManualClock clock{1000};
    cachetest::TempDir temp;
    std::shared_ptr<InMemoryMediaCache> memory = std::make_shared<InMemoryMediaCache>(100, 7200, clock);
    std::shared_ptr<DiskMediaCache> disk = std::make_shared<DiskMediaCache>(temp.path() / "l2", 10'000'000, 604'800, clock);

    // A level 2 whose folder can never be made.
    std::shared_ptr<DiskMediaCache> brokenDisk()
    {
        // A regular file stands where the parent folder of "l2" would have to be, so creating the
        // directory fails.
        cachetest::writeFile(temp.path() / "file", "x");
        return std::make_shared<DiskMediaCache>(temp.path() / "file" / "l2", 10'000'000, 604'800, clock);
    }

};

} // namespace

TEST(CombinedCacheStatistics, Rates)
{
    // With no accesses the rates are 0 instead of the result of a division by zero.
    CombinedCacheStatistics none;
    EXPECT_EQ(none.totalAccesses(), 0);
    EXPECT_EQ(none.hitRate(), 0.0);
    EXPECT_EQ(none.l1HitRate(), 0.0);
    EXPECT_EQ(none.l2HitRate(), 0.0);

    // The last three numbers are level 1 hits, level 2 hits and misses, and the rates come from
    // them: (1 + 1) / 3 overall and 1 / 3 for level 1. Level 2 is rated only on lookups that got
    // past level 1, hence 1 / (1 + 1) = 0.5. The per-level records supply the entries, 2 + 3, and
    // the bytes, 100 + 50.
    CombinedCacheStatistics s{CacheStatistics{2, 100, 0, 0}, CacheStatistics{3, 50, 0, 0}, 1, 1, 1};
    EXPECT_EQ(s.totalAccesses(), 3);
    EXPECT_DOUBLE_EQ(s.hitRate(), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(s.l1HitRate(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(s.l2HitRate(), 0.5);
    EXPECT_EQ(s.totalEntries(), 5);
    EXPECT_EQ(s.totalMemoryBytes(), 150);
}

TEST_F(CacheManagerTest, OneHitInEachLevelAndOneMiss)
{
    // With the third flag false the write to level 2 happens inside store, so the disk can be
    // checked at once.
    CacheManager manager(memory, disk, Configuration{true, true, false});
    manager.store(peak(1), key(1));          // both levels
    disk->store(peak(2), key(2));            // level 2 only
    EXPECT_TRUE(manager.retrieve<PeakData>(key(1)));  // level 1
    EXPECT_TRUE(manager.retrieve<PeakData>(key(2)));  // level 2, promoted
    EXPECT_FALSE(manager.retrieve<PeakData>(key(3))); // neither

    const auto stats = manager.statistics();
    EXPECT_EQ(stats.l1HitCount, 1);
    EXPECT_EQ(stats.l2HitCount, 1);
    EXPECT_EQ(stats.missCount, 1);
    EXPECT_EQ(stats.totalAccesses(), 3);
    EXPECT_DOUBLE_EQ(stats.hitRate(), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(stats.l1HitRate(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(stats.l2HitRate(), 0.5);
    // Level 1 counted its own misses for the two lookups it could not serve.
    EXPECT_EQ(stats.l1.hitCount, 1);
    EXPECT_EQ(stats.l1.missCount, 2);
    // Level 2 was asked twice: a hit for key 2 and a miss for key 3. Key 1 never got that far.
    EXPECT_EQ(stats.l2.hitCount, 1);
    EXPECT_EQ(stats.l2.missCount, 1);
    EXPECT_TRUE(memory->contains(key(2))); // promoted
    EXPECT_EQ(manager.l1Hits(), 1);
    EXPECT_EQ(manager.l2Hits(), 1);
    EXPECT_EQ(manager.misses(), 1);
}

TEST_F(CacheManagerTest, BackgroundWritesReachLevelTwoAndTheirFailuresAreDropped)
{
    {
        // The default configuration writes level 2 in the background, so only level 1 can be
        // checked inside this block.
        CacheManager manager(memory, disk);
        manager.store(waveform(10), key(1, CacheDataType::waveform));
        EXPECT_TRUE(memory->contains(key(1, CacheDataType::waveform)));
    } // the manager finishes its queued writes before it goes
    EXPECT_EQ(disk->retrieve<WaveformData>(key(1, CacheDataType::waveform))->count(), 10);

    auto broken = brokenDisk();
    {
        CacheManager manager(memory, broken);
        EXPECT_NO_THROW(manager.store(peak(1), key(2)));
        // Served from level 1, which was filled although the disk write cannot succeed.
        EXPECT_EQ(manager.retrieve<PeakData>(key(2))->peaks().size(), 1u);
    }
}

TEST_F(CacheManagerTest, DirectWritesReportLevelTwoFailures)
{
    CacheManager manager(memory, brokenDisk(), Configuration{true, true, false});
    EXPECT_THROW(manager.store(peak(1), key(1)), platform::PlatformError);
    // Level 1 is filled before the disk write throws, so a failed store still leaves the value
    // readable from memory.
    EXPECT_TRUE(manager.retrieve<PeakData>(key(1)));
    EXPECT_EQ(manager.l1Hits(), 1);
}

TEST_F(CacheManagerTest, MemoryOnlyStillReadsLevelTwoButNeitherWritesNorPromotes)
{
    CacheManager manager(memory, disk, Configuration::memoryOnly());
    disk->store(peak(1), key(1));
    manager.store(peak(2), key(2));
    EXPECT_FALSE(disk->contains(key(2)));

    // Only the disk holds key 1, so this hit shows that a memory-only configuration still reads
    // level 2.
    EXPECT_TRUE(manager.retrieve<PeakData>(key(1)));
    EXPECT_EQ(manager.l2Hits(), 1);
    EXPECT_FALSE(memory->contains(key(1)));
    EXPECT_TRUE(manager.contains(key(1)));
    // Removal reaches level 2 even though this configuration does not write there.
    manager.remove(key(1));
    EXPECT_FALSE(disk->contains(key(1)));
}

TEST_F(CacheManagerTest, AWrongTypeInLevelOneFailsWithoutAskingLevelTwo)
{
    CacheManager manager(memory, disk, Configuration{true, true, false});
    // A waveform is stored under a peak key; the mismatch shows only when it is read back as
    // PeakData.
    manager.store(waveform(2), key(1));
    EXPECT_THROW((void)manager.retrieve<PeakData>(key(1)), MediaCacheError);
    const auto stats = manager.statistics();
    // A lookup that throws counts as neither a hit nor a miss.
    EXPECT_EQ(stats.l1HitCount + stats.l2HitCount + stats.missCount, 0);
    EXPECT_EQ(stats.l2.hitCount + stats.l2.missCount, 0);
}

TEST_F(CacheManagerTest, WarmUpCopiesOnlyWhatLevelOneLacks)
{
    // Ordinary lookups do not promote in this configuration, so what appears in level 1 below
    // comes from warmUp.
    CacheManager manager(memory, disk, Configuration::memoryOnly());
    manager.warmUp<PeakData>({});
    EXPECT_EQ(disk->statistics().hitCount + disk->statistics().missCount, 0);

    disk->store(peak(1, 0.1f), key(1));
    disk->store(peak(1, 0.2f), key(2));
    // The two levels hold different values for key 2, 0.9 and 0.2, so the later read shows which
    // copy survived.
    memory->store(peak(1, 0.9f), key(2));
    manager.warmUp<PeakData>({key(1), key(2), key(3)});
    EXPECT_TRUE(memory->contains(key(1)));
    EXPECT_FLOAT_EQ(memory->retrieve<PeakData>(key(2))->peaks()[0], 0.9f);
    EXPECT_FALSE(memory->contains(key(3)));
    // Of three keys, key 1 is the hit, key 3 the miss, and key 2 is skipped because level 1 has
    // it.
    EXPECT_EQ(disk->statistics().hitCount, 1); // key 2 was never read from level 2
    EXPECT_EQ(disk->statistics().missCount, 1);
    // Warming up leaves the manager's own counters alone, so it does not distort the hit rates.
    EXPECT_EQ(manager.l1Hits() + manager.l2Hits() + manager.misses(), 0);

    // A failing read ends the warm-up; keys loaded before it stay.
    memory->clear();
    // A waveform under a peak key makes the typed read throw. In the list below it stands between
    // a loadable key and key 2, which is therefore never reached.
    disk->store(waveform(1), key(4));
    EXPECT_THROW(manager.warmUp<PeakData>({key(1), key(4), key(2)}), MediaCacheError);
    EXPECT_TRUE(memory->contains(key(1)));
    EXPECT_FALSE(memory->contains(key(2)));
}

TEST_F(CacheManagerTest, FlushDoesNothingAndClearResetsAllCounters)
{
    CacheManager manager(memory, disk, Configuration{true, true, false});
    manager.store(peak(1), key(1));
    (void)manager.retrieve<PeakData>(key(1));
    (void)manager.retrieve<PeakData>(key(2));
    // One hit and one miss come first, so that an accidental reset by the flush would show.
    const auto before = manager.statistics();
    manager.flushToL2();
    const auto after = manager.statistics();
    EXPECT_EQ(after.l1, before.l1);
    EXPECT_EQ(after.l2, before.l2);
    EXPECT_EQ(after.totalAccesses(), before.totalAccesses());

    manager.clear();
    const auto cleared = manager.statistics();
    EXPECT_EQ(cleared.totalAccesses(), 0);
    EXPECT_EQ(cleared.l1, (CacheStatistics{0, 0, 0, 0}));
    EXPECT_EQ(cleared.l2, (CacheStatistics{0, 0, 0, 0}));
    EXPECT_FALSE(manager.contains(key(1)));
}

// Background writes are queued behind one another; a removal issued after a
// store must not be overtaken by that store's pending write.
TEST_F(CacheManagerTest, RemovalsAfterBackgroundStoresLeaveNothingInLevelTwo)
{
    // ID 50 lies outside the 1 to 5 removed below, so the first two rounds must leave this entry
    // alone.
    const MediaCacheKey big(fixedID(50), CacheDataType::waveform);
    for (int round = 0; round < 3; ++round) {
        {
            CacheManager manager(memory, disk);
            // A large write first keeps the writer busy while the removals come in.
            manager.store(waveform(5'000), big);
            for (std::uint8_t n = 1; n <= 5; ++n)
                manager.store(peak(64), key(n));
            // Each round takes a different way to remove: by key, by media ID, and everything at
            // once.
            switch (round) {
            case 0:
                for (std::uint8_t n = 1; n <= 5; ++n)
                    manager.remove(key(n));
                break;
            case 1:
                for (std::uint8_t n = 1; n <= 5; ++n)
                    manager.removeAll(fixedID(n));
                break;
            default:
                manager.clear();
                break;
            }
        } // drains the writer
        for (std::uint8_t n = 1; n <= 5; ++n)
            EXPECT_FALSE(disk->contains(key(n))) << "round " << round << " key " << int(n);
        // The large entry on disk proves that the queue was written and not just dropped. The last
        // round is left out because clear removes this entry as well.
        if (round < 2) {
            EXPECT_TRUE(disk->contains(big));
        }
        EXPECT_FALSE(memory->contains(key(1)));
        // The two caches outlive each round's manager, so they are emptied to keep leftovers from
        // affecting the next round.
        disk->clear();
        memory->clear();
    }
}

TEST(CacheManagerShared, SharedInstancesUseTheDocumentedSettings)
{
    // The shared instances are process-wide, so this test only reads their settings and stores
    // nothing in them.
    EXPECT_EQ(InMemoryMediaCache::shared()->maxEntries(), 200);
    EXPECT_EQ(InMemoryMediaCache::shared()->maxAge(), 7200.0);
    EXPECT_EQ(DiskMediaCache::shared()->maxSizeBytes(), 500'000'000);
    EXPECT_EQ(DiskMediaCache::shared()->maxAge(), 604'800.0);
    EXPECT_EQ(DiskMediaCache::shared()->cacheDirectory(), DiskMediaCache::defaultCacheDirectory());
    // Compares the pointers: the shared manager must use these very instances, not others with
    // equal settings.
    EXPECT_EQ(CacheManager::shared()->memoryCache(), InMemoryMediaCache::shared());
    EXPECT_EQ(CacheManager::shared()->diskCache(), DiskMediaCache::shared());
    EXPECT_EQ(CacheManager::shared()->configuration(), Configuration::defaultConfig());
}
