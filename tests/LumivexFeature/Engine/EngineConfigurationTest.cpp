/*
 * Pins the frame limit chosen for a pixel count and a handful of default engine settings, so a
 * changed default or tier boundary fails here.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "LumivexFeature/Engine/EngineConfiguration.h"

using LumivexFeature::EngineConfiguration;
using LumivexFeature::ResolutionBasedFrameLimit;

TEST(ResolutionBasedFrameLimitTest, LimitsByPixelCountWithInclusiveUpperBounds)
{
    const auto& limit = ResolutionBasedFrameLimit::defaultLimit();
    struct Case {
        std::int64_t pixels;
        std::int64_t expected;
    };
    // 3840 x 2160 is 8'294'400 pixels and still gets 30, while one pixel more gets 15; zero and
    // negative counts fall in the smallest tier.
    const Case cases[] = {
        {8'294'401, 15}, {3840LL * 2160, 30}, {2'073'601, 30}, {1920LL * 1080, 90},
        {0, 90},         {-5, 90},           {std::numeric_limits<std::int64_t>::max(), 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(limit.limit(c.pixels), c.expected) << c.pixels;
    EXPECT_EQ((ResolutionBasedFrameLimit {1, 2, 3}.limit(9'000'000)), 1);
}

TEST(EngineConfigurationTest, DefaultsAndDebounceInterval)
{
    const auto& c = EngineConfiguration::defaultConfiguration();
    EXPECT_EQ(c.maxDecodeFrames, ResolutionBasedFrameLimit::defaultLimit());
    EXPECT_EQ(c.displayLinkDrainWaitMs, 50u);
    EXPECT_EQ(c.audioBufferCount, 3);
    EXPECT_EQ(c.gopCacheSize, 30);
    EXPECT_DOUBLE_EQ(c.velocityDecayFactor, 0.85);
    EXPECT_NEAR(c.scrubDebounceInterval(), 1.0 / 60.0, 1e-12);
    // Changed on a copy, since the defaults are reached through a const reference.
    EngineConfiguration zero = c;
    zero.scrubDisplayFPS = 0;
    // isinf also accepts negative infinity, hence the sign check.
    EXPECT_TRUE(std::isinf(zero.scrubDebounceInterval()) && zero.scrubDebounceInterval() > 0);
}
