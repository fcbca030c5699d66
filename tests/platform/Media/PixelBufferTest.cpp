#include <gtest/gtest.h>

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
    struct Case {
        const char* name;
        platform::media::FourCharCode format;
        int width, height;
        std::size_t reportedPlanes;
        std::vector<std::size_t> planeWidths, planeHeights, minRowBytes;
    };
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
        for (std::size_t i = 0; i < c.planeWidths.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(buffer->widthOfPlane(i), c.planeWidths[i]);
            EXPECT_EQ(buffer->heightOfPlane(i), c.planeHeights[i]);
            const auto rowBytes = buffer->bytesPerRowOfPlane(i);
            EXPECT_GE(rowBytes, c.minRowBytes[i]);
            EXPECT_EQ(rowBytes % 64, 0u);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->baseAddressOfPlane(i)) % 64, 0u);
            // Every byte, padding included, starts zeroed.
            const auto* base = buffer->baseAddressOfPlane(i);
            for (std::size_t b = 0; b < rowBytes * buffer->heightOfPlane(i); ++b) {
                ASSERT_EQ(base[b], 0) << "byte " << b;
            }
        }
        EXPECT_EQ(buffer->baseAddressOfPlane(c.planeWidths.size()), nullptr);
        EXPECT_EQ(buffer->bytesPerRowOfPlane(7), 0u);
    }
}

TEST(PixelBufferTest, RefusesWhatCannotBeAPicture)
{
    EXPECT_FALSE(PixelBuffer::make(kPixelFormatBGRA, 0, 10));
    EXPECT_FALSE(PixelBuffer::make(kPixelFormatBGRA, 10, -1));
    EXPECT_FALSE(PixelBuffer::make(0x41424344, 10, 10));
    EXPECT_FALSE(PixelBuffer::make(kPixelFormatBGRA, 65535 * 4, 65535 * 4));
    EXPECT_FALSE(PixelBufferPool::make(kPixelFormatBGRA, 0, 0, 3));
}

TEST(PixelBufferTest, LockCountsBalance)
{
    auto buffer = PixelBuffer::make(kPixelFormatBGRA, 4, 4);
    buffer->lockBaseAddress();
    buffer->lockBaseAddress(PixelBuffer::readOnly);
    EXPECT_EQ(buffer->lockCount(), 2);
    buffer->unlockBaseAddress();
    buffer->unlockBaseAddress(PixelBuffer::readOnly);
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
    b.reset();
    c.reset();
}

TEST(PixelBufferPoolTest, BuffersReturnFromManyThreads)
{
    auto pool = PixelBufferPool::make(kPixelFormatBGRA, 16, 16, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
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
    EXPECT_LE(pool->idleBufferCount(), 6u);
}
