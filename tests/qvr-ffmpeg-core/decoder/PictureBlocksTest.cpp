#include "qvr-ffmpeg-core/src/cache/Cache.h"
#include "qvr-ffmpeg-core/src/decoder/DecodedFrame.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qvr_ffmpeg_core::decoder {
namespace {

constexpr size_t kPicture = 1920 * 1080 * 4; // a 1080p BGRA picture

// A picture kept in the cache and handed to the caller is one block: the
// cache's copies and the caller's share the bytes instead of copying 8 MB per
// holder, and the block lives until its last holder lets go.
TEST(PictureBlocks, CopiesShareTheBytesUntilTheLastHolderGoes)
{
    cache::Cache c(30, 100, 500, false);
    const uint8_t* address = nullptr;
    {
        DecodedFrame f;
        f.data = ByteBuffer(kPicture);
        std::fill(f.data.data(), f.data.data() + kPicture, 0x3C);
        f.ptsUs = 40000;
        f.isKeyframe = true;
        address = f.data.data();
        c.insert_l2(f.ptsUs, f);
        c.insert_l1(f.ptsUs, std::move(f));
        EXPECT_EQ(f.data.size(), 0u) << "moved from";
        EXPECT_EQ(f.data.data(), nullptr);
    }
    auto hit = c.get(40000, 0);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->data.data(), address);
    EXPECT_EQ(hit->data.size(), kPicture);
    c.clear();
    // Still readable by the caller after the cache dropped its copies.
    EXPECT_EQ(hit->data.data()[0], 0x3C);
    EXPECT_EQ(hit->data.data()[kPicture - 1], 0x3C);
}

// Picture-sized blocks come back for the next picture of the size once let
// go, and a new one (made ahead or on the spot) is writable throughout.
TEST(PictureBlocks, ReleasedBlocksServeTheNextPictureOfTheSize)
{
    for (size_t size : {kPicture, size_t{1920 * 1080 * 3 / 2}, size_t{3840 * 2160 * 4}}) {
        SCOPED_TRACE(size);
        const uint8_t* first = nullptr;
        {
            ByteBuffer a(size);
            ASSERT_NE(a.data(), nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 64, 0u);
            std::fill(a.data(), a.data() + size, 0x11);
            first = a.data();
        }
        ByteBuffer b(size);
        EXPECT_EQ(b.data(), first);
        // Several at once: distinct blocks, each whole.
        ByteBuffer c(size);
        ByteBuffer d(size);
        EXPECT_NE(c.data(), d.data());
        EXPECT_NE(c.data(), b.data());
        std::fill(c.data(), c.data() + size, 0x22);
        std::fill(d.data(), d.data() + size, 0x33);
        EXPECT_EQ(c.data()[size - 1], 0x22);
        EXPECT_EQ(d.data()[0], 0x33);
    }
}

// The thread that makes blocks ready ahead ends, joined, when the process
// ends it (nothing of it outlives `main`), and comes back when blocks are
// asked for again.
TEST(PictureBlocks, TheThreadMakingBlocksAheadEndsWhenAskedAndComesBackOnDemand)
{
    // Sizes not asked for before: a recycled block is handed out without
    // the thread.
    for (size_t size : {size_t{4096 * 2160 * 4}, size_t{4096 * 2160 * 4 + 4096}}) {
        SCOPED_TRACE(size);
        {
            ByteBuffer a(size);
            ASSERT_NE(a.data(), nullptr);
        }
        ASSERT_TRUE(testsupport::eventually([] { return testsupport::threadsNamed("blockreserve") == 1; }));
        buffers::endReserve();
        EXPECT_EQ(testsupport::threadsNamed("blockreserve"), 0);
    }
}

} // namespace
} // namespace qvr_ffmpeg_core::decoder
