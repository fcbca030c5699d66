// Pictures carry the shape of their stored pixels to the caller.
#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

namespace qvr_ffmpeg_core::testing {
namespace {

// Opens one file with wide pixels and one with square ones and checks the aspect on the first
// three pictures of each. It then reads the wide file again through the C functions, which must be
// called in the order create, prepare, start, get, and the frame is released before its decoder is
// destroyed.
TEST(PixelAspect, EveryPictureCarriesItsPixelAspect)
{
    struct Case {
        const char* file;
        double aspect;  // 0: square, not stated
    };
    for (const Case c : {Case {"ar_pal_wide.mkv", 64.0 / 45.0}, Case {"h264_vorbis.mkv", 0.0}}) {
        SCOPED_TRACE(c.file);
        auto ctx = decoder::FFmpegContext::open(mediaPath(c.file), decoder::DecoderConfig{});
        for (int i = 0; i < 3; ++i) {
            auto frame = ctx->decode_next_frame();
            ASSERT_TRUE(frame);
            if (c.aspect == 0.0) {
                // Comparing the two numbers accepts both spellings of square without dividing by a
                // zero denominator.
                EXPECT_TRUE(frame->sampleAspectNum == frame->sampleAspectDen) << "0/0 or 1/1";
            } else {
                // Fatal, since the next line divides by it.
                ASSERT_GT(frame->sampleAspectDen, 0);
                EXPECT_DOUBLE_EQ(static_cast<double>(frame->sampleAspectNum) / frame->sampleAspectDen, c.aspect);
            }
        }
    }
    // Through the C interface.
    QvrDecoder* d = qvr_decoder_create(mediaPath("ar_pal_wide.mkv").c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(qvr_decoder_prepare(d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_start(d), QvrResult::Success);
    QvrFrame* f = nullptr;
    ASSERT_EQ(qvr_decoder_get_next_frame(d, &f), QvrResult::Success);
    ASSERT_NE(f, nullptr);
    QvrFrameData data{};
    qvr_frame_get_data(f, &data);
    // The C side must give the exact pair 64 and 45, not just an equal ratio.
    EXPECT_EQ(data.sample_aspect_num, 64);
    EXPECT_EQ(data.sample_aspect_den, 45);
    qvr_frame_release(f);
    qvr_decoder_destroy(d);
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
