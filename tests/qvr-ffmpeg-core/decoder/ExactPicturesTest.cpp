// Exact pictures where the landed core lost them: H.264 copied into MPEG-TS,
// long GOPs, the look-ahead picture of a precise seek, row padding, audio
// start times, the decoder's thread count, stepping back and forth
// through a long GOP without decoding it again for every step, and steps far
// from their key frame that decode only what the kept pictures need.
#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/DecodedPictures.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

namespace qvr_ffmpeg_core::testing {
namespace {

using decoder::DecoderConfig;
using decoder::FFmpegContext;

struct DecoderHandle {
    explicit DecoderHandle(const std::string& path) : d(qvr_decoder_create(path.c_str(), nullptr)) {}
    ~DecoderHandle() { qvr_decoder_destroy(d); }
    QvrDecoder* d;
};

struct FrameHandle {
    FrameHandle() = default;
    FrameHandle(const FrameHandle&) = delete;
    ~FrameHandle() { qvr_frame_release(f); }
    QvrFrameData data() const
    {
        QvrFrameData out{};
        qvr_frame_get_data(f, &out);
        return out;
    }
    int64_t pts() const { return f ? data().pts_us : INT64_MIN; }
    QvrFrame* f = nullptr;
};

// The rewind after preparation's key-frame scan must land on the first
// packet: H.264 copied into MPEG-TS has a start time and key frames only at
// the GOP starts.
TEST(MpegTs, CopiedH264PlaysEveryPictureAfterPreparation)
{
    const std::string path = mediaPath("h264_copy.ts");
    const ProbeInfo info = probe(path);
    const size_t expected = info.frames.size();
    ASSERT_GT(expected, 50u);
    DecoderHandle h(path);
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_start(h.d), QvrResult::Success);
    FrameHandle first;
    ASSERT_EQ(qvr_decoder_get_next_frame(h.d, &first.f), QvrResult::Success);
    ASSERT_NE(first.f, nullptr);
    EXPECT_NEAR(static_cast<double>(first.data().pts_us), (info.frames[0].time - info.startTime) * 1e6, 2.0);
    size_t count = 1;
    for (;;) {
        FrameHandle f;
        ASSERT_EQ(qvr_decoder_get_next_frame(h.d, &f.f), QvrResult::Success);
        if (!f.f)
            break;
        ++count;
    }
    EXPECT_EQ(count, expected);
}

// Bytes between the end of a picture row and the stride are zero, so two
// decodes of one picture are byte for byte the same.
struct PaddingCase {
    const char* file;
    uint8_t format;
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.file << " format " << int(c.format); }

class RowPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(RowPadding, IsZero)
{
    DecoderConfig config;
    config.outputPixelFormat = GetParam().format;
    auto ctx = FFmpegContext::open(mediaPath(GetParam().file), config);
    int pictures = 0;
    while (auto f = ctx->decode_next_frame()) {
        ++pictures;
        const size_t S = f->stride, w = f->width, h = f->height, ch = (h + 1) / 2, cw = (w + 1) / 2;
        const uint8_t* p = f->data.data();
        auto checkRows = [&](const uint8_t* plane, size_t stride, size_t rowBytes, size_t rows) {
            ASSERT_LE(rowBytes, stride);
            for (size_t y = 0; y < rows; ++y)
                for (size_t x = rowBytes; x < stride; ++x)
                    ASSERT_EQ(plane[y * stride + x], 0) << "row " << y << " byte " << x << " picture " << pictures;
        };
        switch (GetParam().format) {
        case decoder::kPixelBGRA:
            ASSERT_EQ(f->data.size(), S * h);
            checkRows(p, S, 4 * w, h);
            break;
        case decoder::kPixelNV12:
            ASSERT_GE(f->data.size(), S * h + S * ch);
            checkRows(p, S, w, h);
            checkRows(p + S * h, S, 2 * cw, ch);
            break;
        default:
            ASSERT_GE(f->data.size(), S * h + 2 * (S / 2) * ch);
            checkRows(p, S, w, h);
            checkRows(p + S * h, S / 2, cw, ch);
            checkRows(p + S * h + (S / 2) * ch, S / 2, cw, ch);
            break;
        }
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(pictures, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, RowPadding,
                         ::testing::Values(PaddingCase{"odd_321x241.mkv", decoder::kPixelBGRA},
                                           PaddingCase{"odd_321x241.mkv", decoder::kPixelNV12},
                                           PaddingCase{"odd_321x241.mkv", decoder::kPixelYUV420P},
                                           PaddingCase{"h264_vorbis.mkv", decoder::kPixelNV12}),
                         [](const ::testing::TestParamInfo<PaddingCase>& i) {
                             return std::string(i.param.file[0] == 'o' ? "odd" : "h264") + "_"
                                 + std::to_string(i.param.format);
                         });

// A precise seek that had to decode the next picture to see where its own
// picture ends hands that next picture out next, to sequential decoding and
// to a frame request.
class LookAhead : public ::testing::TestWithParam<const char*> {};

TEST_P(LookAhead, PictureAfterAPreciseSeekIsTheNextOne)
{
    const std::string path = mediaPath(GetParam());
    const Reference ref = sequential(path);
    ASSERT_GT(ref.pts.size(), 10u);
    DecoderHandle h(path);
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_start(h.d), QvrResult::Success);
    for (size_t k = 0; k + 1 < ref.pts.size(); k += 2) {
        const int64_t t = ref.pts[k] + (ref.pts[k + 1] - ref.pts[k]) / 2;
        {
            FrameHandle at, next;
            ASSERT_EQ(qvr_decoder_seek_precise(h.d, t, &at.f), QvrResult::Success);
            ASSERT_EQ(at.pts(), ref.pts[k]) << "target " << t;
            ASSERT_EQ(qvr_decoder_get_next_frame(h.d, &next.f), QvrResult::Success);
            ASSERT_EQ(next.pts(), ref.pts[k + 1]) << "after target " << t;
            EXPECT_EQ(hashBytes(next.data().data, next.data().data_size), ref.hash[k + 1]);
        }
        {
            FrameHandle at, next;
            ASSERT_EQ(qvr_decoder_clear_cache(h.d), QvrResult::Success);
            ASSERT_EQ(qvr_decoder_seek_precise(h.d, t, &at.f), QvrResult::Success);
            ASSERT_EQ(qvr_decoder_get_frame_at(h.d, ref.pts[k + 1], 1000, &next.f), QvrResult::Success);
            ASSERT_EQ(next.pts(), ref.pts[k + 1]) << "after target " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LookAhead, ::testing::Values("vfr.mkv", "h264_vorbis.mkv"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param).substr(0, std::string(i.param).find('.'));
                         });

// Hundreds of pictures behind the only key frame: requests are answered by
// the picture they ask for, however far it is from the key frame.
TEST(LongGop, RequestsFarFromTheKeyFrameFindTheirPicture)
{
    const std::string path = mediaPath("long_gop.mkv");
    const Reference ref = sequential(path);
    ASSERT_EQ(ref.pts.size(), 400u);
    for (size_t k : {150u, 350u, 399u}) {
        DecoderHandle h(path);
        ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
        FrameHandle at;
        ASSERT_EQ(qvr_decoder_get_frame_at(h.d, ref.pts[k], 2000, &at.f), QvrResult::Success);
        ASSERT_EQ(at.pts(), ref.pts[k]);
        EXPECT_EQ(hashBytes(at.data().data, at.data().data_size), ref.hash[k]);
        FrameHandle precise;
        ASSERT_EQ(qvr_decoder_seek_precise(h.d, ref.pts[k - 5] + 1, &precise.f), QvrResult::Success);
        ASSERT_EQ(precise.pts(), ref.pts[k - 5]);
        EXPECT_EQ(hashBytes(precise.data().data, precise.data().data_size), ref.hash[k - 5]);
    }
}

// Stepping one picture at a time through a long GOP, backwards and then
// forwards, by precise seeks and by frame requests: every picture is the
// right one, and after the first step back no step decodes the GOP again.
TEST(Steps, BackAndForthThroughALongGopDecodeEachPictureOnce)
{
    const std::string path = mediaPath("long_gop.mkv");
    const Reference ref = sequential(path);
    ASSERT_EQ(ref.pts.size(), 400u);
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    ASSERT_EQ(ctx->build_keyframe_index(), 1u);
    const int64_t frame = ref.pts[1] - ref.pts[0];

    auto first = ctx->seek_precise(ref.pts[380] + 1);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->ptsUs, ref.pts[380]);
    const uint64_t decodedBefore = ctx->video_frame_counter();
    for (size_t k = 379; k >= 360; --k) {
        auto f = ctx->seek_precise(ref.pts[k]);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
        ASSERT_EQ(hashBytes(f->data.data(), f->data.size()), ref.hash[k]);
    }
    for (size_t k = 361; k <= 385; ++k) {
        auto f = ctx->frame_at(ref.pts[k] + frame / 4, frame / 2);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
        ASSERT_EQ(hashBytes(f->data.data(), f->data.size()), ref.hash[k]);
    }
    // Only the pictures after the first seek's look-ahead were decoded.
    EXPECT_LE(ctx->video_frame_counter() - decodedBefore, 5u);

    // Far back, then every picture down to the key frame.
    for (size_t k = 200; k-- > 0;) {
        auto f = k % 2 ? ctx->seek_precise(ref.pts[k] + frame / 2) : ctx->frame_at(ref.pts[k], frame / 2);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
        ASSERT_EQ(hashBytes(f->data.data(), f->data.size()), ref.hash[k]) << k;
    }
}

// The kept pictures are bounded by bytes, whatever the picture size: with
// room for 20 pictures, steps back still find every picture, decoding again
// from the key frame when they run past the kept ones.
TEST(Steps, KeptPicturesStayWithinTheirBudget)
{
    const std::string path = mediaPath("long_gop.mkv");
    const Reference ref = sequential(path);
    ASSERT_EQ(ref.pts.size(), 400u);
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    ctx->build_keyframe_index();
    ASSERT_TRUE(ctx->seek_precise(ref.pts[10]));
    ASSERT_GT(ctx->kept_pictures(), 0u);
    const size_t onePicture = ctx->kept_picture_bytes() / ctx->kept_pictures();
    const size_t budget = 20 * onePicture;
    ctx->set_picture_budget(budget);
    ASSERT_TRUE(ctx->seek_precise(ref.pts[390]));
    for (size_t k = 389; k >= 300; --k) {
        auto f = ctx->frame_at(ref.pts[k], 1000);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
        ASSERT_EQ(hashBytes(f->data.data(), f->data.size()), ref.hash[k]);
        EXPECT_LE(ctx->kept_picture_bytes(), budget + onePicture);
        EXPECT_LE(ctx->kept_pictures(), 21u);
    }
}

// Reading on keeps a quarter of the budget behind the picture handed out,
// not the whole of it: the steps back right after a pause still find their
// pictures kept, though playback decodes some pictures ahead of the one on
// screen (up to six, and the decoder's own delay), while frame requests
// have the whole budget again.
TEST(Steps, SequentialReadKeepsAShareOfTheBudget)
{
    const std::string path = mediaPath("long_gop.mkv");
    const Reference ref = sequential(path);
    ASSERT_EQ(ref.pts.size(), 400u);
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    ASSERT_TRUE(ctx->decode_next_frame());
    ASSERT_EQ(ctx->kept_pictures(), 1u);
    const size_t onePicture = ctx->kept_picture_bytes();
    ctx->set_picture_budget(80 * onePicture);
    for (size_t k = 1; k < 200; ++k) {
        auto f = ctx->decode_next_frame();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
        EXPECT_LE(ctx->kept_pictures(), 21u) << k;
    }
    // Read up to 199; on screen, eight pictures earlier: eight steps back
    // from there.
    const uint64_t decodedBefore = ctx->video_frame_counter();
    for (size_t k = 198; k >= 183; --k) {
        auto f = ctx->frame_at(ref.pts[k], 1000);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
        EXPECT_EQ(hashBytes(f->data.data(), f->data.size()), ref.hash[k]);
    }
    EXPECT_EQ(ctx->video_frame_counter(), decodedBefore);
    // Further back the pictures are decoded again from the key frame, and
    // the steps' pictures are kept up to the whole budget.
    ASSERT_TRUE(ctx->frame_at(ref.pts[150], 1000));
    for (size_t k = 149; k >= 100; --k) {
        auto f = ctx->frame_at(ref.pts[k], 1000);
        ASSERT_TRUE(f);
        ASSERT_EQ(f->ptsUs, ref.pts[k]);
    }
    EXPECT_GT(ctx->kept_pictures(), 60u);
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

bool hugePagesAvailable()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// A step into a cold GOP keeps dozens of pictures while it decodes on to its
// target. Pictures of 2 MB and more are not zero-filled and faulted in 4 KB
// at a time, as FFmpeg's own pool makes them (on a virtual machine that cost
// as much as the decoding): with huge pages about they come in 2 MB at a
// time. The picture found is the right one, its planes where the decoder
// wrote them (the clip draws its frame number as bars in grey).
TEST(Steps, ColdStepBringsLargePicturesInByHugePages)
{
    DecoderConfig config;
    config.outputPixelFormat = decoder::kPixelYUV420P;
    auto ctx = FFmpegContext::open(mediaPath("sc_uhd_numbered_gop250_b.mp4"), config);
    ctx->build_keyframe_index();
    ASSERT_TRUE(ctx->seek_precise(0)); // the opening picture, as a player shows it
    const int target = 39;
    const long before = minorFaults();
    auto f = ctx->frame_at(target * int64_t{40000}, 20000);
    const long faults = minorFaults() - before;
    ASSERT_TRUE(f);
    ASSERT_EQ(f->width, 3840u);
    ASSERT_EQ(f->height, 2160u);
    const uint8_t* luma = f->data.data();
    const size_t row = f->height / 3;
    int number = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (luma[row * f->stride + 240 * bit + 120] > 128)
            number |= 1 << bit;
    EXPECT_EQ(number, target);
    const uint8_t* chroma = luma + size_t{f->stride} * f->height;
    for (size_t plane = 0; plane < 2; ++plane)
        EXPECT_NEAR(chroma[plane * (f->stride / 2) * (f->height / 2) + (f->height / 4) * (f->stride / 2) + 960], 128, 3);
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer faults in shadow memory for every mapping";
#endif
    if (!hugePagesAvailable())
        GTEST_SKIP() << "no transparent huge pages on this machine";
    const long keptPages = static_cast<long>(ctx->kept_picture_bytes() / 4096);
    ASSERT_GT(ctx->kept_pictures(), 10u);
    EXPECT_LT(faults, keptPages / 2) << ctx->kept_pictures() << " pictures kept";
}

// The first audio block of an MP3 or of MPEG-TS is not before the start.
TEST(AudioStart, FirstBlockIsNotBeforeZero)
{
    for (const char* file : {"tone.mp3", "h264_copy.ts", "mpeg2_mp2.ts", "flv1_mp3.flv"}) {
        auto ctx = FFmpegContext::open(mediaPath(file), DecoderConfig{});
        std::optional<decoder::DecodedAudioFrame> block;
        while ((block = ctx->decode_next_audio_frame()) && block->sampleCount == 0) {
        }
        ASSERT_TRUE(block) << file;
        EXPECT_GE(block->ptsUs, 0) << file;
        EXPECT_LT(block->ptsUs, 100000) << file;
    }
}

// A thread count of 0 lets libavcodec choose; any other is used as given.
TEST(Threads, ZeroMeansAutomatic)
{
    DecoderConfig config;
    auto automatic = FFmpegContext::open(mediaPath("h264_vorbis.mkv"), config);
    if (av_cpu_count() > 1) {
        EXPECT_GT(automatic->video_decoder()->thread_count, 1);
    }
    config.threadCount = 3;
    auto three = FFmpegContext::open(mediaPath("h264_vorbis.mkv"), config);
    EXPECT_EQ(three->video_decoder()->thread_count, 3);
}

size_t hashOf(const decoder::DecodedFrame& f)
{
    return hashBytes(f.data.data(), f.data.size());
}

// Bytes of one kept picture of the file, as the decoder gives it.
size_t pictureBytes(const std::string& path, const Reference& ref)
{
    auto ctx = FFmpegContext::open(path, DecoderConfig{});
    ctx->build_keyframe_index();
    if (!ctx->seek_precise(ref.pts[0]) || ctx->kept_pictures() == 0)
        return 0;
    return ctx->kept_picture_bytes() / ctx->kept_pictures();
}

// A file's pictures, the bytes of one kept picture and the frame period at
// picture `at` (which has at least `after` pictures after it).
struct Clip {
    std::string path;
    Reference ref;
    size_t onePicture = 0;
    int64_t frame = 0;
};

void loadClip(const char* file, size_t at, size_t after, Clip& clip)
{
    clip.path = mediaPath(file);
    clip.ref = sequential(clip.path);
    ASSERT_GT(clip.ref.pts.size(), at + after);
    clip.onePicture = pictureBytes(clip.path, clip.ref);
    ASSERT_GT(clip.onePicture, 0u);
    clip.frame = clip.ref.pts[at + 1] - clip.ref.pts[at];
}

struct FarCase {
    const char* file;
    size_t keyframe; // the key frame before the target
    size_t target;
    bool fromOpening; // decoding on from the opening picture, not positioned
};

void PrintTo(const FarCase& c, std::ostream* os)
{
    *os << c.file << " picture " << c.target << (c.fromOpening ? " after the opening picture" : " cold");
}

class FarTarget : public ::testing::TestWithParam<FarCase> {};

// With room for ten pictures, a step far into a GOP of H.264 with B-frames
// decodes well under one picture per frame of the way; the picture, the
// eight before it (walked back without decoding) and the ones after it are
// those of the full decode.
TEST_P(FarTarget, DecodesWhatTheKeptPicturesNeedAndFindsEveryPicture)
{
    const FarCase c = GetParam();
    Clip clip;
    ASSERT_NO_FATAL_FAILURE(loadClip(c.file, c.target, 3, clip));
    const Reference& ref = clip.ref;
    const int64_t frame = clip.frame;

    auto ctx = FFmpegContext::open(clip.path, DecoderConfig{});
    ASSERT_GT(ctx->build_keyframe_index(), 0u);
    ctx->set_picture_budget(10 * clip.onePicture);
    if (c.fromOpening) {
        ASSERT_TRUE(ctx->seek_precise(ref.pts[c.keyframe]));
    }
    const uint64_t before = ctx->pictures_received();
    auto f = ctx->frame_at(ref.pts[c.target], frame / 2);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->ptsUs, ref.pts[c.target]);
    EXPECT_EQ(hashOf(*f), ref.hash[c.target]);
    const uint64_t way = c.target - c.keyframe + 1;
    EXPECT_LT(ctx->pictures_received() - before, way * 3 / 4) << "of " << way << " pictures from the key frame";

    const uint64_t decoded = ctx->pictures_received();
    for (size_t k = c.target - 1; k >= c.target - 8; --k) {
        auto back = ctx->frame_at(ref.pts[k], frame / 2);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->ptsUs, ref.pts[k]);
        ASSERT_EQ(hashOf(*back), ref.hash[k]) << k;
    }
    EXPECT_EQ(ctx->pictures_received(), decoded) << "steps back decoded again";
    for (size_t k = c.target - 8; k <= c.target + 2; ++k) {
        auto on = ctx->seek_precise(ref.pts[k] + frame / 4);
        ASSERT_TRUE(on);
        ASSERT_EQ(on->ptsUs, ref.pts[k]);
        ASSERT_EQ(hashOf(*on), ref.hash[k]) << k;
    }
    // The sequential read goes on after the last picture handed out.
    auto next = ctx->decode_next_frame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->ptsUs, ref.pts[c.target + 3]);
    EXPECT_EQ(hashOf(*next), ref.hash[c.target + 3]);
}

