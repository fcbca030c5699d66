#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace platform {

// Converts a double to int64 without undefined behaviour: NaN, ±infinity and
// values outside the int64 range give no value; anything else is truncated
// toward zero (like a C cast of an in-range value).
constexpr std::optional<std::int64_t> checkedInt64(double value)
{
    // 2^63 is exactly representable; every double below it and at or above
    // -2^63 converts safely. NaN fails both comparisons.
    constexpr double limit = 9223372036854775808.0;
    if (!(value >= -limit && value < limit))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace platform
