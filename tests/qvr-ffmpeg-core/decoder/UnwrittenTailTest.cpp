// Files allocated ahead of their download: the data written so far, then
// gigabytes of zeros. Every read of the file (the passes over the whole file
// at preparation, playback's pictures and sound, seeks) ends after a bounded
// run of bytes read without a packet, as at the end of the file, and keeps
// what it found; a decoder given up while preparing ends at its next read.
#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/decoder/Decoder.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "qvr-ffmpeg-core/src/error/Error.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qvr_ffmpeg_core::testing {
namespace {

namespace fs = std::filesystem;
using decoder::Decoder;
using decoder::DecoderConfig;
using decoder::FFmpegContext;
using decoder::KeyframeEntry;
using error::Error;

constexpr int64_t kGiB = int64_t{1} << 30;

class UnwrittenTail : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "unwritten-tail-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A copy of `source` followed by `tail` bytes of zeros, sparse: the tail
    // takes no room on the disk.
    std::string withTail(const std::string& source, int64_t tail)
    {
        const fs::path path = dir_ / ("tailed-" + fs::path(source).filename().string());
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        const auto size = static_cast<int64_t>(fs::file_size(path));
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size + tail)), 0);
        return path.string();
    }

    fs::path dir_;
};

struct Prepared {
    std::vector<KeyframeEntry> index;
    bool truncated = false;
    int64_t bytesRead = 0; // by the file's I/O since opening
};

Prepared prepare(const std::string& path)
{
    Decoder d(path, DecoderConfig{});
    d.prepare();
    return d.with_context([](FFmpegContext* ctx) {
        Prepared p;
        if (ctx->keyframe_index())
            p.index = *ctx->keyframe_index();
        p.truncated = ctx->keyframe_index_truncated();
        p.bytesRead = ctx->input()->pb->bytes_read;
        return p;
    });
}

