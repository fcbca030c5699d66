/*
 * Checks the arithmetic, ordering and conversion of a rational time, a 64-bit value over a
 * timescale with flags and an epoch, and of ranges built from a start and a duration. The tests
 * share no state, and each builds its own values. Two kinds of equality run through them: == asks
 * whether two times are the same instant, while isIdenticalTo also tells apart different ways of
 * writing it. Cases that cannot be exact look at hasBeenRounded as well as the value, so a silent
 * loss of precision fails.
 */
#include "Platform/Foundation/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::MediaTime;
using platform::MediaTimeRange;

TEST(MediaTime, ComparesExactlyAcrossTimescales)
{
    const MediaTime half(1, 2);
    const MediaTime sixHundredths(300, 600);
    const MediaTime justBelow(299, 600);
    EXPECT_EQ(half, sixHundredths);
    EXPECT_LT(justBelow, half);
    EXPECT_GT(half, justBelow);
    // Equal is not identical: 1/2 and 300/600 name one instant but differ in value and timescale.
    EXPECT_FALSE(half.isIdenticalTo(sixHundredths));

    // Values whose cross products overflow 64 bits still compare exactly.
    const MediaTime big(std::numeric_limits<std::int64_t>::max(), 1000000007);
    // With equal values the smaller timescale is the later time. The cross products are near
    // 9.2e27, while 64 bits end near 9.2e18.
    const MediaTime bigger(std::numeric_limits<std::int64_t>::max(), 1000000006);
    EXPECT_LT(big, bigger);
}

TEST(MediaTime, OrdersSpecialTimes)
{
    const MediaTime numeric(5, 1);
    // Ascending order per the platform: -inf < numbers < +inf < indefinite < invalid.
    const MediaTime ordered[] = {MediaTime::negativeInfinity, numeric, MediaTime::positiveInfinity,
                                 MediaTime::indefinite, MediaTime::invalid};
    // Only neighbours are compared, so five entries give four checks; the streamed index names the
    // pair that failed.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LT(ordered[i], ordered[i + 1]) << i;
    // The flags argument is 0, so the Valid bit is missing and the value 7 plays no part in the
    // comparison.
    EXPECT_EQ(MediaTime::invalid, MediaTime(7, 0, 0));
    EXPECT_EQ(MediaTime::positiveInfinity, MediaTime::positiveInfinity);
    // Numeric times of a later epoch are later.
    EXPECT_LT(MediaTime(10, 1, MediaTime::Valid, 0), MediaTime(1, 1, MediaTime::Valid, 1));
}

TEST(MediaTime, FromSecondsRoundsHalfAwayFromZero)
{
    struct Case {
        double seconds;
        std::int32_t scale;
        std::int64_t value;
        bool rounded;
    };
    // 12.5 at scale 1 tells the rounding modes apart: half away from zero gives 13, half to even
    // would give 12. The 0.1 rows expect no rounding mark, although 0.1 has no exact double.
    const Case cases[] = {
        {1001.0 / 30000.0, 600, 20, true}, // 20.02 ticks
        {0.1, 600, 60, false},
        {0.0, 600, 0, false},
        {1.0 / 1200.0, 600, 1, true},   // exactly half a tick rounds up
        {-1.0 / 1200.0, 600, -1, true}, // and away from zero below zero
        {-0.1, 600, -60, false},
        {12.5, 1, 13, true},
        {-12.5, 1, -13, true},
    };
    for (const Case& c : cases) {
        const MediaTime t = MediaTime::fromSeconds(c.seconds, c.scale);
        EXPECT_TRUE(t.isNumeric()) << c.seconds;
        EXPECT_EQ(t.value, c.value) << c.seconds;
        EXPECT_EQ(t.timescale, c.scale) << c.seconds;
        EXPECT_EQ(t.hasBeenRounded(), c.rounded) << c.seconds;
    }
}