INSTANTIATE_TEST_SUITE_P(Files, FarTarget,
                         ::testing::Values(FarCase{"sc_numbered_gop250_b.mp4", 0, 200, false},
                                           FarCase{"sc_numbered_gop250_b.mp4", 0, 246, true},
                                           FarCase{"se_numbered_30.mkv", 0, 110, false},
                                           FarCase{"se_numbered_30.mkv", 0, 90, true},
                                           FarCase{"h264_copy.ts", 0, 70, false}),
                         [](const ::testing::TestParamInfo<FarCase>& i) {
                             std::string name = i.param.file;
                             name = name.substr(0, name.find('.')) + "_" + std::to_string(i.param.target);
                             return name + (i.param.fromOpening ? "_on" : "_cold");
                         });

// Past the last picture, the way never reaches the pictures to keep: the
// stream's last picture is found all the same, though it may be one of those
// a reference-only decode leaves out.
TEST(FarTargets, PastTheEndFindsTheLastPicture)
{
    for (const char* file : {"sc_numbered_gop250_b.mp4", "se_numbered_30.mkv"}) {
        const std::string path = mediaPath(file);
        const Reference ref = sequential(path);
        ASSERT_GT(ref.pts.size(), 40u);
        const size_t onePicture = pictureBytes(path, ref);
        auto ctx = FFmpegContext::open(path, DecoderConfig{});
        ctx->build_keyframe_index();
        ctx->set_picture_budget(4 * onePicture);
        auto last = ctx->seek_precise(ref.pts.back() + 5000000);
        ASSERT_TRUE(last) << file;
        EXPECT_EQ(last->ptsUs, ref.pts.back()) << file;
        EXPECT_EQ(hashOf(*last), ref.hash.back()) << file;
    }
}