// Whichever container: preparation reads past the data only as far as the
// bound on a run without packets, and the index (and the duration counted by
// the elementary stream's scan) are those of the data alone. Matroska
// resyncs over the whole run and is cut by the bound; MPEG-TS gives up
// resyncing by itself, so its index stays whole.
TEST_F(UnwrittenTail, PreparationEndsAfterARunWithoutPacketsAndKeepsWhatItFound)
{
    struct Case {
        const char* name;
        std::string file;
        bool cutByBound; // the index build ends at the bound
    };
    const Case cases[] = {
        {"Matroska", mediaPath("e2e_numbered_16s.mkv"), true},
        {"MPEG-TS", mediaPath("e2e_numbered_16s.ts"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Prepared whole = prepare(c.file);
        ASSERT_FALSE(whole.index.empty());
        const auto dataBytes = static_cast<int64_t>(fs::file_size(c.file));

        const Prepared tailed = prepare(withTail(c.file, 2 * kGiB));
        ASSERT_EQ(tailed.index.size(), whole.index.size());
        for (size_t i = 0; i < whole.index.size(); ++i) {
            EXPECT_EQ(tailed.index[i].ptsUs, whole.index[i].ptsUs) << i;
            EXPECT_EQ(tailed.index[i].pos, whole.index[i].pos) << i;
        }
        // Seeks past the last entry of a cut index do not trust it to cover
        // them.
        EXPECT_EQ(tailed.truncated, c.cutByBound);
        // The index build reads at most the bound past the data, give or
        // take the demuxer's buffers and the opening's look at the end.
        EXPECT_LT(tailed.bytesRead, dataBytes + FFmpegContext::kScanGapBytes + (int64_t{32} << 20));
    }
}

// The bound is twice the largest picture the file could carry uncompressed,
// within its floor and ceiling; a picture of unknown size keeps the ceiling.
TEST(ReadGapBound, FollowsTheLargestPictureTheFileCouldCarry)
{
    struct Stream {
        AVMediaType type;
        int width;
        int height;
    };
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        int64_t bound;
    };
    const Case cases[] = {
        {"sound only", {{AVMEDIA_TYPE_AUDIO, 0, 0}}, FFmpegContext::kSmallestGapBytes},
        {"640x360 with sound", {{AVMEDIA_TYPE_VIDEO, 640, 360}, {AVMEDIA_TYPE_AUDIO, 0, 0}},
         FFmpegContext::kSmallestGapBytes},
        {"1080p", {{AVMEDIA_TYPE_VIDEO, 1920, 1080}}, FFmpegContext::kSmallestGapBytes},
        {"4K beside a small one", {{AVMEDIA_TYPE_VIDEO, 320, 240}, {AVMEDIA_TYPE_VIDEO, 3840, 2160}},
         int64_t{3840} * 2160 * 16},
        {"8K", {{AVMEDIA_TYPE_VIDEO, 7680, 4320}}, int64_t{7680} * 4320 * 16},
        {"beyond 8K", {{AVMEDIA_TYPE_VIDEO, 8192, 8192}}, FFmpegContext::kScanGapBytes},
        {"a picture of unknown size", {{AVMEDIA_TYPE_VIDEO, 640, 360}, {AVMEDIA_TYPE_VIDEO, 0, 0}},
         FFmpegContext::kScanGapBytes},
        {"the largest sides", {{AVMEDIA_TYPE_VIDEO, INT32_MAX, INT32_MAX}}, FFmpegContext::kScanGapBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVFormatContext* input = avformat_alloc_context();
        ASSERT_NE(input, nullptr);
        for (const auto& s : c.streams) {
            AVStream* stream = avformat_new_stream(input, nullptr);
            ASSERT_NE(stream, nullptr);
            stream->codecpar->codec_type = s.type;
            stream->codecpar->width = s.width;
            stream->codecpar->height = s.height;
        }
        EXPECT_EQ(FFmpegContext::read_gap_bound_for(input), c.bound);
        avformat_free_context(input);
    }
}

// A file of small pictures that runs into zeros ends its reads after the
// floor of the bound, not after the half gigabyte a huge picture may need.
TEST_F(UnwrittenTail, SmallPicturesEndTheRunAtTheFloor)
{
    const std::string source = mediaPath("e2e_numbered_16s.mkv");
    const auto dataBytes = static_cast<int64_t>(fs::file_size(source));
    const Prepared tailed = prepare(withTail(source, 2 * kGiB));
    EXPECT_TRUE(tailed.truncated);
    EXPECT_LT(tailed.bytesRead, dataBytes + FFmpegContext::kSmallestGapBytes + (int64_t{32} << 20));
}

// A pass ended by the bound is no failure of the file: the sound read on to
// the end afterwards (as the waveform does) ends at the end of the file, not
// on a "failed read" the cut pass left behind.
TEST_F(UnwrittenTail, ReadingOnAfterThePassEndsAtTheEndOfTheFile)
{
    const std::string path =
        withTail(mediaPath("e2e_numbered_16s.mkv"), FFmpegContext::kScanGapBytes + (int64_t{64} << 20));
    Decoder d(path, DecoderConfig{});
    d.prepare();
    d.with_context([](FFmpegContext* ctx) {
        ASSERT_TRUE(ctx->keyframe_index_truncated()) << "the index build was not cut by the bound";
        int frames = 0;
        try {
            while (ctx->decode_next_audio_frame())
                ++frames;
        } catch (const Error& e) {
            ADD_FAILURE() << "after " << frames << " sound frames: " << e.debug();
        }
        EXPECT_GT(frames, 0);
    });
}

// The reading position of the open file at `path`, from the kernel: -1
// while it is not open.
int64_t readingPosition(const std::string& path)
{
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) != path)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        int64_t value = 0;
        while (info >> key >> value)
            if (key == "pos:")
                return value;
    }
    return -1;
}

