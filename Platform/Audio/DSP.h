#pragma once

#include <cstddef>
#include <cstdint>

// Vector helpers over single-precision sample arrays. Plain loops written so the
// compiler can vectorize them; results are single precision like the sample data.
namespace platform::audio::dsp {

// Largest absolute value of x[0..n); 0 when n is 0.
float maxMagnitude(const float* x, std::size_t n);

// Sum of x[0..n); 0 when n is 0.
float sum(const float* x, std::size_t n);

// Sum of the squares of x[0..n); 0 when n is 0.
float sumOfSquares(const float* x, std::size_t n);

// Sum of a[i] * b[i] over i < n; 0 when n is 0.
float dotProduct(const float* a, const float* b, std::size_t n);

// Smallest value of x[0..n); +infinity when n is 0.
float minimum(const float* x, std::size_t n);

// Largest value of x[0..n); -infinity when n is 0.
float maximum(const float* x, std::size_t n);

// dst[i] = src[i] for i < n, converted without scaling (32767 stays 32767.0).
void int16ToFloat(const std::int16_t* src, float* dst, std::size_t n);

} // namespace platform::audio::dsp