// In a still stretch (no picture for 10 s, a screen recording's) the
// pictures kept on the way reach back less far than the picture that covers
// the target: that picture is found all the same, cold and after a seek to
// the first picture after the stretch.
TEST(FarTargets, InAStillStretchFindTheLastPictureBeforeIt)
{
    for (const char* file : {"pos_gap.mkv", "pos_gap.mp4"}) {
        const std::string path = mediaPath(file);
        const Reference ref = sequential(path);
        ASSERT_GT(ref.pts.size(), 60u);
        const size_t onePicture = pictureBytes(path, ref);
        for (const bool fromAfter : {false, true}) {
            for (const int64_t target : {3000000, 8000000, 11900000}) {
                SCOPED_TRACE(std::string(file) + " target " + std::to_string(target)
                             + (fromAfter ? " after the stretch" : " cold"));
                auto ctx = FFmpegContext::open(path, DecoderConfig{});
                ctx->build_keyframe_index();
                ctx->set_picture_budget(4 * onePicture);
                // The last picture at or before the target.
                const size_t want = static_cast<size_t>(
                    std::upper_bound(ref.pts.begin(), ref.pts.end(), target) - ref.pts.begin() - 1);
                if (fromAfter)
                    ASSERT_TRUE(ctx->seek_precise(ref.pts[want + 1]));
                auto f = ctx->seek_precise(target);
                ASSERT_TRUE(f);
                EXPECT_EQ(f->ptsUs, ref.pts[want]);
                EXPECT_EQ(hashOf(*f), ref.hash[want]);
            }
        }
    }
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
