// The decoder object through the C interface: frame-accurate seeking, frame
// retrieval at a time, the keyframe index, audio priming, media information
// and prefetching.
#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

namespace qvr_ffmpeg_core::testing {
namespace {

struct Reference {
    std::vector<int64_t> pts;
    std::vector<size_t> hash;
    std::vector<bool> key;
    int64_t frameDuration = 0;
    // Just short of half a tick of the video stream's time base in Matroska
    // and WebM: the container rounded each picture's time to its tick, so a
    // picture timed up to this much after a time may start there.
    int64_t tickReachUs = 0;
};

size_t hashBytes(const uint8_t* p, size_t n)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(p), n));
}

// Every picture of the file, decoded front to back.
Reference sequential(const std::string& path)
{
    Reference r;
    auto ctx = decoder::FFmpegContext::open(path, decoder::DecoderConfig{});
    const AVRational tb = ctx->video_time_base();
    const bool matroska = path.size() > 4
        && (path.compare(path.size() - 4, 4, ".mkv") == 0 || path.compare(path.size() - 5, 5, ".webm") == 0);
    if (matroska && static_cast<int64_t>(tb.num) * 1000 <= tb.den)
        r.tickReachUs = static_cast<int64_t>(std::ceil(0.5e6 * tb.num / tb.den)) - 1;
    while (auto f = ctx->decode_next_frame()) {
        r.pts.push_back(f->ptsUs);
        r.hash.push_back(hashBytes(f->data.data(), f->data.size()));
        r.key.push_back(f->isKeyframe);
        r.frameDuration = f->durationUs;
    }
    return r;
}

// The index of the picture whose display interval covers t, each interval
// starting where the picture's time, rounded to the stream's tick, may have
// lain: up to half a tick before it.
size_t covering(const Reference& r, int64_t t)
{
    size_t i = 0;
    while (i + 1 < r.pts.size() && r.pts[i + 1] <= t + r.tickReachUs)
        ++i;
    return i;
}

struct DecoderHandle {
    explicit DecoderHandle(const std::string& path, const QvrDecoderConfig* config = nullptr)
        : d(qvr_decoder_create(path.c_str(), config))
    {
    }
    ~DecoderHandle() { qvr_decoder_destroy(d); }
    QvrDecoder* d;
};

struct FrameHandle {
    ~FrameHandle() { qvr_frame_release(f); }
    QvrFrameData data() const
    {
        QvrFrameData out{};
        qvr_frame_get_data(f, &out);
        return out;
    }
    QvrFrame* f = nullptr;
};

class SeekMatrix : public ::testing::TestWithParam<const char*> {};