// Given up while its index is being built over the tail, the preparation
// ends at the next read with an error and the decoder stays unprepared,
// instead of running on to the end of the run.
TEST_F(UnwrittenTail, GivenUpWhileIndexingThePreparationEnds)
{
    const std::string source = mediaPath("e2e_numbered_16s.mkv");
    const auto dataBytes = static_cast<int64_t>(fs::file_size(source));
    const std::string path = withTail(source, 64 * kGiB);
    Decoder d(path, DecoderConfig{});
    std::atomic<bool> done{false};
    auto preparing = std::async(std::launch::async, [&] {
        struct Done {
            std::atomic<bool>& done;
            ~Done() { done = true; }
        } mark{done};
        d.prepare();
    });
    // Wait until the reads are in the zeros: the index is being built.
    int64_t at = -1;
    while (!done && (at = readingPosition(path)) <= dataBytes)
        std::this_thread::yield();
    ASSERT_FALSE(done) << "the preparation ended before reading past the data";
    d.interrupt();
    try {
        preparing.get();
        ADD_FAILURE() << "a given-up preparation succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::InvalidFormat) << e.debug();
    }
    EXPECT_FALSE(d.is_prepared());
    // Once given up, a preparation fails at once.
    EXPECT_THROW(d.prepare(), Error);
    EXPECT_FALSE(d.is_prepared());
}

// A stop raised before a pass over the whole file ends it at its first read,
// keeping the (empty) index; an opening asked to stop fails at once.
TEST_F(UnwrittenTail, PassesStopWhenAskedKeepingWhatTheyFound)
{
    const std::string mkv = mediaPath("e2e_numbered_16s.mkv");
    auto ctx = FFmpegContext::open(withTail(mkv, 64 * kGiB), DecoderConfig{});
    std::atomic<bool> stop{true};
    ctx->set_interrupt(&stop);
    EXPECT_THROW(ctx->build_keyframe_index(), Error);
    ASSERT_TRUE(ctx->keyframe_index());
    EXPECT_TRUE(ctx->keyframe_index()->empty());

    EXPECT_THROW(FFmpegContext::open(mkv, DecoderConfig{}, &stop), Error);
}

// Lowers the bound on bytes read without a packet for the contexts opened
// while it lives, so that a test's tail of zeros need not be gigabytes.
struct LoweredReadGap {
    explicit LoweredReadGap(int64_t bytes) { FFmpegContext::set_default_read_gap_bound(bytes); }
    ~LoweredReadGap() { FFmpegContext::set_default_read_gap_bound(FFmpegContext::kScanGapBytes); }
    LoweredReadGap(const LoweredReadGap&) = delete;
    LoweredReadGap& operator=(const LoweredReadGap&) = delete;
};

// Every picture, or every sound block, a context reads from where it is on.
int64_t countPictures(FFmpegContext& c)
{
    int64_t n = 0;
    while (c.decode_next_frame())
        ++n;
    return n;
}

int64_t countSoundBlocks(FFmpegContext& c)
{
    int64_t n = 0;
    while (c.decode_next_audio_frame())
        ++n;
    return n;
}

