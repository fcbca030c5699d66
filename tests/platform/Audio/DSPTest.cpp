/*
 * Checks the float reductions and the int16 conversion against plain loops and known values, over
 * lengths on both sides of multiples of eight and over empty input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Platform/Audio/DSP.h"

namespace dsp = platform::audio::dsp;

namespace {

// Lengths around the unrolled width, so both the vector part and the tail count.
const std::size_t lengths[] = {1, 7, 8, 9, 17, 1024, 1031};

// Yields a sine, not a straight ramp, so the values take both signs and stay within the magnitude
// of scale.
std::vector<float> ramp(std::size_t n, float scale)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = scale * std::sin(0.37f * static_cast<float>(i) + 0.1f);
    return v;
}

} // namespace

TEST(DSPTest, ReductionsMatchDirectComputation)
{
    for (std::size_t n : lengths) {
        const auto a = ramp(n, 0.8f);
        const auto b = ramp(n, -0.3f);
        // Summed in double, so the reference's own rounding stays far below the tolerances.
        double sum = 0, squares = 0, dot = 0;
        float peak = 0, low = a[0], high = a[0];
        for (std::size_t i = 0; i < n; ++i) {
            sum += a[i];
            squares += double{a[i]} * a[i];
            dot += double{a[i]} * b[i];
            peak = std::max(peak, std::fabs(a[i]));
            low = std::min(low, a[i]);
            high = std::max(high, a[i]);
        }
        SCOPED_TRACE(n);
        EXPECT_NEAR(dsp::sum(a.data(), n), sum, 1e-5);
        // The tolerance grows with the result, since this sum of positive terms grows with n. The
        // peak, minimum and maximum below only pick a value and must match exactly.
        EXPECT_NEAR(dsp::sumOfSquares(a.data(), n), squares, 1e-5 * squares);
        EXPECT_NEAR(dsp::dotProduct(a.data(), b.data(), n), dot, 1e-5);
        EXPECT_EQ(dsp::maxMagnitude(a.data(), n), peak);
        EXPECT_EQ(dsp::minimum(a.data(), n), low);
        EXPECT_EQ(dsp::maximum(a.data(), n), high);
    }
}

TEST(DSPTest, PeakMagnitudeSeesNegativePeaksAnywhere)
{
    for (std::size_t n : lengths) {
        // First, middle and last index. For n = 9 the last is 8, just past a block of eight; for n
        // = 1 they coincide.
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            std::vector<float> v(n, 0.25f);
            v[at] = -0.75f;
            EXPECT_EQ(dsp::maxMagnitude(v.data(), n), 0.75f) << n << " at " << at;
        }
    }
}

TEST(DSPTest, EmptyInputs)
{
    EXPECT_EQ(dsp::maxMagnitude(nullptr, 0), 0.0f);
    EXPECT_EQ(dsp::sum(nullptr, 0), 0.0f);
    EXPECT_EQ(dsp::sumOfSquares(nullptr, 0), 0.0f);
    EXPECT_EQ(dsp::dotProduct(nullptr, nullptr, 0), 0.0f);
    // Infinity is the neutral start for a minimum: whatever finite value is compared with it wins.
    EXPECT_EQ(dsp::minimum(nullptr, 0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(dsp::maximum(nullptr, 0), -std::numeric_limits<float>::infinity());
}

TEST(DSPTest, Int16ConvertsWithoutScaling)
{
    // Includes both ends of the range; a float holds each int16 exactly, so the comparisons are
    // exact.
    const std::int16_t src[] = {-32768, -1, 0, 1, 32767};
    float dst[5] = {};
    dsp::int16ToFloat(src, dst, 5);
    EXPECT_EQ(dst[0], -32768.0f);
    EXPECT_EQ(dst[1], -1.0f);
    EXPECT_EQ(dst[2], 0.0f);
    EXPECT_EQ(dst[3], 1.0f);
    EXPECT_EQ(dst[4], 32767.0f);
}
