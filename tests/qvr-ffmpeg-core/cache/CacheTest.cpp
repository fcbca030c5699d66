#include "qvr-ffmpeg-core/src/cache/Cache.h"

#include <gtest/gtest.h>

namespace qvr_ffmpeg_core::cache {
namespace {

DecodedFrame frame(int64_t pts, bool key = false, uint8_t fill = 0, size_t bytes = 16)
{
    DecodedFrame f;
    f.data = decoder::ByteBuffer(bytes);
    std::fill(f.data.data(), f.data.data() + bytes, fill);
    f.ptsUs = pts;
    f.isKeyframe = key;
    return f;
}

TEST(Cache, EmptyCacheFindsNothingAndCountsNoHit)
{
    Cache c(30, 100, 500, true);
    EXPECT_FALSE(c.get(0, 1000000));
    const auto s = c.stats();
    EXPECT_EQ(s.l1Hits + s.l2Hits + s.l3Hits + s.misses, 0u);
}

TEST(Cache, ToleranceLookups)
{
    const int64_t t = 1000000;
    struct Case {
        int64_t time, tolerance;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {t, 100, t + 40},          // the nearer of t-100 and t+40
        {t, 39, std::nullopt},
        {t, 40, t + 40},            // bounds included
        {t - 100, 0, t - 100},      // exact key with tolerance 0
        {t - 100, -5, t - 100},     // exact key with a negative tolerance
        {t - 99, -5, std::nullopt}, // a negative tolerance finds nothing else
        {t - 30, 70, t - 100},      // equal distance: the earlier time
    };
    for (const auto& cs : cases) {
        Cache c(30, 100, 500, true);
        c.insert_l1(t - 100, frame(t - 100));
        c.insert_l1(t + 40, frame(t + 40));
        auto f = c.get(cs.time, cs.tolerance);
        ASSERT_EQ(f.has_value(), cs.expected.has_value()) << cs.time << " ± " << cs.tolerance;
        if (f) {
            EXPECT_EQ(f->ptsUs, *cs.expected);
        }
    }
}

TEST(Cache, SecondTierHitIsPromotedUnderTheRequestedTime)
{
    Cache c(30, 100, 500, true);
    c.insert_l2(1000, frame(1000, true, 7));
    auto f = c.get(1010, 20);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data.data()[0], 7);
    auto s = c.stats();
    EXPECT_EQ(s.l2Hits, 1u);
    EXPECT_EQ(s.l1Hits, 0u);
    EXPECT_EQ(s.l1Entries, 1u);
    ASSERT_TRUE(c.get(1010, 0));
    s = c.stats();
    EXPECT_EQ(s.l1Hits, 1u);
    EXPECT_EQ(s.l2Hits, 1u);
    // A copy counts in both tiers.
    EXPECT_EQ(s.memoryBytes, 32u);
}

TEST(Cache, SecondTierTakesKeyFramesOnly)
{
    Cache c(30, 100, 500, true);
    c.insert_l2(5, frame(5, false));
    EXPECT_EQ(c.stats().l2Entries, 0u);
    c.insert_l2(5, frame(5, true));
    EXPECT_EQ(c.stats().l2Entries, 1u);
}

TEST(Cache, FirstInFirstOutEviction)
{
    Cache c(3, 100, 0, true);
    for (int64_t k : {1, 2, 3, 4})
        c.insert_l1(k, frame(k));
    EXPECT_FALSE(c.get(1, 0));
    for (int64_t k : {2, 3, 4})
        EXPECT_TRUE(c.get(k, 0)) << k;
    // Capacity 0 keeps only the newest frame.
    c.insert_l3(10, frame(10));
    c.insert_l3(11, frame(11));
    EXPECT_EQ(c.stats().l3Entries, 1u);
    EXPECT_FALSE(c.get(10, 0));
    EXPECT_TRUE(c.get(11, 0));
}

TEST(Cache, ReinsertedKeyKeepsItsAgeAndAppearsOnce)
{
    Cache c(3, 100, 500, true);
    c.insert_l1(1, frame(1, false, 1));
    c.insert_l1(2, frame(2));
    c.insert_l1(1, frame(1, false, 2)); // replaces, does not grow or evict
    EXPECT_EQ(c.stats().l1Entries, 2u);
    auto f = c.get(1, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data.data()[0], 2);
    c.insert_l1(3, frame(3));
    c.insert_l1(4, frame(4)); // evicts key 1, the oldest
    EXPECT_FALSE(c.get(1, 0));
    EXPECT_TRUE(c.get(2, 0));
    c.insert_l1(5, frame(5)); // then key 2: no stale duplicate of 1 is left in the order
    EXPECT_FALSE(c.get(2, 0));
    EXPECT_TRUE(c.get(3, 0));
    EXPECT_TRUE(c.get(4, 0));
    EXPECT_TRUE(c.get(5, 0));
}

TEST(Cache, ClearEmptiesTiersButKeepsCounters)
{
    Cache c(30, 100, 500, true);
    c.insert_l1(1, frame(1));
    c.insert_l2(2, frame(2, true));
    c.insert_l3(3, frame(3));
    ASSERT_TRUE(c.get(1, 0));
    ASSERT_TRUE(c.get(3, 0));
    c.count_miss();
    c.clear();
    const auto s = c.stats();
    EXPECT_EQ(s.l1Entries + s.l2Entries + s.l3Entries, 0u);
    EXPECT_EQ(s.memoryBytes, 0u);
    EXPECT_EQ(s.l1Hits, 1u);
    EXPECT_EQ(s.l3Hits, 1u);
    EXPECT_EQ(s.misses, 1u);
}

// The default counts (30, 100, 500) with pictures of a real size: each tier
// keeps what fits its share of a budget sized from the picture, so a 4K
// file's requests, key frames and prefetched pictures cannot take gigabytes.
TEST(Cache, TiersKeepToAByteBudgetSizedFromThePicture)
{
    struct Case {
        const char* name;
        size_t pictureBytes;
        uint64_t l1, l2, l3; // entries kept after 40, 120 and 600 insertions
    };
    const Case cases[] = {
        {"320x180 BGRA", 320 * 180 * 4, 30, 72, 145},   // the counts rule small pictures
        {"1080p BGRA", 1920 * 1080 * 4, 6, 6, 12},       // 24 pictures in all
        {"720p 4:2:0", 1280 * 720 * 3 / 2, 12, 12, 24},  // 64 MB at least
        {"2160p BGRA", 3840 * 2160 * 4, 2, 2, 4},        // 256 MB at most
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // One block shared by every entry: the tiers count each entry's size.
        const decoder::ByteBuffer picture(cs.pictureBytes);
        auto make = [&](int64_t pts, bool key) {
            DecodedFrame f;
            f.data = picture;
            f.ptsUs = pts;
            f.isKeyframe = key;
            return f;
        };
        Cache c(30, 100, 500, true);
        for (int64_t i = 0; i < 40; ++i)
            c.insert_l1(i, make(i, false));
        for (int64_t i = 0; i < 120; ++i)
            c.insert_l2(1000 + i, make(1000 + i, true));
        for (int64_t i = 0; i < 600; ++i)
            c.insert_l3(5000 + i, make(5000 + i, false));
        const auto s = c.stats();
        EXPECT_EQ(s.l1Entries, cs.l1);
        EXPECT_EQ(s.l2Entries, cs.l2);
        EXPECT_EQ(s.l3Entries, cs.l3);
        EXPECT_LE(s.memoryBytes, std::max<uint64_t>(64u << 20, 24 * cs.pictureBytes));
        EXPECT_LE(s.memoryBytes, 256u << 20);
        // The newest of each tier is among them.
        EXPECT_TRUE(c.get(39, 0));
        EXPECT_TRUE(c.get(1119, 0));
        EXPECT_TRUE(c.get(5599, 0));
    }
}

// A tier whose share shrinks (a larger picture size is set) gives up its
// oldest pictures at once; a replaced entry counts with its new size.
TEST(Cache, ShrinkingBudgetAndReplacedEntriesKeepTheBytesRight)
{
    Cache c(30, 100, 500, true);
    c.set_picture_bytes(1 << 20); // 64 MB in all, 16 MB for L1
    const decoder::ByteBuffer small(1 << 20);
    for (int64_t i = 0; i < 16; ++i) {
        DecodedFrame f;
        f.data = small;
        f.ptsUs = i;
        c.insert_l1(i, f);
    }
    EXPECT_EQ(c.stats().l1Entries, 16u);
    DecodedFrame big;
    big.data = decoder::ByteBuffer(8 << 20);
    c.insert_l1(3, big); // replaces key 3: 23 MB now, over the share
    auto s = c.stats();
    EXPECT_LE(s.memoryBytes, 16u << 20);
    EXPECT_TRUE(c.get(3, 0));
    EXPECT_FALSE(c.get(0, 0)); // the oldest went
    c.set_picture_bytes(8 << 20); // 192 MB in all: nothing more goes
    EXPECT_EQ(c.stats().l1Entries, s.l1Entries);
    c.set_picture_bytes(64 << 20); // 256 MB at most, 64 MB for L1
    EXPECT_EQ(c.byte_budget(), 256u << 20);
}

} // namespace
} // namespace qvr_ffmpeg_core::cache
