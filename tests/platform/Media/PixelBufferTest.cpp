/*
 * Checks the memory layout of PixelBuffer and the way PixelBufferPool hands its buffers out and
 * takes them back. The layout tests walk the planes of new buffers and look at sizes, 64-byte
 * alignment and zeroed bytes. The pool tests work through ownership: dropping the last shared
 * pointer to a buffer makes it idle, and the next createPixelBuffer() hands it out again. They
 * compare raw addresses to tell a recycled buffer from a new one, so the release has to come
 * before the next request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "Platform/Media/PixelBuffer.h"

using platform::media::kPixelFormat420v;
using platform::media::kPixelFormatBGRA;
using platform::media::kPixelFormatY420;
using platform::media::PixelBuffer;
using platform::media::PixelBufferPool;

TEST(PixelBufferTest, LaysOutPlanesPerFormat)
{
    // BGRA reports 0 planes yet lists one plane size, because the plane accessors still answer for
    // index 0 with the whole picture.
    struct Case {
        const char* name;
        platform::media::FourCharCode format;
        int width, height;
        std::size_t reportedPlanes;
        std::vector<std::size_t> planeWidths, planeHeights, minRowBytes;
    };
    // Odd sizes round chroma up: 321 × 241 gives (321 + 1) / 2 = 161 by 121. In 420v a chroma
    // sample takes two bytes, so that row needs 322 bytes, one more than the luma row.
    const Case cases[] = {
        {"BGRA", kPixelFormatBGRA, 321, 241, 0, {321}, {241}, {321 * 4}},
        {"420v odd", kPixelFormat420v, 321, 241, 2, {321, 161}, {241, 121}, {321, 322}},
        {"420v even", kPixelFormat420v, 1920, 1080, 2, {1920, 960}, {1080, 540}, {1920, 1920}},
        {"y420 odd", kPixelFormatY420, 3, 3, 3, {3, 2, 2}, {3, 2, 2}, {3, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = PixelBuffer::make(c.format, c.width, c.height);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->pixelFormatType(), c.format);
        EXPECT_EQ(buffer->planeCount(), c.reportedPlanes);
        EXPECT_EQ(buffer->width(), c.width);
        EXPECT_EQ(buffer->height(), c.height);
        // Runs over the expected sizes rather than planeCount(), which would skip BGRA altogether.
        for (std::size_t i = 0; i < c.planeWidths.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(buffer->widthOfPlane(i), c.planeWidths[i]);
            EXPECT_EQ(buffer->heightOfPlane(i), c.planeHeights[i]);
            const auto rowBytes = buffer->bytesPerRowOfPlane(i);
            // Only a lower bound, since rows are padded to a multiple of 64: 321 BGRA pixels take
            // 1284 bytes, so the row has at least 1344.
            EXPECT_GE(rowBytes, c.minRowBytes[i]);
            EXPECT_EQ(rowBytes % 64, 0u);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->baseAddressOfPlane(i)) % 64, 0u);
            // Every byte, padding included, starts zeroed.
            const auto* base = buffer->baseAddressOfPlane(i);
            for (std::size_t b = 0; b < rowBytes * buffer->heightOfPlane(i); ++b) {
                ASSERT_EQ(base[b], 0) << "byte " << b;
            }
        }
        // A plane index past the end answers null or 0 instead of reading out of range.
        EXPECT_EQ(buffer->baseAddressOfPlane(c.planeWidths.size()), nullptr);
        EXPECT_EQ(buffer->bytesPerRowOfPlane(7), 0u);
    }
}

TEST(PixelBufferTest, RefusesWhatCannotBeAPicture)
{
    EXPECT_FALSE(PixelBuffer::make(kPixelFormatBGRA, 0, 10));
    EXPECT_FALSE(PixelBuffer::make(kPixelFormatBGRA, 10, -1));
    EXPECT_FALSE(PixelBuffer::make(0x41424344, 10, 10));
    // Each side, 262140, fits an int, but the picture would need about 275 GB, so a size computed
    // in 32 bits would wrap.
    EXPECT_FALSE(PixelBuffer::make(kPixelFormatBGRA, 65535 * 4, 65535 * 4));
    EXPECT_FALSE(PixelBufferPool::make(kPixelFormatBGRA, 0, 0, 3));
}

TEST(PixelBufferTest, LockCountsBalance)
{
    auto buffer = PixelBuffer::make(kPixelFormatBGRA, 4, 4);
    buffer->lockBaseAddress();
    buffer->lockBaseAddress(PixelBuffer::readOnly);
    // Read-only and ordinary locks share one count.
    EXPECT_EQ(buffer->lockCount(), 2);
    buffer->unlockBaseAddress();
    buffer->unlockBaseAddress(PixelBuffer::readOnly);
    // One unlock more than there were locks: the count stops at 0 and does not go negative.
    buffer->unlockBaseAddress();
    EXPECT_EQ(buffer->lockCount(), 0);
}

TEST(PixelBufferPoolTest, RecyclesReleasedBuffersAndOutlivesThePool)
{
    auto pool = PixelBufferPool::make(kPixelFormat420v, 64, 48, 3);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->minimumBufferCount(), 3u);
    auto a = pool->createPixelBuffer();
    ASSERT_TRUE(a);
    const auto* address = a.get();
    a.reset();
    EXPECT_EQ(pool->idleBufferCount(), 1u);
    auto b = pool->createPixelBuffer();
    EXPECT_EQ(b.get(), address);
    EXPECT_EQ(pool->idleBufferCount(), 0u);

    // Replacing the pool leaves buffers already handed out intact.
    auto c = pool->createPixelBuffer();
    pool = PixelBufferPool::make(kPixelFormatBGRA, 8, 8, 3);
    c->baseAddressOfPlane(1)[0] = 7;
    EXPECT_EQ(c->widthOfPlane(0), 64u);
    // The test no longer holds the pool these two came from, so their release must work without
    // its help.
    b.reset();
    c.reset();
}

TEST(PixelBufferPoolTest, BuffersReturnFromManyThreads)
{
    auto pool = PixelBufferPool::make(kPixelFormatBGRA, 16, 16, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The pool is captured by value, so each thread shares ownership of it. A failed ASSERT
        // inside the lambda ends only that thread's loop.
        threads.emplace_back([pool] {
            for (int i = 0; i < 200; ++i) {
                auto buffer = pool->createPixelBuffer();
                ASSERT_TRUE(buffer);
                buffer->baseAddress()[0] = static_cast<std::uint8_t>(i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Each thread holds one buffer at a time, so four are enough at once; a larger idle count
    // would mean buffers pile up instead of being reused.
    EXPECT_LE(pool->idleBufferCount(), 6u);
}

// Whatever a holder wrote past the rows' pixels, a recycled buffer comes out
// of the pool with its row padding zero again (outputs stay deterministic);
// the pixels themselves are the last ones drawn.
TEST(PixelBufferPoolTest, RecycledBuffersHaveZeroRowPadding)
{
    struct Case {
        const char* name;
        platform::media::FourCharCode format;
        int width, height;
    };
    // Widths that leave padding in every plane: 33 BGRA pixels take 132 bytes, and the next
    // multiple of 64 is 192.
    const Case cases[] = {
        {"BGRA", kPixelFormatBGRA, 33, 7},
        {"420v", kPixelFormat420v, 321, 241},
        {"y420", kPixelFormatY420, 35, 9},
        {"BGRA of its own mapping", kPixelFormatBGRA, 1001, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = PixelBufferPool::make(c.format, c.width, c.height, 1);
        ASSERT_TRUE(pool);
        auto buffer = pool->createPixelBuffer();
        ASSERT_TRUE(buffer);
        const std::size_t planes = std::max<std::size_t>(1, buffer->planeCount());
        for (std::size_t i = 0; i < planes; ++i)
            std::fill_n(buffer->baseAddressOfPlane(i), buffer->bytesPerRowOfPlane(i) * buffer->heightOfPlane(i), 0xAB);
        const auto* address = buffer.get();
        buffer.reset();
        auto again = pool->createPixelBuffer();
        // A new buffer is zeroed anyway, so the padding check proves something only on the same
        // buffer.
        ASSERT_EQ(again.get(), address) << "recycled";
        for (std::size_t i = 0; i < planes; ++i) {
            SCOPED_TRACE(i);
            const std::size_t sampleBytes =
                c.format == kPixelFormatBGRA ? 4 : (c.format == kPixelFormat420v && i == 1 ? 2 : 1);
            const std::size_t used = again->widthOfPlane(i) * sampleBytes;
            ASSERT_LT(used, again->bytesPerRowOfPlane(i)) << "the case needs padding";
            for (std::size_t row = 0; row < again->heightOfPlane(i); ++row) {
                const std::uint8_t* line = again->baseAddressOfPlane(i) + row * again->bytesPerRowOfPlane(i);
                EXPECT_EQ(line[used - 1], 0xAB) << "pixels are left as drawn";
                for (std::size_t b = used; b < again->bytesPerRowOfPlane(i); ++b)
                    ASSERT_EQ(line[b], 0) << "row " << row << " byte " << b;
            }
        }
    }
}

// Pictures large enough for a mapping of their own (a 1080p BGRA or 4:2:0
// picture) read as zero throughout when new, like small ones, and keep the
// layout rules.
TEST(PixelBufferTest, LargeBuffersStartZeroed)
{
    for (auto format : {kPixelFormatBGRA, kPixelFormatY420}) {
        auto buffer = PixelBuffer::make(format, 1920, 1080);
        ASSERT_TRUE(buffer);
        // The smaller of the two, y420, has 1920 × 1080 × 3 / 2 = 3,110,400 bytes of samples,
        // above the 2,097,152 asked for here.
        ASSERT_GE(buffer->dataSize(), std::size_t {2} << 20);
        const std::size_t planes = std::max<std::size_t>(1, buffer->planeCount());
        for (std::size_t i = 0; i < planes; ++i) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->baseAddressOfPlane(i)) % 64, 0u);
            const auto* base = buffer->baseAddressOfPlane(i);
            const std::size_t bytes = buffer->bytesPerRowOfPlane(i) * buffer->heightOfPlane(i);
            EXPECT_EQ(std::count(base, base + bytes, 0), static_cast<std::ptrdiff_t>(bytes));
        }
        // The whole block is writable.
        std::fill_n(buffer->baseAddress(), buffer->dataSize(), 0x5A);
        EXPECT_EQ(buffer->baseAddress()[buffer->dataSize() - 1], 0x5A);
    }
}
