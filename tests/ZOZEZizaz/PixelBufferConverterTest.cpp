/*
 * Feeds hand-built native pixel bytes to PixelBufferConverter and checks the resulting buffers
 * byte by byte, including sources that end too soon. A Case gives format, size, stride and chroma
 * layout; nativeSize turns it into a byte count, Native allocates that much with a known pattern,
 * and expectConversion converts it and passes each plane to expectPlane. The later tests call the
 * converter directly for short data, refusals and pooling. The converter keeps its current pool
 * between calls, so the pooling test depends on the order of its conversions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ZOZEZizaz/Internal/PixelBufferConverter.h"
#include "ZOZEZizaz/Public/FFmpegError.h"

namespace {

using platform::media::PixelBuffer;
using ZOZEZizaz::FFmpegError;
using ZOZEZizaz::PixelBufferConverter;
using ZOZEZizaz::PixelFormat;

// Native bytes in an allocation of exactly their size, so that a read past
// the end is a heap overflow AddressSanitizer reports.
struct Native {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    explicit Native(std::size_t n)
        : bytes(std::make_unique<std::uint8_t[]>(n))
        , size(n)
    {
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while
        // byte 256 is 33536 + 1, which masks to 1. Rows taken from a wrong offset are then likely
        // to differ.
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xff);
    }
};

enum class Layout {
    wholeChromaRows, // every chroma row packed (ceil(height / 2) rows)
    truncatedBlock,  // the luma size divided by 2 (NV12) or 4 (each YUV420P plane)
};

struct Case {
    const char* name;
    PixelFormat format;
    std::size_t width, height, stride;
    Layout layout;
};

// For 321x241 NV12 with stride 352, luma is 84832 bytes. Whole chroma rows add 352 * 121 = 42592,
// while the truncated block adds 42416 and so ends 176 bytes into the last chroma row.
std::size_t nativeSize(const Case& c)
{
    const std::size_t luma = c.stride * c.height;
    const std::size_t chromaRows = (c.height + 1) / 2;
    switch (c.format) {
    case PixelFormat::bgra:
        return luma;
    case PixelFormat::nv12:
        return luma + (c.layout == Layout::truncatedBlock ? luma / 2 : c.stride * chromaRows);
    case PixelFormat::yuv420p:
        return luma + 2 * (c.layout == Layout::truncatedBlock ? luma / 4 : (c.stride / 2) * chromaRows);
    }
    return 0;
}

// Checks one plane: each row holds the source row's bytes as far as the
// source has them, then the row above (or the fill value on row 0); the row
// padding stays zero.
void expectPlane(const PixelBuffer& buffer, std::size_t plane, std::size_t rowBytes, const std::uint8_t* src,
                 std::size_t srcStride, std::size_t available, std::uint8_t fill)
{
    const std::uint8_t* dst = buffer.baseAddressOfPlane(plane);
    const std::size_t bpr = buffer.bytesPerRowOfPlane(plane);
    ASSERT_NE(dst, nullptr);
    for (std::size_t r = 0; r < buffer.heightOfPlane(plane); ++r) {
        const std::uint8_t* row = dst + r * bpr;
        for (std::size_t x = 0; x < rowBytes; ++x) {
            // The source has its own stride, apart from the destination's bytes per row. In the
            // 33x5 YUV420P case a chroma block has 80 bytes and stride 32, so row 2 has source
            // bytes up to x = 15 and its byte 16 must equal byte 16 of row 1.
            const std::size_t at = r * srcStride + x;
            std::uint8_t expected;
            if (at < available)
                expected = src[at];
            else if (r > 0)
                expected = row[x - bpr]; // the row above
            else
                expected = fill;
            ASSERT_EQ(row[x], expected) << "plane " << plane << " row " << r << " byte " << x;
        }
        for (std::size_t x = rowBytes; x < bpr; ++x)
            ASSERT_EQ(row[x], 0) << "padding of plane " << plane << " row " << r << " byte " << x;
    }
}

void expectConversion(const Case& c)
{
    // Adds the case name to failures raised in expectPlane too, which by themselves show only
    // plane, row and byte.
    SCOPED_TRACE(c.name);
    Native native(nativeSize(c));
    auto buffer = PixelBufferConverter::convert(native.bytes.get(), static_cast<std::int64_t>(c.width),
                                                static_cast<std::int64_t>(c.height),
                                                static_cast<std::int64_t>(c.stride), c.format, native.size);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixelFormatType(), ZOZEZizaz::cvPixelFormat(c.format));
    EXPECT_EQ(static_cast<std::size_t>(buffer->width()), c.width);
    EXPECT_EQ(static_cast<std::size_t>(buffer->height()), c.height);
    EXPECT_EQ(buffer->lockCount(), 0);

    const std::uint8_t* src = native.bytes.get();
    const std::size_t luma = c.stride * c.height;
    // Rounds up for odd widths: 321 gives 161 samples, or 322 bytes in an NV12 row, where Cb and
    // Cr are interleaved.
    const std::size_t cw = (c.width + 1) / 2;
    switch (c.format) {
    case PixelFormat::bgra:
        EXPECT_EQ(buffer->planeCount(), 0u);
        expectPlane(*buffer, 0, c.width * 4, src, c.stride, native.size, 0);
        break;
    case PixelFormat::nv12:
        ASSERT_EQ(buffer->planeCount(), 2u);
        expectPlane(*buffer, 0, c.width, src, c.stride, native.size, 0);
        // Chroma missing from the first row becomes 128, the neutral value, where luma uses 0;
        // zero chroma would tint the picture green.
        expectPlane(*buffer, 1, cw * 2, src + luma, c.stride, native.size - luma, 128);
        break;
    case PixelFormat::yuv420p: {
        ASSERT_EQ(buffer->planeCount(), 3u);
        // Cr starts straight after Cb, so its offset comes from the bytes left after luma: 21208
        // in the truncated 321x241 case, 21296 with whole rows.
        const std::size_t half = (native.size - luma) / 2;
        expectPlane(*buffer, 0, c.width, src, c.stride, native.size, 0);
        expectPlane(*buffer, 1, cw, src + luma, c.stride / 2, half, 128);
        expectPlane(*buffer, 2, cw, src + luma + half, c.stride / 2, half, 128);
        break;
    }
    }
}

TEST(PixelBufferConverter, CopiesEveryPlaneWithinTheNativeBytes)
{
    // Odd sizes exercise the rounding of chroma, 1x1 is the smallest picture, and strides wider
    // than a row leave source bytes that must not reach the destination.
    for (const Case& c : {
        Case {"bgra_tight_1920x4", PixelFormat::bgra, 1920, 4, 7680, Layout::wholeChromaRows},
        Case {"bgra_odd_321x241", PixelFormat::bgra, 321, 241, 1312, Layout::wholeChromaRows},
        Case {"bgra_stride_wider_than_rows", PixelFormat::bgra, 17, 3, 128, Layout::wholeChromaRows},
        Case {"nv12_even_64x48", PixelFormat::nv12, 64, 48, 64, Layout::truncatedBlock},
        Case {"nv12_odd_321x241_truncated", PixelFormat::nv12, 321, 241, 352, Layout::truncatedBlock},
        Case {"nv12_odd_321x241_whole_rows", PixelFormat::nv12, 321, 241, 352, Layout::wholeChromaRows},
        Case {"nv12_1x1_truncated", PixelFormat::nv12, 1, 1, 32, Layout::truncatedBlock},
        Case {"nv12_7x3_truncated", PixelFormat::nv12, 7, 3, 32, Layout::truncatedBlock},
        Case {"yuv420p_even_64x48", PixelFormat::yuv420p, 64, 48, 64, Layout::truncatedBlock},
        Case {"yuv420p_odd_321x241_truncated", PixelFormat::yuv420p, 321, 241, 352, Layout::truncatedBlock},
        Case {"yuv420p_odd_321x241_whole_rows", PixelFormat::yuv420p, 321, 241, 352, Layout::wholeChromaRows},
        Case {"yuv420p_1x1_truncated", PixelFormat::yuv420p, 1, 1, 32, Layout::truncatedBlock},
        Case {"yuv420p_33x5_truncated", PixelFormat::yuv420p, 33, 5, 64, Layout::truncatedBlock}})
        expectConversion(c);
}

TEST(PixelBufferConverter, ShortNativeDataIsNeverReadPast)
{
    // A frame whose bytes end in the middle of the luma: nothing past the
    // end is read, the rest repeats the last row.
    Native native(64 * 3 + 10);
    auto buffer = PixelBufferConverter::convert(native.bytes.get(), 64, 8, 64, PixelFormat::nv12, native.size);
    ASSERT_TRUE(buffer);
    // The 202 bytes hold rows 0 to 2 in full and 10 bytes of row 3. The other 54 bytes of row 3
    // come from row 2, and rows 4 to 7 repeat row 3.
    expectPlane(*buffer, 0, 64, native.bytes.get(), 64, native.size, 0);
    // With nothing available for chroma the source pointer is not read: row 0 must be all 128 and
    // each later row copies it.
    expectPlane(*buffer, 1, 64, native.bytes.get(), 64, 0, 128);
}

TEST(PixelBufferConverter, Refusals)
{
    Native native(64);
    // The 64 native bytes exactly fit a 4x4 BGRA picture with stride 16, so each call below spoils
    // one argument and leaves the rest usable.
    auto expectMemoryError = [&](const std::uint8_t* data, std::int64_t w, std::int64_t h, std::int64_t stride) {
        try {
            PixelBufferConverter::convert(data, w, h, stride, PixelFormat::bgra, native.size);
            ADD_FAILURE() << "no error for " << w << "x" << h;
        } catch (const FFmpegError& e) {
            EXPECT_EQ(e, FFmpegError::memoryError());
        }
    };
    expectMemoryError(nullptr, 4, 4, 16);
    expectMemoryError(native.bytes.get(), 0, 4, 16);
    expectMemoryError(native.bytes.get(), 4, 0, 16);
    expectMemoryError(native.bytes.get(), 4, -2, 16);
    expectMemoryError(native.bytes.get(), 1LL << 40, 4, 16);
    expectMemoryError(native.bytes.get(), 4, 4, -16);
}

TEST(PixelBufferConverter, BuffersWithoutThePlanesOfTheirFormatAreRefused)
{
    // 16384 bytes are more than either 16x16 layout needs, so the refusals come from the buffer's
    // planes and not from short data.
    Native native(64 * 64 * 4);
    auto bgra = PixelBuffer::make(platform::media::kPixelFormatBGRA, 16, 16);
    try {
        PixelBufferConverter::copyInto(*bgra, native.bytes.get(), 16, 16, 64, PixelFormat::nv12, native.size);
        ADD_FAILURE();
    } catch (const FFmpegError& e) {
        EXPECT_EQ(e, FFmpegError::invalidFormat("Expected planar buffer for NV12"));
    }
    try {
        PixelBufferConverter::copyInto(*bgra, native.bytes.get(), 16, 16, 64, PixelFormat::yuv420p, native.size);
        ADD_FAILURE();
    } catch (const FFmpegError& e) {
        EXPECT_EQ(e, FFmpegError::invalidFormat("Expected planar buffer for YUV420P"));
    }
    // An NV12 buffer has no third plane for YUV420P's Cr.
    auto nv12 = PixelBuffer::make(platform::media::kPixelFormat420v, 16, 16);
    EXPECT_THROW(
        PixelBufferConverter::copyInto(*nv12, native.bytes.get(), 16, 16, 16, PixelFormat::yuv420p, native.size),
        FFmpegError);
}

TEST(PixelBufferConverter, OnePoolPerSizeAndFormatWhoseBuffersOutliveIt)
{
    Native native(48 * 4 * 10);
    auto first = PixelBufferConverter::convert(native.bytes.get(), 48, 10, 192, PixelFormat::bgra, native.size);
    auto pool = PixelBufferConverter::currentPool();
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->width(), 48);
    EXPECT_EQ(pool->minimumBufferCount(), 3u);
    auto second = PixelBufferConverter::convert(native.bytes.get(), 48, 10, 192, PixelFormat::bgra, native.size);
    EXPECT_EQ(PixelBufferConverter::currentPool(), pool);
    EXPECT_NE(first.get(), second.get());

    // A released buffer is taken again.
    PixelBuffer* secondAddress = second.get();
    second.reset();
    // first is still in use, which leaves the buffer just released as the one to be reused.
    auto third = PixelBufferConverter::convert(native.bytes.get(), 48, 10, 192, PixelFormat::bgra, native.size);
    EXPECT_EQ(third.get(), secondAddress);

    // Another format makes a new pool; the old buffers stay readable.
    std::weak_ptr<platform::media::PixelBufferPool> oldPool = pool;
    // The test's own reference has to go first, or the old pool could not expire when the
    // converter replaces it.
    pool.reset();
    auto other = PixelBufferConverter::convert(native.bytes.get(), 48, 10, 48, PixelFormat::nv12, native.size);
    EXPECT_NE(PixelBufferConverter::currentPool()->pixelFormatType(), first->pixelFormatType());
    EXPECT_TRUE(oldPool.expired());
    // 192 bytes are one row of 48 BGRA pixels. first and third are still held after their pool is
    // gone, so a buffer's memory must not depend on the pool.
    EXPECT_EQ(std::memcmp(first->baseAddress(), native.bytes.get(), 192), 0);
    EXPECT_EQ(std::memcmp(third->baseAddress(), native.bytes.get(), 192), 0);
}

} // namespace
