#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvr_ffmpeg_core::testing {
namespace {

using decoder::DecodedFrame;
using decoder::DecoderConfig;
using decoder::FFmpegContext;

// 160x120 pictures with sharp coloured edges and text, so a filter that
// reaches past the pixels an output pixel covers shows at every edge.
constexpr const char* kFile = "route_gop10_h264_aac.mkv";

DecodedFrame firstPlayedPicture(uint32_t limitWidth, uint32_t limitHeight)
{
    auto ctx = FFmpegContext::open(mediaPath(kFile), DecoderConfig {});
    ctx->set_playback_size_limit(limitWidth, limitHeight);
    auto picture = ctx->decode_next_frame();
    if (!picture)
        throw std::runtime_error("no picture");
    return std::move(*picture);
}

// The brightness of a BGRA pixel through the matrix it was converted with
// (BT.601 for a picture this small): the colour's share cancels out, so the
// colour's coarser sampling in the file does not count.
double luma(const DecodedFrame& picture, uint32_t x, uint32_t y)
{
    const uint8_t* p = picture.data.data() + static_cast<size_t>(y) * picture.stride + static_cast<size_t>(x) * 4;
    return 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
}

// A played picture made smaller than the file's is what the eye sees of the
// whole picture at that size: each pixel the mean of the pixels it covers,
// nothing of their neighbours smeared in (the platform route's reader makes
// its pictures so, and both routes show the same file alike). The reference
// is the whole-size picture of the same frame, averaged block by block.
TEST(PlayedPictureScale, EachPixelIsTheMeanOfThePixelsItCovers)
{
    const DecodedFrame whole = firstPlayedPicture(0, 0);
    ASSERT_EQ(whole.width, 160u);
    ASSERT_EQ(whole.height, 120u);
    struct Case {
        uint32_t limit;
        uint32_t factor;
    };
    for (const Case c : {Case {80, 2}, Case {40, 4}}) {
        SCOPED_TRACE(::testing::Message() << "reduced " << c.factor << " times");
        const DecodedFrame small = firstPlayedPicture(c.limit, c.limit);
        ASSERT_EQ(small.width, whole.width / c.factor);
        ASSERT_EQ(small.height, whole.height / c.factor);
        ASSERT_EQ(small.ptsUs, whole.ptsUs);
        double total = 0;
        long count = 0;
        double worst = 0;
        for (uint32_t y = 0; y < small.height; ++y) {
            for (uint32_t x = 0; x < small.width; ++x) {
                double sum = 0;
                for (uint32_t dy = 0; dy < c.factor; ++dy)
                    for (uint32_t dx = 0; dx < c.factor; ++dx)
                        sum += luma(whole, x * c.factor + dx, y * c.factor + dy);
                const double difference = std::abs(luma(small, x, y) - sum / (c.factor * c.factor));
                total += difference;
                worst = std::max(worst, difference);
                ++count;
            }
        }
        const double meanDifference = total / static_cast<double>(count);
        // Rounding and the colours clipped at the edges of the range leave
        // about one level on average; a bilinear filter widened to the
        // reduction, which reaches into the neighbouring blocks, leaves
        // about four.
        EXPECT_LT(meanDifference, 2.0) << "worst " << worst;
    }
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