// Playback's reads, a seek and a frame request that run into the zeros end
// after the bound, with what the data alone gives, as at the end of the file;
// and after going back to the start they reach that end again.
TEST_F(UnwrittenTail, EveryReadEndsAfterARunWithoutPacketsAsAtTheEnd)
{
    constexpr int64_t kBound = int64_t{4} << 20;
    constexpr int64_t kTail = int64_t{256} << 20;
    constexpr int64_t kPastEndUs = 60000000;
    struct Case {
        const char* name;
        // What the read gives: a count of pictures or blocks, or a time.
        std::function<int64_t(FFmpegContext&)> read;
    };
    const Case cases[] = {
        {"pictures", countPictures},
        {"sound", countSoundBlocks},
        {"pictures read on without being shown",
         [](FFmpegContext& c) {
             int64_t n = 0;
             while (c.skip_next_frame())
                 ++n;
             return n;
         }},
        {"precise seek past the end",
         [](FFmpegContext& c) {
             const auto f = c.seek_precise(kPastEndUs);
             return f ? f->ptsUs : int64_t{-1};
         }},
        {"frame request past the end",
         [](FFmpegContext& c) {
             const auto f = c.frame_at(kPastEndUs, 40000);
             return f ? f->ptsUs : int64_t{-1};
         }},
        {"jump to a key frame past the end",
         [](FFmpegContext& c) {
             const auto t = c.skip_to_keyframe(kPastEndUs);
             return t ? *t : int64_t{-1};
         }},
    };
    const std::string source = mediaPath("e2e_numbered_16s.mkv");
    const auto dataBytes = static_cast<int64_t>(fs::file_size(source));
    const std::string tailed = withTail(source, kTail);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t expected = 0;
        {
            auto whole = FFmpegContext::open(source, DecoderConfig{});
            expected = c.read(*whole);
        }
        auto ctx = FFmpegContext::open(tailed, DecoderConfig{});
        ctx->set_read_gap_bound(kBound);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "first pass" : "after going back to the start");
            const int64_t before = ctx->input()->pb->bytes_read;
            try {
                EXPECT_EQ(c.read(*ctx), expected);
            } catch (const Error& e) {
                ADD_FAILURE() << e.debug();
            }
            // The data, the run up to the bound, and the demuxer's buffers.
            EXPECT_LT(ctx->input()->pb->bytes_read - before, dataBytes + kBound + (int64_t{2} << 20));
            ctx->seek(0);
        }
    }
}

// Someone waiting to move the position need not wait for the whole run to
// the bound: while asked, a read that has gone a long way without a packet
// ends there, as at the end of the file, with everything the data holds.
TEST_F(UnwrittenTail, ALongRunWithoutPacketsEndsEarlyWhenAsked)
{
    struct Case {
        const char* name;
        std::function<int64_t(FFmpegContext&)> read;
    };
    const Case cases[] = {
        {"pictures", countPictures},
        {"sound", countSoundBlocks},
    };
    const std::string source = mediaPath("e2e_numbered_16s.mkv");
    const auto dataBytes = static_cast<int64_t>(fs::file_size(source));
    const std::string tailed = withTail(source, int64_t{256} << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t expected = 0;
        {
            auto whole = FFmpegContext::open(source, DecoderConfig{});
            expected = c.read(*whole);
        }
        auto ctx = FFmpegContext::open(tailed, DecoderConfig{});
        ASSERT_GE(ctx->read_gap_bound(), 4 * FFmpegContext::kLongReadBytes);
        std::atomic<bool> asked{true};
        ctx->set_long_read_cut(&asked);
        const int64_t before = ctx->input()->pb->bytes_read;
        try {
            EXPECT_EQ(c.read(*ctx), expected);
        } catch (const Error& e) {
            ADD_FAILURE() << e.debug();
        }
        EXPECT_TRUE(ctx->read_gap_reached());
        EXPECT_LT(ctx->input()->pb->bytes_read - before,
                  dataBytes + FFmpegContext::kLongReadBytes + (int64_t{2} << 20));
    }
}