TEST_P(SeekMatrix, PreciseSeeksAndFrameRequestsMatchSequentialDecoding)
{
    const std::string path = mediaPath(GetParam());
    const Reference ref = sequential(path);
    ASSERT_FALSE(ref.pts.empty());
    DecoderHandle h(path);
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);

    std::mt19937_64 rng(7);
    const int64_t end = ref.pts.back() + ref.frameDuration;
    std::uniform_int_distribution<int64_t> anyTime(0, end - 1);
    for (int i = 0; i < 50; ++i) {
        const int64_t t = anyTime(rng);
        FrameHandle fr;
        ASSERT_EQ(qvr_decoder_seek_precise(h.d, t, &fr.f), QvrResult::Success) << qvr_get_last_error();
        ASSERT_NE(fr.f, nullptr) << "target " << t;
        const QvrFrameData d = fr.data();
        const size_t want = covering(ref, t);
        EXPECT_EQ(d.pts_us, ref.pts[want]) << "target " << t;
        EXPECT_EQ(hashBytes(d.data, d.data_size), ref.hash[want]) << "target " << t;
        EXPECT_EQ(qvr_decoder_get_current_time(h.d), d.pts_us);
    }

    // The last microsecond of every picture short of the next one's reach
    // (where a duration rounded by the container could reach past the next
    // picture), a time less than half a tick before the next picture's
    // (which the container may have rounded up from there), and at and
    // inside each key picture (where a key frame's packet time and its
    // picture's time disagree, in elementary streams, a position chosen by
    // the packet starts after the target).
    for (size_t k = 1; k < ref.pts.size(); ++k) {
        std::vector<int64_t> targets{ref.pts[k] - ref.tickReachUs - 1};
        if (ref.tickReachUs > 0)
            targets.push_back(ref.pts[k] - ref.tickReachUs / 2);
        if (ref.key[k]) {
            targets.push_back(ref.pts[k]);
            targets.push_back(ref.pts[k] + ref.frameDuration / 2);
        }
        for (int64_t t : targets) {
            FrameHandle fr;
            ASSERT_EQ(qvr_decoder_seek_precise(h.d, t, &fr.f), QvrResult::Success) << qvr_get_last_error();
            ASSERT_NE(fr.f, nullptr) << "target " << t;
            const QvrFrameData d = fr.data();
            const size_t want = covering(ref, t);
            EXPECT_EQ(d.pts_us, ref.pts[want]) << "target " << t;
            EXPECT_EQ(hashBytes(d.data, d.data_size), ref.hash[want]) << "target " << t;
        }
    }

    // Requests for pictures in random order (so some go backwards), each a
    // little after the picture's start, within half a picture's tolerance.
    ASSERT_EQ(qvr_decoder_clear_cache(h.d), QvrResult::Success);
    std::uniform_int_distribution<size_t> anyFrame(0, ref.pts.size() - 1);
    const int64_t tolerance = ref.frameDuration / 2;
    for (int i = 0; i < 50; ++i) {
        const size_t k = anyFrame(rng);
        const int64_t t = ref.pts[k] + tolerance / 3;
        FrameHandle fr;
        ASSERT_EQ(qvr_decoder_get_frame_at(h.d, t, tolerance, &fr.f), QvrResult::Success) << qvr_get_last_error();
        ASSERT_NE(fr.f, nullptr) << "target " << t;
        const QvrFrameData d = fr.data();
        EXPECT_EQ(d.pts_us, ref.pts[k]) << "target " << t;
        EXPECT_EQ(hashBytes(d.data, d.data_size), ref.hash[k]) << "target " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(FFmpegRoute, SeekMatrix,
                         ::testing::Values("h264_vorbis.mkv", "vp9_opus.webm", "mpeg4_mp3.avi", "mpeg2_mp2.ts",
                                           "mpeg2_mp2.mpg", "flv1_mp3.flv", "mpeg2_pcm.mxf", "wmv2_wma.wmv",
                                           "mpeg2_es.m2v", "video_only.mkv", "rate_2997.mkv", "rate_5994.mpg",
                                           "odd_321x241.mkv", "size_change.ts", "h264_copy.ts", "vfr.mkv",
                                           "long_gop.mkv", "tc_120.mkv"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string n = i.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(KeyframeIndex, SeeksPastTheLastIndexedKeyFrame)
{
    const std::string path = mediaPath("many_keyframes.mkv");
    auto ctx = decoder::FFmpegContext::open(path, decoder::DecoderConfig{});
    EXPECT_EQ(ctx->build_keyframe_index(), 2000u);
    EXPECT_TRUE(ctx->keyframe_index_truncated());
    const auto& idx = *ctx->keyframe_index();
    EXPECT_TRUE(std::is_sorted(idx.begin(), idx.end(),
                               [](const auto& a, const auto& b) { return a.ptsUs < b.ptsUs; }));
    EXPECT_EQ(idx.back().ptsUs, 19990000);
    for (int64_t t : {21505000, 20000000, 19995000, 500000, 21990000, 12345678}) {
        auto f = ctx->seek_precise(t);
        ASSERT_TRUE(f) << t;
        EXPECT_EQ(f->ptsUs, t / 10000 * 10000) << t;
    }
}

// A Matroska file written through a pipe states no duration and has no index
// of its own: the file is read through for its length first, and then again
// for its key frames, which must find them all, as in the same streams
// written to a file.
TEST(KeyframeIndex, AMatroskaWithoutIndexOrDurationIsIndexedAsItsIndexedCopy)
{
    const auto keyframes = [](const char* name) {
        auto ctx = decoder::FFmpegContext::open(mediaPath(name), decoder::DecoderConfig{});
        ctx->build_keyframe_index();
        std::vector<int64_t> times;
        for (const auto& entry : *ctx->keyframe_index())
            times.push_back(entry.ptsUs);
        return times;
    };
    const auto indexed = keyframes("pos_piped_indexed.mkv");
    ASSERT_GE(indexed.size(), 2u);
    EXPECT_EQ(keyframes("pos_piped.mkv"), indexed);
}

TEST(Decoder, PrimingAfterASeekGivesAudioFromTheTarget)
{
    DecoderHandle h(mediaPath("h264_vorbis.mkv"));
    ASSERT_EQ(qvr_decoder_prime_audio_after_seek(h.d), 0u);
    EXPECT_STREQ(qvr_get_last_error(), "Decoder not prepared");
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_start(h.d), QvrResult::Success);
    FrameHandle fr;
    ASSERT_EQ(qvr_decoder_seek_precise(h.d, 1200000, &fr.f), QvrResult::Success);
    EXPECT_GT(qvr_decoder_prime_audio_after_seek(h.d), 0u);
    QvrAudioFrame* a = nullptr;
    QvrAudioFrameData ad{};
    do {
        qvr_audio_frame_release(a);
        ASSERT_EQ(qvr_decoder_get_next_audio_frame(h.d, &a), QvrResult::Success);
        ASSERT_NE(a, nullptr);
        qvr_audio_frame_get_data(a, &ad);
    } while (ad.sample_count == 0);
    EXPECT_NEAR(static_cast<double>(ad.pts_us), 1200000.0, 100000.0);
    qvr_audio_frame_release(a);

    DecoderHandle silent(mediaPath("video_only.mkv"));
    ASSERT_EQ(qvr_decoder_prepare(silent.d), QvrResult::Success);
    EXPECT_EQ(qvr_decoder_prime_audio_after_seek(silent.d), 0u);
}

TEST(Decoder, MediaInformationMatchesTheFile)
{
    DecoderHandle h(mediaPath("h264_vorbis.mkv"));
    QvrMediaInfo* mi = nullptr;
    EXPECT_EQ(qvr_decoder_get_media_info(h.d, &mi), QvrResult::NotPrepared);
    EXPECT_STREQ(qvr_get_last_error(), "Media info not available (decoder not prepared)");
    EXPECT_EQ(mi, nullptr);
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    EXPECT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_get_media_info(h.d, &mi), QvrResult::Success);
    qvr_decoder_destroy(h.d); // the object stands on its own
    h.d = nullptr;

    QvrMediaInfoDetails details{};
    qvr_media_info_get_details(mi, &details);
    EXPECT_STREQ(details.container_format, "matroska");
    EXPECT_NEAR(details.duration, 2.0, 0.05);
    EXPECT_EQ(details.video_track_count, 1);
    EXPECT_EQ(details.audio_track_count, 1);
    QvrVideoTrack v{};
    ASSERT_EQ(qvr_media_info_get_video_track(mi, 0, &v), QvrResult::Success);
    EXPECT_EQ(v.index, 0);
    EXPECT_STREQ(v.codec_name, "h264");
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_DOUBLE_EQ(v.frame_rate, 25.0);
    EXPECT_FALSE(v.is_hardware_decodable); // decoding runs on the CPU
    QvrAudioTrack a{};
    ASSERT_EQ(qvr_media_info_get_audio_track(mi, 0, &a), QvrResult::Success);
    EXPECT_EQ(a.index, 1);
    EXPECT_STREQ(a.codec_name, "vorbis");
    EXPECT_EQ(a.sample_rate, 48000);
    EXPECT_EQ(a.channels, 1);
    for (int32_t bad : {-1, 1}) {
        EXPECT_EQ(qvr_media_info_get_video_track(mi, bad, &v), QvrResult::Unknown);
        EXPECT_STREQ(qvr_get_last_error(), "Video track index out of bounds");
        EXPECT_EQ(qvr_media_info_get_audio_track(mi, bad, &a), QvrResult::Unknown);
        EXPECT_STREQ(qvr_get_last_error(), "Audio track index out of bounds");
    }
    EXPECT_EQ(qvr_media_info_get_video_track(mi, 0, nullptr), QvrResult::InvalidHandle);
    EXPECT_STREQ(qvr_get_last_error(), "Audio track index out of bounds");
    qvr_media_info_release(mi);
}

TEST(Decoder, FrameRequestsFillTheCacheAndCountMisses)
{
    DecoderHandle h(mediaPath("h264_vorbis.mkv"));
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    FrameHandle a, b, c;
    ASSERT_EQ(qvr_decoder_get_frame_at(h.d, 400000, 20000, &a.f), QvrResult::Success);
    ASSERT_NE(a.f, nullptr);
    QvrCacheStats s{};
    qvr_decoder_get_cache_stats(h.d, &s);
    EXPECT_GT(s.l1_entries, 0u);
    EXPECT_EQ(s.l1_hits, 0u);
    ASSERT_EQ(qvr_decoder_get_frame_at(h.d, 400000, 20000, &b.f), QvrResult::Success);
    qvr_decoder_get_cache_stats(h.d, &s);
    EXPECT_EQ(s.l1_hits, 1u);
    // Past the end: no picture, one miss.
    ASSERT_EQ(qvr_decoder_get_frame_at(h.d, 60000000, 20000, &c.f), QvrResult::Success);
    EXPECT_EQ(c.f, nullptr);
    qvr_decoder_get_cache_stats(h.d, &s);
    EXPECT_EQ(s.misses, 1u);
    ASSERT_EQ(qvr_decoder_clear_cache(h.d), QvrResult::Success);
    qvr_decoder_get_cache_stats(h.d, &s);
    EXPECT_EQ(s.l1_entries + s.l2_entries + s.l3_entries, 0u);
    EXPECT_EQ(s.memory_bytes, 0u);
    EXPECT_EQ(s.misses, 1u);
}

// A negative tolerance finds no picture within it, and the first picture
// after time + tolerance (here: the one starting exactly at the time) is the
// answer.
TEST(Decoder, FrameRequestWithNegativeToleranceReturnsThePictureAfterTheBound)
{
    const Reference ref = sequential(mediaPath("h264_vorbis.mkv"));
    ASSERT_GT(ref.pts.size(), 10u);
    const int64_t t = ref.pts[10];
    DecoderHandle h(mediaPath("h264_vorbis.mkv"));
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    FrameHandle f;
    ASSERT_EQ(qvr_decoder_get_frame_at(h.d, t, -1, &f.f), QvrResult::Success);
    ASSERT_NE(f.f, nullptr);
    EXPECT_EQ(f.data().pts_us, t);
}

std::set<std::string> threadNames()
{
    std::set<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(in, name);
            names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

template <class F>
bool eventually(F&& f)
{
    for (int i = 0; i < 500; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Prefetch, StartRestartStopAndDestroy)
{
    DecoderHandle h(mediaPath("h264_vorbis.mkv"));
    EXPECT_EQ(qvr_decoder_start_prefetch(h.d, 1, 1.0), QvrResult::NotPrepared);
    EXPECT_EQ(qvr_decoder_stop_prefetch(h.d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_start_prefetch(h.d, 1, 1.0), QvrResult::Success);
    // Worker threads carry short names within Linux's 15-character limit.
    EXPECT_TRUE(eventually([] { return threadNames().count("prefetch-wkr-0") && threadNames().count("prefetch-wkr-1"); }));
    QvrCacheStats s{};
    EXPECT_TRUE(eventually([&] {
        qvr_decoder_get_cache_stats(h.d, &s);
        return s.l3_entries >= 30;
    })) << s.l3_entries;
    EXPECT_EQ(s.l3_entries, 30u); // one cycle decodes at most 30 pictures

    // A frame request at a prefetched time is a third-tier hit.
    FrameHandle fr;
    ASSERT_EQ(qvr_decoder_get_frame_at(h.d, 400000, 20000, &fr.f), QvrResult::Success);
    qvr_decoder_get_cache_stats(h.d, &s);
    EXPECT_GE(s.l3_hits, 1u);

    // Restart backwards at a high velocity, then stop and start again.
    ASSERT_EQ(qvr_decoder_start_prefetch(h.d, -1, 4.0), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_stop_prefetch(h.d), QvrResult::Success);
    EXPECT_FALSE(threadNames().count("prefetch-wkr-0"));
    EXPECT_EQ(qvr_decoder_stop_prefetch(h.d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_start_prefetch(h.d, 0, 2.0), QvrResult::Success);
    // Destroying while the workers run stops and joins them.
    qvr_decoder_destroy(h.d);
    h.d = nullptr;
    EXPECT_FALSE(threadNames().count("prefetch-wkr-0"));
    EXPECT_FALSE(threadNames().count("prefetch-wkr-1"));
}

TEST(Prefetch, DisabledInTheConfigurationStartsNothing)
{
    QvrDecoderConfig config{true, {30, 100, 500, false}, 0, 0};
    DecoderHandle h(mediaPath("h264_vorbis.mkv"), &config);
    ASSERT_EQ(qvr_decoder_prepare(h.d), QvrResult::Success);
    EXPECT_EQ(qvr_decoder_start_prefetch(h.d, 1, 1.0), QvrResult::Success);
    EXPECT_FALSE(threadNames().count("prefetch-wkr-0"));
}

} // namespace

namespace {

// Media information of a prepared file, released at the end of the test.
struct PreparedInfo {
    explicit PreparedInfo(const std::string& name)
        : decoder(mediaPath(name))
    {
        EXPECT_EQ(qvr_decoder_prepare(decoder.d), QvrResult::Success);
        EXPECT_EQ(qvr_decoder_get_media_info(decoder.d, &info), QvrResult::Success);
        if (info)
            qvr_media_info_get_details(info, &details);
    }
    ~PreparedInfo() { qvr_media_info_release(info); }
    DecoderHandle decoder;
    QvrMediaInfo* info = nullptr;
    QvrMediaInfoDetails details{};
};

std::string textOrNone(const char* text) { return text ? text : "(none)"; }

} // namespace

TEST(Decoder, MediaInformationReportsTheTimecodeFoundAndWhere)
{
    struct Case {
        const char* file;
        const char* track;
        double trackRate;
        const char* videoStream;
        const char* container;
    };
    for (const Case& c : {Case{"tc_095950.mxf", "(none)", 0, "(none)", "09:59:50:00"},
                          Case{"tc_095950.mkv", "(none)", 0, "(none)", "09:59:50:00"},
                          Case{"tc_095950.mov", "09:59:50:00", 25, "09:59:50:00", "(none)"},
                          Case{"h264_aac_2997_df.mov", "00:10:00;00", 30000.0 / 1001.0, "00:10:00;00", "(none)"},
                          Case{"h264_vorbis.mkv", "(none)", 0, "(none)", "(none)"}}) {
        SCOPED_TRACE(c.file);
        PreparedInfo p(c.file);
        EXPECT_EQ(textOrNone(p.details.timecode_track_start), c.track);
        EXPECT_NEAR(p.details.timecode_track_rate, c.trackRate, 1e-9);
        EXPECT_EQ(textOrNone(p.details.video_stream_timecode), c.videoStream);
        EXPECT_EQ(textOrNone(p.details.container_timecode), c.container);
    }
}

TEST(Decoder, MediaInformationStatesDepthScanAndSampleSizeFromTheStream)
{
    struct Case {
        const char* file;
        int32_t videoBitDepth;  // -1: no video track
        int32_t fieldOrder;
        int32_t audioBitDepth;  // -1: no audio track
        const char* sampleFormat;
    };
    for (const Case& c : {Case{"hevc_main10.mkv", 10, 1, -1, ""},
                          Case{"dnxhr_hq.mkv", 8, 1, -1, ""},
                          Case{"interlaced_tff.mxf", 8, 2, -1, ""},
                          Case{"pcm_s24.mkv", -1, 0, 24, "s32"},
                          Case{"h264_vorbis.mkv", 8, 1, 0, "fltp"}}) {
        SCOPED_TRACE(c.file);
        PreparedInfo p(c.file);
        ASSERT_EQ(p.details.video_track_count, c.videoBitDepth < 0 ? 0 : 1);
        ASSERT_EQ(p.details.audio_track_count, c.audioBitDepth < 0 ? 0 : 1);
        if (c.videoBitDepth >= 0) {
            QvrVideoTrack v{};
            ASSERT_EQ(qvr_media_info_get_video_track(p.info, 0, &v), QvrResult::Success);
            EXPECT_EQ(v.bit_depth, c.videoBitDepth);
            EXPECT_EQ(v.field_order, c.fieldOrder);
            EXPECT_FALSE(v.is_hardware_decodable);
        }
        if (c.audioBitDepth >= 0) {
            QvrAudioTrack a{};
            ASSERT_EQ(qvr_media_info_get_audio_track(p.info, 0, &a), QvrResult::Success);
            EXPECT_EQ(a.bit_depth, c.audioBitDepth);
            EXPECT_EQ(textOrNone(a.sample_format), c.sampleFormat);
        }
    }
}

} // namespace qvr_ffmpeg_core::testing
