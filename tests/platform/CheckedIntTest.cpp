/*
 * Fixes which doubles platform::checkedInt64 turns into an integer and which give an empty result.
 */
#include "Platform/Foundation/CheckedInt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(CheckedInt64, RefusesValuesWithoutAnIntegerForm)
{
    // The last value is 2^63, one more than the largest std::int64_t.
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), 1e300, -1e300, 9223372036854775808.0})
        EXPECT_FALSE(platform::checkedInt64(value).has_value()) << value;
}

TEST(CheckedInt64, TruncatesTowardZeroInsideTheRange)
{
    struct Case {
        double in;
        std::int64_t out;
    };
    // -2^63 is exactly the minimum, so it fits; 9223372036854774784 is 2^63 - 1024, the largest
    // double below 2^63.
    for (const Case& c : {Case{0.0, 0}, Case{-0.0, 0}, Case{2.9, 2}, Case{-2.9, -2}, Case{1e15, 1000000000000000},
                          Case{-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
                          Case{9223372036854774784.0, 9223372036854774784}}) {
        const auto v = platform::checkedInt64(c.in);
        ASSERT_TRUE(v.has_value()) << c.in;
        EXPECT_EQ(*v, c.out) << c.in;
    }
}

} // namespace