// A non-interleaved AVI keeps each stream's packets together, so its demuxer
// seeks back and forth between them: seeking over the other stream's data
// reads none of it. With a bound well below those jumps, the index is still
// that of the whole file.
TEST_F(UnwrittenTail, ADemuxerThatSeeksOverItsOtherStreamKeepsItsWholeIndex)
{
    const std::string video = (dir_ / "video.avi").string();
    const std::string sound = (dir_ / "sound.wav").string();
    const std::string apart = (dir_ / "apart.avi").string();
    // Noise keeps the pictures large: 4 s of them are some 4 MB.
    runTool({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "testsrc=size=320x240:rate=25,noise=alls=60:allf=t", "-t", "4", "-c:v", "mpeg4", "-q:v", "3", "-g", "25",
             video});
    runTool({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:a", "pcm_s16le", sound});
    // The sound is muxed as starting after the pictures end, so all of it is
    // written after them; the AVI keeps no start time, so both play from 0.
    runTool({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", video, "-itsoffset", "5", "-i",
             sound, "-map", "0:v", "-map", "1:a", "-c", "copy", apart});
    const auto videoBytes = static_cast<int64_t>(fs::file_size(video));
    constexpr int64_t kBound = int64_t{256} << 10;
    ASSERT_GT(videoBytes, 8 * kBound) << "the jumps between the streams are not far above the bound";

    const auto indexOf = [&](std::optional<int64_t> bound) {
        auto ctx = FFmpegContext::open(apart, DecoderConfig{});
        if (bound)
            ctx->set_read_gap_bound(*bound);
        ctx->build_keyframe_index();
        EXPECT_TRUE(ctx->keyframe_index());
        return std::make_pair(ctx->keyframe_index().value_or(std::vector<KeyframeEntry>{}),
                              ctx->keyframe_index_truncated());
    };
    const auto whole = indexOf(std::nullopt);
    ASSERT_GE(whole.first.size(), 4u);
    const auto bounded = indexOf(kBound);
    EXPECT_FALSE(bounded.second);
    ASSERT_EQ(bounded.first.size(), whole.first.size());
    for (size_t i = 0; i < whole.first.size(); ++i) {
        EXPECT_EQ(bounded.first[i].ptsUs, whole.first[i].ptsUs) << i;
        EXPECT_EQ(bounded.first[i].pos, whole.first[i].pos) << i;
    }
}

// A decoder given up while its sound or pictures are read: the reads end as
// at the end of the file, never as a failed read.
TEST_F(UnwrittenTail, ReadsOfAGivenUpDecoderEndAsAtTheEnd)
{
    struct Case {
        const char* name;
        std::function<void(FFmpegContext&)> read;
    };
    const Case cases[] = {
        {"sound", [](FFmpegContext& c) { while (c.decode_next_audio_frame()) {} }},
        {"pictures", [](FFmpegContext& c) { while (c.decode_next_frame()) {} }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d(mediaPath("e2e_numbered_16s.mkv"), DecoderConfig{});
        d.prepare();
        d.interrupt();
        d.with_context([&](FFmpegContext* ctx) {
            try {
                c.read(*ctx);
            } catch (const Error& e) {
                ADD_FAILURE() << e.debug();
            }
        });
    }
    // At the C interface: no sound block, and no error.
    QvrDecoder* d = qvr_decoder_create(mediaPath("e2e_numbered_16s.mkv").c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(qvr_decoder_prepare(d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_start(d), QvrResult::Success);
    qvr_decoder_interrupt(d);
    QvrAudioFrame* frame = nullptr;
    QvrResult r = QvrResult::Success;
    for (int i = 0; i < 10000 && r == QvrResult::Success; ++i) {
        r = qvr_decoder_get_next_audio_frame(d, &frame);
        if (r != QvrResult::Success || !frame)
            break;
        qvr_audio_frame_release(frame);
        frame = nullptr;
    }
    EXPECT_EQ(r, QvrResult::Success) << qvr_get_last_error();
    EXPECT_EQ(frame, nullptr);
    qvr_decoder_destroy(d);
}

// The C interface: giving up takes no lock and a null handle is ignored; a
// decoder given up before its preparation fails it with result 2.
TEST_F(UnwrittenTail, InterruptAtTheCInterface)
{
    qvr_decoder_interrupt(nullptr);
    qvr_decoder_cut_long_reads(nullptr, 1);
    QvrDecoder* d = qvr_decoder_create(mediaPath("h264_vorbis.mkv").c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    qvr_decoder_interrupt(d);
    EXPECT_EQ(qvr_decoder_prepare(d), QvrResult::InvalidFormat);
    QvrMediaInfo* info = nullptr;
    EXPECT_EQ(qvr_decoder_get_media_info(d, &info), QvrResult::NotPrepared);
    qvr_decoder_destroy(d);
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
