#include <gtest/gtest.h>

#include "LumivexFeature/Engine/Scrubbing/GOPCache.h"
#include "LumivexFeature/Engine/Scrubbing/GOPDecodeCache.h"
#include "LumivexFeature/Engine/Scrubbing/KeyframeIndexManager.h"
#include "LumivexFeature/Engine/Scrubbing/VelocityTracker.h"
#include "ScrubTestSupport.h"

using namespace LumivexFeature;
using platform::MediaTime;
using scrubtest::fakeImage;

namespace {

MediaTime ms(std::int64_t milliseconds)
{
    return MediaTime::make(milliseconds, 1000);
}
MediaTime sec(double seconds)
{
    return MediaTime::fromSeconds(seconds, 1000000);
}

} // namespace

TEST(GOPDecodeCacheTest, ExactFuzzyAndOutOfWindowLookups)
{
    GOPDecodeCache cache;
    EXPECT_FALSE(cache.lookup(sec(1), 20));  // empty
    auto image = fakeImage();
    cache.store(image, sec(10.0199), 300, 0);
    ASSERT_TRUE(cache.contains(10019));
    auto exact = cache.lookup(sec(10.0195), 20);
    ASSERT_TRUE(exact);
    EXPECT_TRUE(exact->exact);
    auto fuzzy = cache.lookup(sec(10.0389), 20);
    ASSERT_TRUE(fuzzy);
    EXPECT_FALSE(fuzzy->exact);
    EXPECT_EQ(fuzzy->image, image);
    EXPECT_FALSE(cache.lookup(sec(10.0399), 20));
    // The window below half a frame (30 fps: 16.7 ms) refuses the 19 ms neighbour.
    EXPECT_FALSE(cache.lookup(sec(10.0389), 1000.0 / 30 / 2));
    // The step window (±1 ms) takes only what is within a millisecond.
    EXPECT_TRUE(cache.lookup(sec(10.0209), 2));
    EXPECT_FALSE(cache.lookup(sec(10.0219), 2));
}

TEST(GOPDecodeCacheTest, NearestEntryWins)
{
    GOPDecodeCache cache;
    auto before = fakeImage();
    auto after = fakeImage();
    cache.store(before, ms(990), 300, 0);
    cache.store(after, ms(1003), 300, 0);
    auto hit = cache.lookup(ms(1000), 20);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->image, after);
}

TEST(GOPDecodeCacheTest, EvictionFollowsTheDragDirection)
{
    struct Case {
        const char* name;
        double velocity;
        std::int64_t stored;
        std::int64_t removed;
    };
    // 300 entries at 0, 2, ..., 598 ms, then one store of a new key.
    const Case cases[] = {
        {"forward removes furthest behind", 1.0, 151, 0},
        {"backward removes furthest ahead", -1.0, 151, 598},
        {"stationary removes farthest either way", 0.05, 451, 0},
        {"forward with everything ahead removes the new one", 1.0, -50, -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GOPDecodeCache cache;
        for (int i = 0; i < 300; ++i)
            cache.store(fakeImage(), ms(2 * i), 300, c.velocity);
        ASSERT_EQ(cache.size(), 300u);
        cache.store(fakeImage(), ms(c.stored), 300, c.velocity);
        EXPECT_EQ(cache.size(), 300u);
        EXPECT_FALSE(cache.contains(c.removed));
        if (c.removed != c.stored)
            EXPECT_TRUE(cache.contains(c.stored));
    }
}

TEST(GOPDecodeCacheTest, LoweredLimitShrinksOnlyOnReplacement)
{
    GOPDecodeCache cache;
    for (int i = 0; i < 300; ++i)
        cache.store(fakeImage(), ms(i), 300, 0);
    cache.store(fakeImage(), ms(5000), 100, 0);
    EXPECT_EQ(cache.size(), 300u);
    cache.store(fakeImage(), ms(5000), 100, 0);
    EXPECT_EQ(cache.size(), 299u);
}

TEST(GOPCacheTest, LeastRecentlyUsedWithToleranceAndRounding)
{
    GOPCache cache(30);
    EXPECT_EQ(cache.get(sec(1), 0.016), nullptr);
    std::vector<ScrubImage> images;
    for (int i = 0; i < 30; ++i) {
        images.push_back(fakeImage());
        cache.put(images.back(), sec(i));
    }
    // Finding key 0 makes it the newest; the 31st key then removes key 1.
    EXPECT_EQ(cache.get(sec(0), 0.016), images[0]);
    cache.put(fakeImage(), sec(100));
    EXPECT_EQ(cache.count(), 30);
    EXPECT_EQ(cache.get(sec(1), 0.001), nullptr);
    EXPECT_EQ(cache.get(sec(0), 0.001), images[0]);
    // Tolerance: 15 ms found, 17 ms not.
    EXPECT_EQ(cache.get(sec(5.015), 0.016), images[5]);
    EXPECT_EQ(cache.get(sec(5.017), 0.016), nullptr);
    // Replacing a key keeps one entry with the new picture.
    auto replacement = fakeImage();
    cache.put(replacement, sec(7));
    EXPECT_EQ(cache.get(sec(7), 0.001), replacement);
    EXPECT_EQ(cache.count(), 30);
    // Keys round to the millisecond.
    GOPCache rounding(30);
    rounding.put(fakeImage(), sec(10.0004));
    rounding.put(fakeImage(), sec(9.9996));
    EXPECT_EQ(rounding.count(), 1);
    EXPECT_DOUBLE_EQ(GOPCache::makeKey(sec(10.0005)), 10.001);
    // The copy follows the same rules.
    EXPECT_EQ(cache.countAsync(), 30);
    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.countAsync(), 0);
}

