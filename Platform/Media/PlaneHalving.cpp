#include "Platform/Media/PlaneHalving.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::media {

namespace {

#if defined(__SSE2__)
// The sums of the byte pairs of 16 bytes, as eight 16-bit lanes.
inline __m128i pairSums(__m128i bytes)
{
    const __m128i low = _mm_set1_epi16(0x00ff);
    return _mm_add_epi16(_mm_and_si128(bytes, low), _mm_srli_epi16(bytes, 8));
}
#endif

} // namespace

void halvePlane(const std::uint8_t* src, std::size_t srcStride, std::size_t srcWidth, std::size_t srcHeight,
                std::uint8_t* dst, std::size_t dstStride, std::size_t dstWidth, std::size_t dstHeight)
{
    halvePlaneRows(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, 0, dstHeight);
}

void halvePlaneRows(const std::uint8_t* src, std::size_t srcStride, std::size_t srcWidth, std::size_t srcHeight,
                    std::uint8_t* dst, std::size_t dstStride, std::size_t dstWidth, std::size_t dstHeight,
                    std::size_t firstRow, std::size_t endRow)
{
    if (src == nullptr || dst == nullptr || srcWidth == 0 || srcHeight == 0)
        return;
    const std::size_t width = std::min(dstWidth, (srcWidth + 1) / 2);
    const std::size_t height = std::min({dstHeight, (srcHeight + 1) / 2, endRow});
    // Columns whose block lies whole within the row; the last one of an odd
    // row takes its one sample twice.
    const std::size_t whole = std::min(width, srcWidth / 2);
    for (std::size_t y = firstRow; y < height; ++y) {
        const std::uint8_t* a = src + std::min(2 * y, srcHeight - 1) * srcStride;
        const std::uint8_t* b = src + std::min(2 * y + 1, srcHeight - 1) * srcStride;
        std::uint8_t* row = dst + y * dstStride;
        std::size_t x = 0;
#if defined(__SSE2__)
        // Sixteen samples at a time from 32 of each source row; the sums
        // stay within 16 bits, so the mean is exact.
        const __m128i two = _mm_set1_epi16(2);
        for (; x + 16 <= whole; x += 16) {
            const auto* pa = reinterpret_cast<const __m128i*>(a + 2 * x);
            const auto* pb = reinterpret_cast<const __m128i*>(b + 2 * x);
            const __m128i first = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(pairSums(_mm_loadu_si128(pa)), pairSums(_mm_loadu_si128(pb))), two), 2);
            const __m128i second = _mm_srli_epi16(
                _mm_add_epi16(_mm_add_epi16(pairSums(_mm_loadu_si128(pa + 1)), pairSums(_mm_loadu_si128(pb + 1))),
                              two),
                2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(first, second));
        }
#endif
        for (; x < whole; ++x)
            row[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
        for (; x < width; ++x)
            row[x] = static_cast<std::uint8_t>((2 * a[2 * x] + 2 * b[2 * x] + 2) >> 2);
    }
}

} // namespace platform::media
