/*
 * Checks the decoder context at its edges: the integer arithmetic behind timestamps and estimates,
 * which inputs it refuses, what it reports when a stream is absent, and how a seek resets it. The
 * arithmetic tests run tables of inputs and exact results, while the others open media through
 * FFmpegContext::open and pull pictures until they have what they need. Every test opens its own
 * contexts, so none depends on the order of the tests.
 */
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "qvr-ffmpeg-core/src/error/Error.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <climits>

namespace qvr_ffmpeg_core::testing {
namespace {

using decoder::DecoderConfig;
using decoder::FFmpegContext;
using decoder::pts_to_us;
using error::Error;

TEST(PtsToUs, ConvertsTruncatingAndSaturating)
{
    struct Case {
        int64_t ts;
        AVRational tb;
        int64_t expected;
    };
    // The result is ts * num / den in microseconds, cut towards zero on both sides: 1/90000 s is
    // 11.1 us and gives 11, and -1 gives -11, not -12. A zero denominator hands the timestamp back
    // unchanged, and products beyond 64 bits stop at the limit of their sign.
    const Case cases[] = {
        {90000, {1, 90000}, 1000000},
        {1, {1, 90000}, 11},
        {-1, {1, 90000}, -11},
        {1001, {1, 30000}, 33366},
        {12345, {1, 0}, 12345},
        {INT64_MAX / 2, {1, 1}, INT64_MAX},
        {INT64_MIN / 2, {1, 1}, INT64_MIN},
        {3, {1000, 1}, 3000000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pts_to_us(c.ts, c.tb), c.expected) << c.ts << " @ " << c.tb.num << "/" << c.tb.den;
}

// Duration estimates from a file size divide like integers: truncating, never
// rounding up, and never wrapping on a damaged bit rate.
TEST(MulDivTrunc, TruncatesAndSaturates)
{
    struct Case {
        int64_t a, b, c, expected;
    };
    // 1 * 8000000 / 3 is 2666666.67 and gives 2666666. In the last row the quotient itself exceeds
    // 64 bits, so the result stays at INT64_MAX.
    const Case cases[] = {
        {1, 8000000, 3, 2666666},           // file size 1 byte at 3 bit/s
        {2, 8000000, 6000000, 2},           // the 6 Mbit/s estimate of a 2-byte file
        {50000000, 8000000, 4000000, 100000000},
        {INT64_MAX / 4, 8000000, 1, INT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoder::mul_div_trunc(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

// Returns a copy of the Error that open throws, so callers can compare its kind or text. Any other
// exception type passes through and fails the test.
Error openError(const std::string& path)
{
    try {
        FFmpegContext::open(path, DecoderConfig{});
    } catch (const Error& e) {
        return e;
    }
    // A non-fatal failure, because this function returns a value and gtest's fatal assertions need
    // a void one.
    ADD_FAILURE() << "opened " << path;
    return Error::unknown("opened");
}

TEST(FFmpegContextOpen, Failures)
{
    EXPECT_EQ(openError("/no/such/file.mkv").display(), "File not found: /no/such/file.mkv");
    EXPECT_EQ(openError(std::string(LUMIVEX_SOURCE_DIR) + "/tests/support/make-test-media.sh").kind(),
              Error::Kind::InvalidFormat);
    // Only regular files: no directories or devices.
    EXPECT_EQ(openError(std::string(LUMIVEX_SOURCE_DIR)).kind(), Error::Kind::InvalidFormat);
    EXPECT_EQ(openError("/dev/zero").kind(), Error::Kind::InvalidFormat);
}

TEST(FFmpegContextOpen, AudioOnlyAndVideoOnly)
{
    auto audio = FFmpegContext::open(mediaPath("audio_only.mkv"), DecoderConfig{});
    EXPECT_FALSE(audio->video_stream_index());
    EXPECT_TRUE(audio->has_resampler());
    EXPECT_EQ(audio->source_sample_rate(), 44100u);
    EXPECT_EQ(audio->source_channels(), 1u);
    // Asked twice: without a video stream the answer is an empty result each time, not an
    // exception.
    EXPECT_FALSE(audio->decode_next_frame());
    EXPECT_FALSE(audio->decode_next_frame());

    auto video = FFmpegContext::open(mediaPath("video_only.mkv"), DecoderConfig{});
    EXPECT_FALSE(video->audio_stream_index());
    EXPECT_FALSE(video->has_resampler());
    EXPECT_EQ(video->reported_sample_rate(), 0u);
    EXPECT_FALSE(video->decode_next_audio_frame());
    EXPECT_EQ(video->width(), 320u);
    EXPECT_EQ(video->height(), 240u);
}

TEST(FFmpegContextOpen, StartTimeIsSubtracted)
{
    // The transport stream starts near 11.4 s on its own clock.
    auto ctx = FFmpegContext::open(mediaPath("mpeg2_mp2.ts"), DecoderConfig{});
    EXPECT_GT(ctx->start_time_us(), 10000000);
    auto first = ctx->decode_next_frame();
    ASSERT_TRUE(first);
    EXPECT_GE(first->ptsUs, 0);
    EXPECT_LT(first->ptsUs, 100000);
}

TEST(FFmpegContextSeek, TimestampSeekResetsCountersAndQueues)
{
    auto ctx = FFmpegContext::open(mediaPath("mpeg2_mp2.ts"), DecoderConfig{});
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(ctx->decode_next_frame());
    // Reading for pictures also queued sound, so the zero checks after the seek have something to
    // clear.
    EXPECT_GT(ctx->audio_queue_size(), 0u);
    EXPECT_EQ(ctx->video_frame_counter(), 20u);
    ctx->seek(0);
    EXPECT_EQ(ctx->audio_queue_size(), 0u);
    EXPECT_EQ(ctx->video_queue_size(), 0u);
    EXPECT_EQ(ctx->video_frame_counter(), 0u);
    EXPECT_EQ(ctx->audio_frame_counter(), 0u);
    auto f = ctx->decode_next_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->frameNumber, 0u);
    EXPECT_LT(f->ptsUs, 100000);
}

TEST(FFmpegContextSeek, SeekAfterTheEndRestartsDecoding)
{
    auto ctx = FFmpegContext::open(mediaPath("h264_vorbis.mkv"), DecoderConfig{});
    const int64_t firstPts = ctx->decode_next_frame()->ptsUs;
    size_t n = 1;
    while (ctx->decode_next_frame())
        ++n;
    EXPECT_EQ(n, 50u);
    // The end is lasting: another call still gives nothing until a seek.
    EXPECT_FALSE(ctx->decode_next_frame());
    ctx->seek(0);
    auto f = ctx->decode_next_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->ptsUs, firstPts);
    EXPECT_EQ(f->frameNumber, 0u);
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