TEST(VelocityTrackerTest, SmoothingDirectionAndPrediction)
{
    VelocityTracker t;
    EXPECT_EQ(t.velocity(), 0);
    EXPECT_EQ(t.direction(), 0);
    EXPECT_FALSE(t.predictPosition(1));
    t.record(0.0, 0.0);
    EXPECT_EQ(t.velocity(), 0);
    t.record(0.1, 0.1);
    EXPECT_NEAR(t.velocity(), 0.15, 1e-12);
    t.record(0.2, 0.2);
    EXPECT_NEAR(t.velocity(), 0.2775, 1e-12);
    // Within a millisecond, or going back in time: unchanged.
    t.record(5.0, 0.2005);
    EXPECT_NEAR(t.velocity(), 0.2775, 1e-12);
    t.record(6.0, 0.1);
    EXPECT_NEAR(t.velocity(), 0.2775, 1e-12);
    t.record(7.0, 0.5);
    EXPECT_EQ(t.samples().size(), 5u);
    EXPECT_EQ(t.samples().front().time, 0.1);
    // A backward jump pulls the velocity down by 0.15 of it.
    VelocityTracker b;
    b.record(10, 0);
    b.record(9, 1);
    EXPECT_NEAR(b.velocity(), -0.15, 1e-12);
    EXPECT_EQ(b.direction(), -1);
    EXPECT_TRUE(b.isReverseScrubbing());
    // Fast drag at 100 s/s passes 50 with the sixth sample.
    VelocityTracker f;
    for (int i = 0; i < 6; ++i) {
        f.record(i * 10.0, i * 0.1);
        EXPECT_EQ(f.velocity() > 50, i == 5) << i;
    }
    EXPECT_TRUE(f.isFastScrubbing());
    ASSERT_TRUE(f.predictPosition(0.1));
    EXPECT_NEAR(*f.predictPosition(0.1), 50 + f.velocity() * 0.1, 1e-9);
    f.reset();
    EXPECT_EQ(f.velocity(), 0);
    EXPECT_TRUE(f.samples().empty());
}

TEST(KeyframeIndexTest, SearchAndPartialIndex)
{
    const std::vector<MediaTime> keys = {sec(0), sec(2), sec(4), sec(6)};
    EXPECT_EQ(lastAtOrBefore(keys, sec(3.9)), sec(2));
    EXPECT_EQ(lastAtOrBefore(keys, sec(4)), sec(4));
    EXPECT_EQ(lastAtOrBefore(keys, sec(7)), sec(6));
    EXPECT_FALSE(lastAtOrBefore(keys, sec(-0.5)));
    EXPECT_FALSE(lastAtOrBefore({}, sec(1)));

    KeyframeIndexManager manager;
    EXPECT_FALSE(manager.nearestKeyframeBefore(sec(3)));
    // A partial index answers only up to the last time it read.
    manager.setIndexForTesting({keys, sec(6.5), false});
    EXPECT_FALSE(manager.isBuilt());
    EXPECT_EQ(manager.nearestKeyframeBefore(sec(3.9)), sec(2));
    EXPECT_EQ(manager.nearestKeyframeBefore(sec(6.5)), sec(6));
    EXPECT_FALSE(manager.nearestKeyframeBefore(sec(6.6)));
    manager.setIndexForTesting({keys, sec(6.5), true});
    EXPECT_TRUE(manager.isBuilt());
    EXPECT_EQ(manager.nearestKeyframeBefore(sec(60)), sec(6));
    manager.clear();
    EXPECT_FALSE(manager.nearestKeyframeBefore(sec(3)));
}

// A complete index with every frame's time gives the frames of the GOP that
// holds a time (a leading picture decoded after the next keyframe but shown
// before it belongs to the GOP it is shown in); nothing without them.
TEST(KeyframeIndexTest, GOPOfATimeFromTheFrameTimes)
{
    const auto at = [](int n) { return MediaTime::make(n, 25); };
    std::vector<MediaTime> frames;
    for (int n = 0; n < 30; ++n)
        frames.push_back(at(n));
    KeyframeIndexManager manager;
    manager.setIndexForTesting({{at(0), at(12), at(20)}, at(29), true, frames});
    const struct {
        int time;
        int keyframe;
        int first;
        int last;
        int next;  // -1: the last GOP
    } cases[] = {{0, 0, 0, 11, 12}, {11, 0, 0, 11, 12}, {12, 12, 12, 19, 20}, {29, 20, 20, 29, -1}, {90, 20, 20, 29, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const auto gop = manager.gopAt(at(c.time));
        ASSERT_TRUE(gop);
        EXPECT_EQ(gop->keyframe, at(c.keyframe));
        ASSERT_EQ(gop->times.size(), static_cast<std::size_t>(c.last - c.first + 1));
        EXPECT_EQ(gop->times.front(), at(c.first));
        EXPECT_EQ(gop->times.back(), at(c.last));
        EXPECT_EQ(gop->nextKeyframe, c.next < 0 ? MediaTime::invalid : at(c.next));
    }
    EXPECT_FALSE(manager.gopAt(at(-1)));
    manager.setIndexForTesting({{at(0), at(12), at(20)}, at(29), false, frames});
    EXPECT_FALSE(manager.gopAt(at(5)));  // partial
    manager.setIndexForTesting({{at(0), at(12), at(20)}, at(29), true});
    EXPECT_FALSE(manager.gopAt(at(5)));  // no frame times
}
