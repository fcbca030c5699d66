// BGRA pictures come through the file's YCbCr matrix and range; without a
// matrix, through BT.709 for HD and BT.601 for SD.
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"
#include "tests/support/ColourReference.h"

#include <gtest/gtest.h>

namespace qvr_ffmpeg_core::testing {
namespace {

// Decodes the first picture of each sample and compares it with two reference conversions of the
// same file, one by the expected matrix and one by the other. It must lie close to the first and
// clearly apart from the second, so a sample whose colours barely tell the matrices apart fails
// too.
TEST(ColourMatrix, BGRAFollowsTheFileThenThePictureSize)
{
    struct Case {
        const char* file;
        colourtest::Matrix matrix;
        bool fullRange;
    };
    using colourtest::Matrix;
    // The tagged cases expect the opposite of what their size alone would give.
    for (const Case& c : {Case {"cb_hd_untagged.mkv", Matrix::bt709, false},
                          Case {"cb_sd_untagged.mkv", Matrix::bt601, false},
                          Case {"cb_hd_tagged601.mkv", Matrix::bt601, false},
                          Case {"cb_sd_tagged709.mkv", Matrix::bt709, false},
                          Case {"cb_sd_full709.mkv", Matrix::bt709, true}}) {
        SCOPED_TRACE(c.file);
        auto ctx = decoder::FFmpegContext::open(mediaPath(c.file), decoder::DecoderConfig{});
        auto frame = ctx->decode_next_frame();
        ASSERT_TRUE(frame);
        const auto expected = colourtest::referenceBGRA(mediaPath(c.file), c.matrix, c.fullRange);
        // The comparison below gets the picture's pointer and stride but not its size, so the
        // sizes must agree first.
        ASSERT_EQ(frame->width, static_cast<uint32_t>(expected.width));
        ASSERT_EQ(frame->height, static_cast<uint32_t>(expected.height));
        // Only the matrix is swapped; the range stays the case's own.
        const auto other = colourtest::referenceBGRA(mediaPath(c.file),
            c.matrix == Matrix::bt709 ? Matrix::bt601 : Matrix::bt709, c.fullRange);
        EXPECT_LT(colourtest::meanDifference(expected, frame->data.data(), frame->stride), 1.5);
        EXPECT_GT(colourtest::meanDifference(other, frame->data.data(), frame->stride), 3.0);
    }
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
