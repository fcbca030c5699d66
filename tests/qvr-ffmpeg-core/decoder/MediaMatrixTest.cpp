// Decodes every FFmpeg-route test file through the decoding context and
// compares pictures, times and audio with FFmpeg's own tools.
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace qvr_ffmpeg_core::testing {
namespace {

using decoder::DecodedFrame;
using decoder::DecoderConfig;
using decoder::FFmpegContext;

// Each table row names a media file and what it should hold, and gtest runs the four MediaMatrix
// tests once per row. They drain an FFmpegContext and check the result against `probe`, `rawVideo`
// and `rawAudio` output for the same path. Pixel checks share one pattern: `layoutOf` says where
// the visible bytes of a frame lie, and `compareFrame` walks them while moving a cursor through
// the reference buffer. Frames must therefore be compared in decode order, each exactly once.
// PlanarOutput repeats the pixel check for the output codes other than BGRA.
struct MediaCase {
    const char* file;
    bool video;
    bool audio;
    double fps;      // expected frame rate, 0 for none
    double seconds;  // approximate length
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// MediaCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.file; }

// A row with video needs a nonzero rate, because the tests divide by `fps`; 0.0 is only fit for
// rows whose `video` is false. File names must stay distinct once punctuation becomes underscores,
// since they serve as test names.
const MediaCase kCases[] = {
    {"h264_vorbis.mkv", true, true, 25.0, 2.0},
    {"vp9_opus.webm", true, true, 25.0, 2.0},
    {"mpeg4_mp3.avi", true, true, 25.0, 2.0},
    {"mpeg2_mp2.ts", true, true, 25.0, 2.0},
    {"mpeg2_mp2.mpg", true, true, 25.0, 2.0},
    {"flv1_mp3.flv", true, true, 25.0, 2.0},
    {"mpeg2_pcm.mxf", true, true, 25.0, 2.0},
    {"wmv2_wma.wmv", true, true, 25.0, 2.0},
    {"mpeg2_es.m2v", true, false, 25.0, 2.0},
    {"audio_only.mkv", false, true, 0.0, 2.0},
    {"video_only.mkv", true, false, 25.0, 2.0},
    {"pcm_6ch.mkv", false, true, 0.0, 1.0},
    {"rate_2997.mkv", true, false, 30000.0 / 1001.0, 2.0},
    {"rate_5994.mpg", true, true, 60000.0 / 1001.0, 2.0},
    {"odd_321x241.mkv", true, false, 25.0, 1.0},
    {"size_change.ts", true, false, 25.0, 2.0},
};

class MediaMatrix : public ::testing::TestWithParam<MediaCase> {
protected:
    static std::unique_ptr<FFmpegContext> open(const std::string& path, uint8_t pixelFormat = 0)
    {
        DecoderConfig config;
        config.outputPixelFormat = pixelFormat;
        return FFmpegContext::open(path, config);
    }
};

// Bytes per row of the first plane and the height of every plane.
struct PlaneLayout {
    // Counts visible bytes only, while `strides` includes the padding after them. Entries at index
    // `planes` and above are zero and not read.
    int rowBytes[3];
    int rows[3];
    int strides[3];
    size_t offsets[3];
    int planes;
};

PlaneLayout layoutOf(const DecodedFrame& f)
{
    const int w = static_cast<int>(f.width), h = static_cast<int>(f.height), s = static_cast<int>(f.stride);
    // Chroma sizes round up so that an odd last column or row keeps its sample: 321x241 gives cw =
    // 161 and ch = 121.
    const int ch = (h + 1) / 2, cw = (w + 1) / 2;
    switch (f.pixelFormat) {
    case 0: return {{w * 4, 0, 0}, {h, 0, 0}, {s, 0, 0}, {0, 0, 0}, 1};
    // NV12 interleaves two chroma bytes per sample pair, so a 321 pixel wide picture has chroma
    // rows of 322 bytes, one more than its luma rows. Both planes use the same stride.
    case 1: return {{w, cw * 2, 0}, {h, ch, 0}, {s, s, 0}, {0, size_t(s) * h, 0}, 2};
    default:
        // Three planes, with each chroma plane at half the luma stride. The third starts after the
        // `ch` rows of the second.
        return {{w, cw, cw}, {h, ch, ch}, {s, s / 2, s / 2},
                {0, size_t(s) * h, size_t(s) * h + size_t(s / 2) * ch}, 3};
    }
}

// Compares our packed frame with FFmpeg's tightly packed raw frame at `ref`.
// Returns the largest byte difference; advances `ref` past the frame.
int compareFrame(const DecodedFrame& f, const uint8_t*& ref, const uint8_t* refEnd)
{
    const PlaneLayout l = layoutOf(f);
    int worst = 0;
    for (int p = 0; p < l.planes; ++p) {
        for (int y = 0; y < l.rows[p]; ++y) {
            if (ref + l.rowBytes[p] > refEnd)
                return 256;
            const uint8_t* ours = f.data.data() + l.offsets[p] + size_t(l.strides[p]) * y;
            if (l.offsets[p] + size_t(l.strides[p]) * y + l.rowBytes[p] > f.data.size())
                return 257;
            for (int x = 0; x < l.rowBytes[p]; ++x)
                worst = std::max(worst, std::abs(int(ours[x]) - int(ref[x])));
            // The reference has no padding, so it advances by visible bytes while our side steps
            // by stride.
            ref += l.rowBytes[p];
        }
    }
    return worst;
}

TEST_P(MediaMatrix, PicturesMatchFfprobeTimesAndFfmpegPixels)
{
    const MediaCase& c = GetParam();
    const std::string path = mediaPath(c.file);
    auto ctx = open(path);
    std::vector<DecodedFrame> frames;
    while (auto f = ctx->decode_next_frame())
        frames.push_back(std::move(*f));
    if (!c.video) {
        EXPECT_TRUE(frames.empty());
        return;
    }
    const ProbeInfo info = probe(path);
    // Fatal on mismatch, because the loop below indexes `info.frames` with the positions of our
    // frames.
    ASSERT_EQ(frames.size(), info.frames.size());
    const std::vector<uint8_t> raw = rawVideo(path, "bgra");
    const uint8_t* ref = raw.data();
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        const auto& p = info.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        if (p.hasTime) {
            // Our times count from the start of the file, so the container's start time comes off
            // before seconds become microseconds.
            const double expected = (p.time - info.startTime) * 1e6;
            EXPECT_NEAR(static_cast<double>(f.ptsUs), expected, 2.0);
        } else if (i > 0) {
            // A picture FFmpeg gives no time (the last one drained from an
            // elementary stream) follows the one before it.
            EXPECT_NEAR(static_cast<double>(f.ptsUs), static_cast<double>(frames[i - 1].ptsUs) + 1e6 / c.fps, 2.0);
        }
        EXPECT_EQ(f.width, static_cast<uint32_t>(p.width));
        EXPECT_EQ(f.height, static_cast<uint32_t>(p.height));
        EXPECT_EQ(f.isKeyframe, p.key);
        EXPECT_EQ(f.frameNumber, i);
        EXPECT_EQ(f.pixelFormat, 0);
        EXPECT_GE(f.stride, f.width * 4);
        EXPECT_EQ(f.data.size(), size_t(f.stride) * f.height);
        // The cast truncates: 25 fps gives 40000, and 30000/1001 fps gives 33366 from 33366.67.
        EXPECT_EQ(f.durationUs, static_cast<int64_t>(1e6 / c.fps));
        EXPECT_LE(compareFrame(f, ref, raw.data() + raw.size()), 0);
    }
    // The cursor must land exactly on the end; leftover bytes would mean the reference holds more
    // picture data than we delivered.
    EXPECT_EQ(ref, raw.data() + raw.size());
    // Drained: further calls keep answering nothing.
    EXPECT_FALSE(ctx->decode_next_frame());
}

TEST_P(MediaMatrix, AudioMatchesFfmpegResampling)
{
    const MediaCase& c = GetParam();
    const std::string path = mediaPath(c.file);
    auto ctx = open(path);
    // Pull all pictures first so the audio comes through the packet queue.
    while (ctx->decode_next_frame()) {
    }
    std::vector<float> ours;
    uint64_t blocks = 0;
    while (auto a = ctx->decode_next_audio_frame()) {
        EXPECT_EQ(a->frameNumber, blocks++);
        EXPECT_EQ(a->channels, 2u);
        EXPECT_EQ(a->sampleRate, 48000u);
        // `sampleCount` is per channel, while `samples` holds both channels, hence the factor of
        // two.
        EXPECT_EQ(a->samples.size(), size_t(a->sampleCount) * 2);
        // Integer division drops the fraction: 1024 samples would last 21333 microseconds.
        EXPECT_EQ(a->durationUs, int64_t(a->sampleCount) * 1000000 / 48000);
        ours.insert(ours.end(), a->samples.begin(), a->samples.end());
    }
    if (!c.audio) {
        EXPECT_TRUE(ours.empty());
        EXPECT_EQ(ctx->reported_sample_rate(), 0u);
        EXPECT_EQ(ctx->reported_channels(), 0u);
        return;
    }
    EXPECT_EQ(ctx->reported_sample_rate(), 48000u);
    EXPECT_EQ(ctx->reported_channels(), 2u);
    const std::vector<float> ref = rawAudio(path);
    ASSERT_FALSE(ref.empty());
    // The resampler's last few samples stay inside it at the end of the file.
    const size_t n = std::min(ours.size(), ref.size());
    // `n` is the smaller size, so neither unsigned subtraction can wrap and at least one of them
    // is zero. The limit of 512 floats is 256 samples per channel, about 5.3 ms at 48 kHz.
    EXPECT_LE(ref.size() - n, 2u * 256u);
    EXPECT_LE(ours.size() - n, 2u * 256u);
    double diff = 0, energy = 0;
    for (size_t i = 0; i < n; ++i) {
        diff += double(ours[i] - ref[i]) * double(ours[i] - ref[i]);
        energy += double(ref[i]) * double(ref[i]);
    }
    // Rules out a silent reference, against which silent output would match trivially. It also
    // ensures `n` is above zero for the division below.
    ASSERT_GT(energy, 0.0);
    EXPECT_LT(std::sqrt(diff / n), 1e-4) << "RMS difference over " << n << " samples";
}

TEST_P(MediaMatrix, InterleavedPullsDeliverEveryPictureAndBlock)
{
    const MediaCase& c = GetParam();
    auto sequential = open(mediaPath(c.file));
    size_t pictures = 0, samples = 0;
    while (sequential->decode_next_frame())
        ++pictures;
    while (auto a = sequential->decode_next_audio_frame())
        samples += a->sampleCount;

    auto ctx = open(mediaPath(c.file));
    size_t p = 0, s = 0;
    // A stream the file lacks starts out as done. Otherwise a stream is done at its first empty
    // answer and isn't asked again, so the loop ends when both have run dry.
    bool videoDone = !c.video, audioDone = !c.audio;
    while (!videoDone || !audioDone) {
        if (!videoDone) {
            if (ctx->decode_next_frame()) ++p; else videoDone = true;
        }
        if (!audioDone) {
            if (auto a = ctx->decode_next_audio_frame()) s += a->sampleCount; else audioDone = true;
        }
    }
    // The order of pulls must not change the totals; a picture or block lost while the other
    // stream is being read shows up here.
    EXPECT_EQ(p, pictures);
    EXPECT_EQ(s, samples);
}

TEST_P(MediaMatrix, DurationAndFrameRateFollowTheContainer)
{
    const MediaCase& c = GetParam();
    const std::string path = mediaPath(c.file);
    auto ctx = open(path);
    const ProbeInfo info = probe(path, false);
    if (!c.video) {
        // Duration follows the video stream, so a file with sound alone reports 0 despite its
        // length.
        EXPECT_EQ(ctx->duration_us(), 0);
        EXPECT_EQ(ctx->frame_rate(), 0.0);
        EXPECT_EQ(ctx->width(), 0u);
        EXPECT_EQ(ctx->height(), 0u);
        return;
    }
    EXPECT_NEAR(ctx->frame_rate(), c.fps, 1e-9);
    // A denominator of 0 means the rate is unknown; it becomes 0.0 instead of being divided by.
    const double r = info.rDen >= 1 ? double(info.rNum) / info.rDen : 0.0;
    const double avg = info.avgDen >= 1 ? double(info.avgNum) / info.avgDen : 0.0;
    const double streamUs = info.streamDuration.value_or(0) * 1e6;
    const double containerUs = info.formatDuration.value_or(0) * 1e6;
    if (streamUs > 0 || containerUs > 0) {
        // A missing duration counts as 0, so the longer of the stream's and the container's wins.
        EXPECT_NEAR(double(ctx->duration_us()), std::max(streamUs, containerUs), 2.0);
        // Without the elementary-stream mark the average rate wins.
        if (r > 0 && avg > 0) {
            EXPECT_NEAR(ctx->frame_rate(), avg, 1e-9);
        }
    } else {
        // Nothing to go by: the stream was counted at opening.
        const ProbeInfo frames = probe(path);
        // For example, 50 pictures at 25 fps make 2000000 microseconds.
        EXPECT_EQ(ctx->duration_us(), static_cast<int64_t>(double(frames.frames.size()) / c.fps * 1e6));
    }
    EXPECT_NEAR(double(ctx->duration_us()) / 1e6, c.seconds, 0.1);
}

INSTANTIATE_TEST_SUITE_P(FFmpegRoute, MediaMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MediaCase>& i) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so `vp9_opus.webm` becomes `vp9_opus_webm`.
                             std::string n = i.param.file;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// The planar outputs, against FFmpeg's own conversion to the same format.
struct PlanarCase {
    const char* file;
    uint8_t code;
    const char* ffmpegFormat;
};

void PrintTo(const PlanarCase& c, std::ostream* os) { *os << c.file << " as " << int(c.code); }

class PlanarOutput : public ::testing::TestWithParam<PlanarCase> {};

TEST_P(PlanarOutput, PlanesMatchFfmpeg)
{
    const PlanarCase& c = GetParam();
    const std::string path = mediaPath(c.file);
    DecoderConfig config;
    config.outputPixelFormat = c.code;
    auto ctx = FFmpegContext::open(path, config);
    const std::vector<uint8_t> raw = rawVideo(path, c.ffmpegFormat);
    const uint8_t* ref = raw.data();
    size_t count = 0;
    while (auto f = ctx->decode_next_frame()) {
        SCOPED_TRACE("frame " + std::to_string(count));
        ++count;
        EXPECT_EQ(f->pixelFormat, c.code > 1 ? 2 : c.code); // every code above 1 reads as YUV420P
        const size_t chromaRows = (f->height + 1) / 2;
        // The luma plane plus either one chroma plane at full stride (NV12) or two at half stride.
        const size_t expectedSize = size_t(f->stride) * f->height
            + (c.code == 1 ? size_t(f->stride) * chromaRows : 2 * size_t(f->stride / 2) * chromaRows);
        EXPECT_EQ(f->data.size(), expectedSize);
        EXPECT_LE(compareFrame(*f, ref, raw.data() + raw.size()), 0);
    }
    // Without this, a decoder that returned nothing would skip every check in the loop.
    EXPECT_GT(count, 0u);
    EXPECT_EQ(ref, raw.data() + raw.size());
}

// No name generator here: file names repeat across rows, so the default numbering keeps the test
// names unique.
INSTANTIATE_TEST_SUITE_P(Formats, PlanarOutput,
                         ::testing::Values(PlanarCase{"odd_321x241.mkv", 2, "yuv420p"},
                                           PlanarCase{"odd_321x241.mkv", 1, "nv12"},
                                           PlanarCase{"h264_vorbis.mkv", 2, "yuv420p"},
                                           PlanarCase{"h264_vorbis.mkv", 7, "yuv420p"},
                                           PlanarCase{"mpeg2_mp2.ts", 1, "nv12"},
                                           PlanarCase{"size_change.ts", 2, "yuv420p"}));

} // namespace
} // namespace qvr_ffmpeg_core::testing
