/*
 * Reduces sample arrays to single figures and widens 16-bit samples to float. The three sums share
 * reduceSum(), which asks a small lambda for each element and narrows only the finished double to
 * float. maxMagnitude() repeats the same lane scheme with comparisons, while minimum() and
 * maximum() are plain loops. Nothing is kept between calls.
 */
#include "Platform/Audio/DSP.h"

#include <cmath>
#include <limits>

namespace platform::audio::dsp {

namespace {

// Reductions keep this many independent partial results: without them the
// compiler may not reorder floating-point additions and each step would wait
// for the previous one. Sums accumulate in double, which costs no speed here
// and keeps long buffers accurate.
constexpr std::size_t lanes = 8;

template <typename Step>
double reduceSum(std::size_t n, Step step)
{
    double partial[lanes] = {};
    std::size_t i = 0;
    // With n = 19 the blocks start at 0 and 8, i stops at 16, and the loop below adds elements 16
    // to 18.
    for (; i + lanes <= n; i += lanes)
        for (std::size_t lane = 0; lane < lanes; ++lane)
            partial[lane] += step(i + lane);
    double total = 0;
    for (; i < n; ++i)
        total += step(i);
    for (double value : partial)
        total += value;
    return total;
}

} // namespace

float maxMagnitude(const float* x, std::size_t n)
{
    float partial[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const float magnitude = std::fabs(x[i + lane]);
            // A NaN sample fails the comparison and leaves the lane's peak as it was.
            partial[lane] = magnitude > partial[lane] ? magnitude : partial[lane];
        }
    float result = 0;
    for (; i < n; ++i) {
        const float magnitude = std::fabs(x[i]);
        result = magnitude > result ? magnitude : result;
    }
    for (float value : partial)
        result = value > result ? value : result;
    return result;
}

float sum(const float* x, std::size_t n)
{
    return static_cast<float>(reduceSum(n, [x](std::size_t i) { return double{x[i]}; }));
}

float sumOfSquares(const float* x, std::size_t n)
{
    // Widening before multiplying makes each product exact: two 24-bit significands need at most
    // 48 of a double's 53 bits.
    return static_cast<float>(reduceSum(n, [x](std::size_t i) { return double{x[i]} * double{x[i]}; }));
}

float dotProduct(const float* a, const float* b, std::size_t n)
{
    return static_cast<float>(reduceSum(n, [a, b](std::size_t i) { return double{a[i]} * double{b[i]}; }));
}

float minimum(const float* x, std::size_t n)
{
    // Any finite sample is below this start value, and NaN samples are skipped by the comparison.
    float result = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        result = x[i] < result ? x[i] : result;
    return result;
}

float maximum(const float* x, std::size_t n)
{
    float result = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        result = x[i] > result ? x[i] : result;
    return result;
}

void int16ToFloat(const std::int16_t* src, float* dst, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]);
}

} // namespace platform::audio::dsp
