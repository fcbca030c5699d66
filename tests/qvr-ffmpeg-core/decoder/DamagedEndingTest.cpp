// Every decode of the native core ends, whatever the file. Damaged files are
// cut after each of their packets in turn, so that some cut ends on every
// kind of damage the file holds, and each cut is decoded to its end, sound
// and pictures, by the decoding context the C interface hands them out
// from. A decode that does not end fails the run (a watchdog) instead of
// holding it up.

#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace qvr_ffmpeg_core::testing {
namespace {

namespace fs = std::filesystem;
using decoder::DecoderConfig;
using decoder::FFmpegContext;

// Generous: a cut decodes in milliseconds, a loop that never ends never does.
constexpr int kCutBoundMs = 60000;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// A file's packets as stored, and copies of it holding only the first n of
// them, as `ffmpeg -i file -c copy -frames N` writes a cut.
class PacketCutter {
public:
    explicit PacketCutter(const std::string& path)
    {
        dir_ = fs::temp_directory_path() / ("qvr-cut-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        if (avformat_open_input(&input_, path.c_str(), nullptr, nullptr) < 0
            || avformat_find_stream_info(input_, nullptr) < 0)
            throw std::runtime_error("cannot open " + path);
        for (;;) {
            Packet p(av_packet_alloc());
            if (av_read_frame(input_, p.get()) < 0)
                break;
            packets_.push_back(std::move(p));
        }
    }
    ~PacketCutter()
    {
        avformat_close_input(&input_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    size_t packets() const { return packets_.size(); }
    // Packets of the given kind among the first n.
    size_t packetsOf(size_t n, AVMediaType kind) const
    {
        size_t count = 0;
        for (size_t i = 0; i < n; ++i)
            count += input_->streams[packets_[i]->stream_index]->codecpar->codec_type == kind;
        return count;
    }
    // A Matroska file of the first n packets.
    std::string cutAfter(size_t n) const
    {
        const std::string path = (dir_ / "cut.mkv").string();
        AVFormatContext* out = nullptr;
        if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0)
            throw std::runtime_error("no Matroska muxer");
        std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(out, [](AVFormatContext* c) {
            avio_closep(&c->pb);
            avformat_free_context(c);
        });
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            AVStream* st = avformat_new_stream(out, nullptr);
            if (!st || avcodec_parameters_copy(st->codecpar, input_->streams[i]->codecpar) < 0)
                throw std::runtime_error("cannot copy a stream");
            st->codecpar->codec_tag = 0;
            st->time_base = input_->streams[i]->time_base;
        }
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
            throw std::runtime_error("cannot write " + path);
        for (size_t i = 0; i < n; ++i) {
            Packet p(av_packet_clone(packets_[i].get()));
            av_packet_rescale_ts(p.get(), input_->streams[p->stream_index]->time_base,
                                 out->streams[p->stream_index]->time_base);
            p->pos = -1;
            if (av_interleaved_write_frame(out, p.get()) < 0)
                throw std::runtime_error("cannot write a packet");
        }
        if (av_write_trailer(out) < 0)
            throw std::runtime_error("cannot finish " + path);
        return path;
    }

private:
    fs::path dir_;
    AVFormatContext* input_ = nullptr;
    std::vector<Packet> packets_;
};

struct Decoded {
    bool opened = false;
    bool soundEnded = false;     // a call answered "no more"
    bool picturesEnded = false;
    std::vector<std::string> soundErrors;
    std::vector<std::string> pictureErrors;
    uint64_t soundFrames = 0;    // at the output rate
    size_t pictures = 0;
};

// Pulls the sound to its end, then the pictures, as the player's waveform
// and playback do. Each call must answer; an error is recorded and the next
// call goes on (the context stays usable), up to a bound on calls that only
// a decode that never ends would reach.
Decoded decodeToTheEnd(const std::string& path, size_t packets)
{
    Decoded result;
    std::unique_ptr<FFmpegContext> ctx;
    try {
        // Three frame threads, as the player's decoder has on most machines
        // (and any machine alike): a damaged picture's failure comes with a
        // later call, at the end from the drain; a thread per core for each
        // of the many cuts would cost more than the decoding.
        DecoderConfig config;
        config.threadCount = 3;
        ctx = FFmpegContext::open(path, config);
    } catch (const std::exception&) {
        return result;
    }
    result.opened = true;
    const size_t callBound = 4 * packets + 64;
    for (size_t calls = 0; calls < callBound && !result.soundEnded; ++calls) {
        try {
            const auto block = ctx->decode_next_audio_frame();
            if (!block) {
                result.soundEnded = true;
                break;
            }
            result.soundFrames += block->sampleCount;
        } catch (const std::exception& e) {
            result.soundErrors.emplace_back(e.what());
        }
    }
    for (size_t calls = 0; calls < callBound && !result.picturesEnded; ++calls) {
        try {
            if (!ctx->decode_next_frame()) {
                result.picturesEnded = true;
                break;
            }
            ++result.pictures;
        } catch (const std::exception& e) {
            result.pictureErrors.emplace_back(e.what());
        }
    }
    return result;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const auto& t : texts)
        all += (all.empty() ? "" : "; ") + t;
    return all;
}

// Each cut ends where its data ends: both decodes answer "no more" without
// an error (a damaged packet at the very end is left out as any other is),
// and the sound handed out, silence for lost sound included, is no longer
// than the sound the cut holds.
TEST(DamagedEnding, EveryCutOfADamagedFileDecodesToItsEnd)
{
    // dmg_sound_noise_part: sound only, packets refused when sent and others
    // failing only when their sound is asked for; dmg_av_noise: pictures and
    // sound both damaged.
    const char* files[] = {"dmg_sound_noise_part.mkv", "dmg_av_noise.mkv"};
    // The decoders' complaints about every damaged packet of every cut.
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_FATAL);
    struct RestoreLog {
        int level;
        ~RestoreLog() { av_log_set_level(level); }
    } restoreLog {logLevel};
    testsupport::Watchdog watchdog(kCutBoundMs);
    for (const char* file : files) {
        SCOPED_TRACE(file);
        PacketCutter cutter(mediaPath(file));
        ASSERT_GT(cutter.packets(), 40u);
        for (size_t n = 1; n <= cutter.packets(); ++n) {
            SCOPED_TRACE("cut after packet " + std::to_string(n));
            const std::string path = cutter.cutAfter(n);
            watchdog.arm(std::string(file) + " cut after packet " + std::to_string(n));
            const Decoded d = decodeToTheEnd(path, n);
            watchdog.disarm();
            ASSERT_TRUE(d.opened);
            EXPECT_TRUE(d.soundEnded);
            EXPECT_TRUE(d.picturesEnded);
            EXPECT_TRUE(d.soundErrors.empty()) << joined(d.soundErrors);
            EXPECT_TRUE(d.pictureErrors.empty()) << joined(d.pictureErrors);
            // AAC blocks of 1024 samples at 48 kHz, as the files are made.
            const size_t soundPackets = cutter.packetsOf(n, AVMEDIA_TYPE_AUDIO);
            EXPECT_LE(d.soundFrames, soundPackets * 1024);
            EXPECT_LE(d.pictures, cutter.packetsOf(n, AVMEDIA_TYPE_VIDEO));
            if (HasFailure())
                return; // one cut tells; the rest would repeat it
        }
    }
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