TEST(MediaTime, FromSecondsRefusesWhatHasNoTime)
{
    // An infinite double gives an invalid time, not an infinite one; only a finite number that is
    // too large becomes infinity, as 1e300 does below.
    for (double s : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(MediaTime::fromSeconds(s, 600).isValid()) << s;
    EXPECT_FALSE(MediaTime::fromSeconds(1.0, 0).isValid());
    EXPECT_FALSE(MediaTime::fromSeconds(1.0, -600).isValid());

    // Too large for the preferred timescale: a smaller timescale keeps the value.
    const MediaTime huge = MediaTime::fromSeconds(1e17, 600);
    // 1e17 s at 600 would need the value 6e19, beyond the 64-bit limit of about 9.2e18; only a
    // timescale of 92 or less can hold it.
    ASSERT_TRUE(huge.isNumeric());
    EXPECT_LT(huge.timescale, 600);
    EXPECT_DOUBLE_EQ(huge.seconds(), 1e17);
    EXPECT_TRUE(MediaTime::fromSeconds(1e300, 600).isPositiveInfinity());
}

TEST(MediaTime, SecondsOfSpecialTimes)
{
    EXPECT_TRUE(std::isnan(MediaTime::invalid.seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::indefinite.seconds()));
    EXPECT_TRUE(std::isnan(MediaTime(5, 0, MediaTime::Valid).seconds())); // valid flag, no timescale
    // Coded forms may carry any bit pattern; contradictory flags read as invalid.
    const MediaTime contradictory(1, 600, MediaTime::Valid | MediaTime::PositiveInfinity | MediaTime::NegativeInfinity);
    EXPECT_TRUE(std::isnan(contradictory.seconds()));
    EXPECT_EQ(contradictory, MediaTime::invalid);
    // The sum must be the plain invalid time, so the contradictory flag bits do not leak into
    // results.
    EXPECT_TRUE((contradictory + MediaTime(1, 1)).isIdenticalTo(MediaTime::invalid));
    EXPECT_TRUE(std::isnan(MediaTime(5, -600, MediaTime::Valid).seconds()));
    EXPECT_EQ(MediaTime::positiveInfinity.seconds(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(MediaTime::negativeInfinity.seconds(), -std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(MediaTime(1001, 30000).seconds(), 1001.0 / 30000.0);
    EXPECT_EQ(MediaTime::zero.seconds(), 0.0);
}

TEST(MediaTime, AddsAndSubtractsExactly)
{
    // Both terms go to the common timescale 6: 3/6 + 2/6 = 5/6, with nothing rounded.
    const MediaTime sum = MediaTime(1, 2) + MediaTime(1, 3);
    EXPECT_EQ(sum.value, 5);
    EXPECT_EQ(sum.timescale, 6);
    EXPECT_FALSE(sum.hasBeenRounded());

    const MediaTime frame(1001, 30000);
    // 60/600 is 3000/30000, so the difference is 1999/30000.
    const MediaTime diff = MediaTime(60, 600) - frame;
    EXPECT_EQ(diff, MediaTime(3000 - 1001, 30000));

    // The accumulated display time mixing timescales stays exact.
    MediaTime acc = MediaTime::zero;
    for (int i = 0; i < 30; ++i)
        acc += MediaTime(1, 60);
    EXPECT_EQ(acc, MediaTime(1, 2));

    // Timescales whose common multiple exceeds the maximum are rounded.
    const MediaTime odd = MediaTime(1, 2147483647) + MediaTime(1, 2147483646);
    // The two timescales share no factor, so their common multiple is their product, about 4.6e18,
    // far beyond a 32-bit timescale.
    EXPECT_TRUE(odd.isNumeric());
    EXPECT_TRUE(odd.hasBeenRounded());
    EXPECT_EQ(odd.timescale, MediaTime::maxTimescale);
    EXPECT_EQ(odd.value, 2);
}

TEST(MediaTime, ArithmeticWithSpecialTimes)
{
    const MediaTime one(1, 1);
    struct Case {
        MediaTime result;
        MediaTime expected;
    };
    const Case cases[] = {
        {MediaTime::invalid + one, MediaTime::invalid},
        {MediaTime::indefinite + one, MediaTime::indefinite},
        {MediaTime::positiveInfinity + one, MediaTime::positiveInfinity},
        {one - MediaTime::positiveInfinity, MediaTime::negativeInfinity},
        {MediaTime::positiveInfinity + MediaTime::negativeInfinity, MediaTime::invalid},
        {MediaTime::positiveInfinity - MediaTime::positiveInfinity, MediaTime::invalid},
        {MediaTime(1, 1, MediaTime::Valid, 1) + one, MediaTime::invalid},
    };
    // Compared with isIdenticalTo, so the exact special form is required. The last row shows that
    // times of different epochs cannot be added, though they can be ordered.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(cases[i].result.isIdenticalTo(cases[i].expected)) << i;
}

TEST(MediaTime, OverflowHalvesTheTimescaleThenSaturates)
{
    const std::int64_t maxValue = std::numeric_limits<std::int64_t>::max();
    // The raw sum is 2^64 - 2, too big for the value. Halving both parts gives 2^63 - 1 over 500,
    // which just fits; the result is still expected to be marked as rounded.
    const MediaTime sum = MediaTime(maxValue, 1000) + MediaTime(maxValue, 1000);
    ASSERT_TRUE(sum.isNumeric());
    EXPECT_EQ(sum.timescale, 500);
    EXPECT_TRUE(sum.hasBeenRounded());
    // A timescale of 1 leaves nothing to halve, so the result becomes an infinity with the sign of
    // the overflow.
    EXPECT_TRUE((MediaTime(maxValue, 1) + MediaTime(1, 1)).isPositiveInfinity());
    EXPECT_TRUE((MediaTime(std::numeric_limits<std::int64_t>::min(), 1) - MediaTime(1, 1)).isNegativeInfinity());
    // The magnitude of the smallest value is 2^63, one more than the largest positive value.
    EXPECT_TRUE(MediaTime(std::numeric_limits<std::int64_t>::min(), 1).absoluteValue().isPositiveInfinity());
}

TEST(MediaTime, ConvertScaleAndMinMax)
{
    // 1001 * 600 / 30000 is 20.02, so the value becomes 20 and the loss is flagged.
    const MediaTime t = MediaTime(1001, 30000).convertScale(600);
    EXPECT_EQ(t.value, 20);
    EXPECT_TRUE(t.hasBeenRounded());
    EXPECT_TRUE(MediaTime(1, 2).convertScale(600).isIdenticalTo(MediaTime(300, 600)));
    EXPECT_TRUE(MediaTime::positiveInfinity.convertScale(600).isPositiveInfinity());

    EXPECT_TRUE(platform::min(MediaTime(3, 1), MediaTime(2, 1)).isIdenticalTo(MediaTime(2, 1)));
    EXPECT_TRUE(platform::max(MediaTime(3, 1), MediaTime::positiveInfinity).isPositiveInfinity());
    EXPECT_TRUE(MediaTime(-3, 2).absoluteValue().isIdenticalTo(MediaTime(3, 2)));
    // Only the value is multiplied; 6/600 is not reduced to 1/100.
    EXPECT_TRUE(MediaTime(2, 600).multipliedBy(3).isIdenticalTo(MediaTime(6, 600)));
}

TEST(MediaTimeRange, EndAndContainment)
{
    // The second member is a duration, not an end: 1 s + 2 s puts the end at 3 s.
    const MediaTimeRange range{MediaTime(600, 600), MediaTime(2, 1)}; // [1 s, 3 s)
    EXPECT_EQ(range.end(), MediaTime(3, 1));
    EXPECT_TRUE(range.containsTime(MediaTime(1, 1)));
    // 1799/600 is one tick before the end and still inside; the end itself is outside.
    EXPECT_TRUE(range.containsTime(MediaTime(1799, 600)));
    EXPECT_FALSE(range.containsTime(MediaTime(3, 1)));
    EXPECT_FALSE(range.containsTime(MediaTime(599, 600)));
    EXPECT_FALSE(range.containsTime(MediaTime::invalid));
    // [2 s, 3 s) may share the outer end, whereas [2 s, 4 s) runs past it.
    EXPECT_TRUE(range.containsTimeRange(MediaTimeRange{MediaTime(2, 1), MediaTime(1, 1)}));
    EXPECT_FALSE(range.containsTimeRange(MediaTimeRange{MediaTime(2, 1), MediaTime(2, 1)}));

    const MediaTimeRange open{MediaTime::zero, MediaTime::positiveInfinity};
    EXPECT_TRUE(open.isValid());
    EXPECT_TRUE(open.end().isPositiveInfinity());
    EXPECT_TRUE(open.containsTime(MediaTime(1000000, 1)));

    // A negative duration makes the range invalid. The extra parentheses keep the macro from
    // splitting its argument at the comma inside the braces.
    EXPECT_FALSE((MediaTimeRange{MediaTime::zero, MediaTime(-1, 1)}).isValid());
    EXPECT_FALSE(MediaTimeRange::invalid.end().isValid());
    EXPECT_TRUE(MediaTimeRange::zero.isEmpty());

    // [1 s, 3 s) and [2 s, 7 s) share [2 s, 3 s), which is a start of 2 s and a duration of 1 s.
    const auto overlap = range.intersection(MediaTimeRange{MediaTime(2, 1), MediaTime(5, 1)});
    EXPECT_EQ(overlap, (MediaTimeRange{MediaTime(2, 1), MediaTime(1, 1)}));
    // [5 s, 6 s) begins after the range has ended, so nothing is shared and the result is empty.
    EXPECT_TRUE(range.intersection(MediaTimeRange{MediaTime(5, 1), MediaTime(1, 1)}).isEmpty());
}

} // namespace
