#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/Media/PlaneHalving.h"

using platform::media::halvePlane;

// Every sample written is the rounded mean of the 2 × 2 block it covers, a
// last odd row or column counting twice; samples past the halved size and
// row padding stay untouched. Widths below, at and past the sixteen samples
// done at once, with and without a remainder, and extreme values (the sums
// must not wrap).
TEST(PlaneHalvingTest, EachSampleIsTheRoundedMeanOfItsBlock)
{
    struct Case {
        const char* name;
        std::size_t width, height;  // of the source
        std::size_t outWidth, outHeight;
        int fill;  // 0: a pattern; otherwise every source sample this value
    };
    const Case cases[] = {
        {"tiny", 2, 2, 1, 1, 0},
        {"odd both ways", 5, 3, 3, 2, 0},
        {"one row", 9, 1, 5, 1, 0},
        {"exactly one run", 32, 4, 16, 2, 0},
        {"runs and a rest", 70, 6, 35, 3, 0},
        {"runs and an odd column", 67, 5, 34, 3, 0},
        {"smaller output", 64, 8, 20, 3, 0},
        {"all white", 96, 4, 48, 2, 255},
        {"4K chroma row", 1920, 2, 960, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t stride = c.width + 13;
        std::vector<std::uint8_t> source(stride * c.height);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = c.fill ? static_cast<std::uint8_t>(c.fill) : static_cast<std::uint8_t>((i * 37 + i / 7) % 256);
        const std::size_t outStride = c.outWidth + 5;
        std::vector<std::uint8_t> out(outStride * (c.outHeight + 1), 0xab);
        halvePlane(source.data(), stride, c.width, c.height, out.data(), outStride, c.outWidth, c.outHeight);
        const auto at = [&](std::size_t x, std::size_t y) {
            return static_cast<int>(source[std::min(y, c.height - 1) * stride + std::min(x, c.width - 1)]);
        };
        int wrong = 0;
        int touched = 0;
        for (std::size_t y = 0; y <= c.outHeight; ++y)
            for (std::size_t x = 0; x < outStride; ++x) {
                const int got = out[y * outStride + x];
                if (y < c.outHeight && x < c.outWidth) {
                    const int want = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1)
                                      + at(2 * x + 1, 2 * y + 1) + 2) / 4;
                    wrong += got != want;
                } else {
                    touched += got != 0xab;
                }
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(touched, 0);
    }
}

// A plane halved in bands of rows, each band on its own, is the plane halved
// whole, and no band writes a row outside its own: odd heights, bands that
// end on the last odd source row, more bands than rows.
TEST(PlaneHalvingTest, BandsOfRowsMakeTheWholePlane)
{
    struct Case {
        const char* name;
        std::size_t width, height;  // of the source
        std::size_t bands;
    };
    const Case cases[] = {
        {"even, two bands", 70, 8, 2},
        {"odd height, three bands", 67, 11, 3},
        {"four bands of a 4K chroma plane's rows", 1920, 1080, 4},
        {"more bands than rows", 33, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t stride = c.width + 7;
        std::vector<std::uint8_t> source(stride * c.height);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<std::uint8_t>((i * 131 + i / 3) % 256);
        const std::size_t outWidth = (c.width + 1) / 2;
        const std::size_t outHeight = (c.height + 1) / 2;
        const std::size_t outStride = outWidth + 3;
        std::vector<std::uint8_t> whole(outStride * outHeight, 0xab);
        halvePlane(source.data(), stride, c.width, c.height, whole.data(), outStride, outWidth, outHeight);
        std::vector<std::uint8_t> banded(whole.size(), 0xab);
        for (std::size_t band = 0; band < c.bands; ++band) {
            const std::size_t first = outHeight * band / c.bands;
            const std::size_t end = outHeight * (band + 1) / c.bands;
            std::vector<std::uint8_t> alone(whole.size(), 0xab);
            platform::media::halvePlaneRows(source.data(), stride, c.width, c.height, alone.data(), outStride, outWidth,
                                            outHeight, first, end);
            int outside = 0;
            for (std::size_t y = 0; y < outHeight; ++y)
                for (std::size_t x = 0; x < outStride; ++x) {
                    const std::uint8_t got = alone[y * outStride + x];
                    if (y >= first && y < end)
                        banded[y * outStride + x] = got;
                    else
                        outside += got != 0xab;
                }
            EXPECT_EQ(outside, 0) << "band " << band;
        }
        EXPECT_EQ(banded, whole);
    }
}
