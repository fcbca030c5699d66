#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "qvr-ffmpeg-core/src/decoder/ColorFields.h"

#include "qvr-ffmpeg-core/src/SaturatingMath.h"
#include "qvr-ffmpeg-core/src/decoder/Packet.h"

#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/error/Error.h"
#include "qvr-ffmpeg-core/src/input/HeldInput.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qvr_ffmpeg_core::decoder {

using error::Error;
using error::ffmpegErrorText;

namespace {

// Consecutive packets the video decoder refuses before decoding is reported
// as failed (a single damaged packet is skipped).
constexpr int kMaxSendFailures = 16;
// How long a decoder that takes no packet and gives no picture is waited for.
constexpr auto kBusyWait = std::chrono::microseconds(500);
constexpr int kMaxBusyWaits = 10000;
// Packets a queue keeps for the other stream; the oldest go beyond this.
constexpr size_t kMaxQueuedPackets = 4096;
// Packets of other streams one call for a picture passes at most.
constexpr size_t kMaxPassedPackets = kMaxQueuedPackets * 4;


struct FrameUnref {
    AVFrame* f;
    ~FrameUnref() { av_frame_unref(f); }
};

std::string pixName(int fmt)
{
    const char* n = av_get_pix_fmt_name(static_cast<AVPixelFormat>(fmt));
    return n ? n : "none";
}

std::string sampleName(int fmt)
{
    const char* n = av_get_sample_fmt_name(static_cast<AVSampleFormat>(fmt));
    return n ? n : "none";
}

std::string layoutName(const AVChannelLayout& l)
{
    char buf[128] = {};
    if (av_channel_layout_describe(&l, buf, sizeof buf) < 0)
        return "unknown";
    return buf;
}

AVPixelFormat targetFormat(uint8_t code)
{
    switch (code) {
    case kPixelBGRA: return AV_PIX_FMT_BGRA;
    case kPixelNV12: return AV_PIX_FMT_NV12;
    default: return AV_PIX_FMT_YUV420P;
    }
}

int64_t fileSize(AVFormatContext* ic)
{
    if (!ic || !ic->pb)
        return 0;
    const int64_t s = avio_size(ic->pb);
    return s > 0 ? s : 0;
}

bool isKeyFrame(const AVFrame* f)
{
#ifdef AV_FRAME_FLAG_KEY
    return (f->flags & AV_FRAME_FLAG_KEY) != 0;
#else
    return f->key_frame != 0;
#endif
}

constexpr int64_t kHalfMax = INT64_MAX / 2;

// The video decoder's pictures. FFmpeg's own pool zero-fills each buffer it
// makes, and a new buffer faults its memory in 4 KB at a time. A step into a
// cold GOP keeps dozens of pictures while it decodes on to its target, so
// the decoder makes that many new buffers, and on a virtual machine zeroing
// and faulting them in cost about as much as the decoding. Large pictures
// take blocks huge pages can back instead, recycled with the output
// pictures' blocks: a new one is zero already (the kernel's), a recycled one
// holds a former picture.
constexpr size_t kOwnPictureBytes = size_t{2} << 20;
// As FFmpeg's pool: each plane 64-byte aligned (its widest SIMD) and padded.
constexpr size_t kPlaneAlign = 64;
constexpr size_t kPlanePadding = 16 + kPlaneAlign - 1;

void givePicture(void* opaque, uint8_t* data)
{
    buffers::give(data, reinterpret_cast<uintptr_t>(opaque));
}

int getPictureBuffer(AVCodecContext* s, AVFrame* f, int flags)
{
    const auto format = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    constexpr uint64_t kNotPlain = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM;
    if (s->codec_type != AVMEDIA_TYPE_VIDEO || !(s->codec->capabilities & AV_CODEC_CAP_DR1) || s->hw_frames_ctx
        || !desc || (desc->flags & kNotPlain) || f->width <= 0 || f->height <= 0)
        return avcodec_default_get_buffer2(s, f, flags);
    // The decoder's alignment of width, height and line sizes.
    int w = f->width;
    int h = f->height;
    int lineAlign[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(s, &w, &h, lineAlign);
    int linesize[4] = {};
    // Wider until every line size is aligned, as FFmpeg's pool does.
    for (;; w += w & ~(w - 1)) {
        if (av_image_fill_linesizes(linesize, format, w) < 0)
            return avcodec_default_get_buffer2(s, f, flags);
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (lineAlign[i] <= 0 || linesize[i] % lineAlign[i] == 0);
        if (aligned)
            break;
    }
    ptrdiff_t strides[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    size_t planeBytes[4] = {};
    if (av_image_fill_plane_sizes(planeBytes, format, h, strides) < 0)
        return avcodec_default_get_buffer2(s, f, flags);
    size_t offsets[4] = {};
    size_t total = 0;
    for (int i = 0; i < 4 && planeBytes[i] > 0; ++i) {
        offsets[i] = total;
        total += (planeBytes[i] + kPlanePadding) / kPlaneAlign * kPlaneAlign;
    }
    if (total < kOwnPictureBytes)
        return avcodec_default_get_buffer2(s, f, flags);
    uint8_t* block = buffers::take(total, false);
    if (!block)
        return AVERROR(ENOMEM);
    f->buf[0] = av_buffer_create(block, total, givePicture, reinterpret_cast<void*>(static_cast<uintptr_t>(total)), 0);
    if (!f->buf[0]) {
        buffers::give(block, total);
        return AVERROR(ENOMEM);
    }
    for (int i = 0; i < 4; ++i) {
        f->data[i] = planeBytes[i] > 0 ? block + offsets[i] : nullptr;
        f->linesize[i] = planeBytes[i] > 0 ? linesize[i] : 0;
    }
    f->extended_data = f->data;
    return 0;
}

} // namespace

int64_t pts_to_us(int64_t ts, AVRational tb)
{
    if (tb.den == 0)
        return ts;
    int64_t num = tb.num;
    int64_t den = tb.den;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    bool negate = num < 0;
    if (negate)
        num = -num;
    const int64_t r = av_rescale_rnd(ts, num * 1000000, den, AV_ROUND_ZERO);
    if (r == INT64_MIN && ts != 0) {
        // Out of range: saturate toward the sign of the true result.
        const bool negative = (ts < 0) != negate;
        return negative ? INT64_MIN : INT64_MAX;
    }
    if (negate)
        return r == INT64_MIN ? INT64_MAX : -r;
    return r;
}

int64_t mul_div_trunc(int64_t a, int64_t b, int64_t c)
{
    const int64_t r = av_rescale_rnd(a, b, c, AV_ROUND_ZERO);
    // av_rescale_rnd answers INT64_MIN when the result does not fit.
    return r == INT64_MIN ? INT64_MAX : r;
}

// ---------------------------------------------------------------------------
// Opening

std::shared_ptr<const HeldFile> HeldFile::duplicate(int descriptor)
{
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    return std::shared_ptr<const HeldFile>(new HeldFile(own));
}

HeldFile::HeldFile(int descriptor)
    : descriptor_(descriptor)
{
}

HeldFile::~HeldFile()
{
    ::close(descriptor_);
}

std::unique_ptr<FFmpegContext> FFmpegContext::open(const std::string& path, const DecoderConfig& config,
                                                   const std::atomic<bool>* interrupt)
{
    std::unique_ptr<FFmpegContext> ctx(new FFmpegContext);
    ctx->path_ = path;
    ctx->interrupt_ = interrupt;
    ctx->readGapBound_ = default_read_gap_bound();

    // Only regular local files: no devices, pipes or network protocols.
    struct stat st {};
    if ((config.heldFile ? ::fstat(config.heldFile->descriptor(), &st) : ::stat(path.c_str(), &st)) != 0)
        throw Error::fileNotFound(path);
    if (!S_ISREG(st.st_mode))
        throw Error::invalidFormat("Not a regular file");

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // The "file:" prefix keeps a colon in a local name from reading as a protocol.
    const std::string url = "file:" + path;
    // Every read of the file asks ioInterrupt first: an opening or a pass
    // over the whole file is given up at its next read, and so is any read
    // of a context given up for good.
    ctx->input_ = avformat_alloc_context();
    if (!ctx->input_) {
        av_dict_free(&opts);
        throw Error::memory();
    }
    // Reading the stream information decodes pictures: a stop must not
    // wait for it. FFmpeg copies the callback into the file's I/O context,
    // so it reads the flag through the context, which drops it once open.
    ctx->openInterrupt_ = interrupt;
    ctx->input_->interrupt_callback.callback = &FFmpegContext::ioInterrupt;
    ctx->input_->interrupt_callback.opaque = ctx.get();
    // A held file keeps the name and is read through its descriptor.
    int r = input::openInput(&ctx->input_, url.c_str(), config.heldFile ? config.heldFile->descriptor() : -1, &opts);
    av_dict_free(&opts);
    auto openFailure = [&](int code) -> Error {
        const std::string text = ffmpegErrorText(code);
        if (text.find("No such file") != std::string::npos)
            return Error::fileNotFound(path);
        return Error::invalidFormat(text);
    };
    if (r < 0) {
        ctx->input_ = nullptr; // freed by the opening
        throw openFailure(r);
    }
    r = avformat_find_stream_info(ctx->input_, nullptr);
    if (r < 0)
        throw openFailure(r); // the destructor closes the input
    // Past the opening, reads are not cut short (unless the context is
    // given up for good): a read interrupted in the middle of decoding would
    // look like the end of the file. Decoding checks the flag between
    // pictures instead, and the passes over the whole file watch it
    // themselves.
    ctx->openInterrupt_ = nullptr;
    // The opening itself (headers, attachments) ran under the general bound.
    ctx->readGapBound_ = std::min(ctx->readGapBound_, read_gap_bound_for(ctx->input_));
    ctx->rearmReadGap();
    QVR_LOG(FFmpeg, debug, "Opened file: \"{}\"", path);

    AVFormatContext* ic = ctx->input_;
    int v = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0)
        ctx->videoStream_ = ic->streams[v]->index;
    int a = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a >= 0)
        ctx->audioStream_ = ic->streams[a]->index;

    ctx->preferHardware_ = config.preferHardwareDecoding;
    ctx->outputPixelFormat_ = config.outputPixelFormat > 1 ? uint8_t{kPixelYUV420P} : config.outputPixelFormat;
    // Times handed out start at the media's zero, whatever the container's clock.
    ctx->startUs_ = (ic->start_time != AV_NOPTS_VALUE) ? ic->start_time : 0;
    // FFmpeg rounds the start time to microseconds while timestamps here are
    // truncated: take the start from the stream that sets it, converted as
    // its timestamps are, so that its first picture or block is at 0, not -1.
    if (ic->start_time != AV_NOPTS_VALUE) {
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVStream* st = ic->streams[i];
            if (st->start_time == AV_NOPTS_VALUE || st->time_base.den <= 0 || st->time_base.num <= 0)
                continue;
            if (av_rescale_q(st->start_time, st->time_base, av_make_q(1, AV_TIME_BASE)) == ic->start_time) {
                ctx->startUs_ = pts_to_us(st->start_time, st->time_base);
                break;
            }
        }
    }
    if (ic->iformat && ic->iformat->name) {
        const std::string name = ic->iformat->name;
        ctx->byteSeekReliable_ = name == "mpegts" || name == "mpeg" || name == "flv";
        ctx->roundedToTicks_ = name.rfind("matroska", 0) == 0;
    }
    ctx->openedSize_ = ic->pb ? avio_size(ic->pb) : -1;

    ctx->frame_ = av_frame_alloc();
    ctx->picture_ = av_frame_alloc();
    if (!ctx->frame_ || !ctx->picture_)
        throw Error::memory();

    if (ctx->videoStream_)
        ctx->openVideo(config);
    if (ctx->audioStream_)
        ctx->openAudio();
    return ctx;
}

FFmpegContext::~FFmpegContext()
{
    clearQueues();
    avcodec_free_context(&videoDec_);
    avcodec_free_context(&audioDec_);
    sws_freeContext(sws_);
    swr_free(&swr_);
    av_frame_free(&frame_);
    av_frame_free(&picture_);
    resetRun();
    input::closeInput(&input_);
}

void FFmpegContext::openVideo(const DecoderConfig& config)
{
    AVStream* st = input_->streams[*videoStream_];
    videoTb_ = st->time_base;
    computeDuration();
    computeFrameRate();

    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        throw Error::codecNotSupported(std::string("No decoder for codec: ") + avcodec_get_name(st->codecpar->codec_id));
    QVR_LOG(FFmpeg, info, "Using decoder: {} ({})", codec->name, codec->long_name ? codec->long_name : "");
    videoDec_ = avcodec_alloc_context3(codec);
    if (!videoDec_)
        throw Error::memory();
    int r = avcodec_parameters_to_context(videoDec_, st->codecpar);
    if (r < 0)
        throw Error::decodeFailed("Failed to set codec parameters: " + ffmpegErrorText(r));
    videoDec_->pkt_timebase = st->time_base;
    videoDec_->get_buffer2 = getPictureBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    // Before FFmpeg 6 frame threading asks to be told the callback may run
    // on its threads (it may: the recycled blocks are under a lock).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    videoDec_->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
    // As the ffmpeg tool decodes: frame and slice threading, and as many
    // threads as FFmpeg picks for the machine unless configured. An
    // intra-frame codec that splits its pictures into slices (ProRes,
    // DNxHD/HR) shares each picture among the threads instead: with frame
    // threads a step or a seek would wait for as many pictures as there are
    // threads, decoded beside its own, while its picture needs only itself.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(st->codecpar->codec_id);
    const bool standAlone = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
    videoDec_->thread_type = standAlone && (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) != 0
        ? FF_THREAD_SLICE
        : FF_THREAD_FRAME | FF_THREAD_SLICE;
    // 0 asks libavcodec to pick the count for the machine (its own default is
    // a single thread).
    videoDec_->thread_count = static_cast<int>(std::min<uint32_t>(config.threadCount, INT_MAX));
    if (codec->type != AVMEDIA_TYPE_VIDEO)
        throw Error::decodeFailed("Failed to open video decoder: not a video decoder");
    r = avcodec_open2(videoDec_, codec, nullptr);
    if (r < 0)
        throw Error::decodeFailed("Failed to open video decoder: " + ffmpegErrorText(r));

    width_ = static_cast<uint32_t>(std::max(0, videoDec_->width));
    height_ = static_cast<uint32_t>(std::max(0, videoDec_->height));
    if (width_ == 0 || height_ == 0) {
        QVR_LOG(FFmpeg, info, "Decoder returned {}x{}, trying codec params: {}x{}", width_, height_,
                st->codecpar->width, st->codecpar->height);
        if (st->codecpar->width > 0 && st->codecpar->height > 0) {
            width_ = static_cast<uint32_t>(st->codecpar->width);
            height_ = static_cast<uint32_t>(st->codecpar->height);
        }
    }

    if (durationUs_ == kScanMark)
        scanElementaryStream();

    QVR_LOG(FFmpeg, info, "Video: {}x{} @ {} fps, duration: {}s", width_, height_, frameRate_,
            static_cast<double>(durationUs_) / 1e6);

    const AVPixelFormat target = targetFormat(outputPixelFormat_);
    if (videoDec_->pix_fmt != target && videoDec_->pix_fmt != AV_PIX_FMT_NONE && width_ > 0 && height_ > 0) {
        sws_ = sws_getContext(static_cast<int>(width_), static_cast<int>(height_), videoDec_->pix_fmt,
                              static_cast<int>(width_), static_cast<int>(height_), target, SWS_BILINEAR,
                              nullptr, nullptr, nullptr);
        if (!sws_)
            throw Error::decodeFailed("Failed to create scaler: " + ffmpegErrorText(AVERROR(EINVAL)));
        QVR_LOG(FFmpeg, debug, "Scaler initialized: {} -> {}", pixName(videoDec_->pix_fmt), pixName(target));
    }
}

void FFmpegContext::computeDuration()
{
    AVStream* st = input_->streams[*videoStream_];
    const int64_t rawStream = st->duration;
    const int64_t rawContainer = input_->duration;
    const int64_t streamUs = (rawStream > 0 && rawStream < kHalfMax) ? pts_to_us(rawStream, videoTb_) : 0;
    const int64_t containerUs = (rawContainer > 0 && rawContainer < kHalfMax) ? rawContainer : 0;
    QVR_LOG(FFmpeg, debug, "Raw durations - stream: {}, container: {}, AV_NOPTS_VALUE: {}", rawStream,
            rawContainer, static_cast<int64_t>(AV_NOPTS_VALUE));
    QVR_LOG(FFmpeg, debug, "Calculated durations - stream: {} us, container: {} us", streamUs, containerUs);

    if (streamUs > 0 || containerUs > 0) {
        const bool fromStream = streamUs >= containerUs;
        durationUs_ = fromStream ? streamUs : containerUs;
        QVR_LOG(FFmpeg, debug, "Duration from {}: {} us ({}s)", fromStream ? "stream" : "container", durationUs_,
                static_cast<double>(durationUs_) / 1e6);
        return;
    }
    const int64_t bitRate = input_->bit_rate;
    const int64_t size = fileSize(input_);
    const int64_t nbFrames = st->nb_frames;
    QVR_LOG(FFmpeg, debug, "Duration fallback: bit_rate={}, file_size={}, nb_frames={}", bitRate, size, nbFrames);
    if (bitRate >= 1 && size >= 1) {
        durationUs_ = mul_div_trunc(size, 8000000, bitRate);
        QVR_LOG(FFmpeg, info, "Duration estimated from file size ({} bytes) and bitrate ({} bps): {} us", size,
                bitRate, durationUs_);
    } else if (nbFrames >= 1 && nbFrames <= 99999999) {
        durationUs_ = -nbFrames;
        QVR_LOG(FFmpeg, debug, "Stream has {} frames, will calculate duration after frame rate", nbFrames);
    } else {
        durationUs_ = kScanMark;
        QVR_LOG(FFmpeg, info, "Elementary stream detected, will scan for duration after decoder init");
    }
}

void FFmpegContext::computeFrameRate()
{
    AVStream* st = input_->streams[*videoStream_];
    const AVRational rr = st->r_frame_rate;
    const AVRational ar = st->avg_frame_rate;
    const double r = rr.den >= 1 ? static_cast<double>(rr.num) / rr.den : 0.0;
    const double avg = ar.den >= 1 ? static_cast<double>(ar.num) / ar.den : 0.0;
    QVR_LOG(FFmpeg, debug, "Frame rates - r_frame_rate: {}/{} = {} fps, avg_frame_rate: {}/{} = {} fps", rr.num,
            rr.den, r, ar.num, ar.den, avg);
    AVRational chosen{24, 1};
    const char* source = "default";
    if (r > 0 && avg > 0) {
        if (std::abs(r / avg - 2.0) < 0.1) {
            QVR_LOG(FFmpeg, debug, "r_frame_rate appears to be field rate (2x avg), using avg_frame_rate");
            chosen = ar;
            source = "avg_frame_rate";
        } else if (durationUs_ == kScanMark) {
            chosen = rr;
            source = "r_frame_rate";
        } else {
            chosen = ar;
            source = "avg_frame_rate";
        }
    } else if (r > 0) {
        chosen = rr;
        source = "r_frame_rate";
    } else if (avg > 0) {
        chosen = ar;
        source = "avg_frame_rate";
    } else {
        QVR_LOG(FFmpeg, warn, "No valid frame rate found, using default 24.0 fps");
    }
    frameRate_ = static_cast<double>(chosen.num) / chosen.den;
    QVR_LOG(FFmpeg, info, "Frame rate from {}: {}/{} = {} fps", source, chosen.num, chosen.den, frameRate_);

    if (durationUs_ < 0 && durationUs_ != kScanMark) {
        const int64_t frames = -durationUs_;
        const double us = static_cast<double>(frames) / frameRate_ * 1000000.0;
        durationUs_ = us < 9.2e18 ? static_cast<int64_t>(us) : INT64_MAX;
        QVR_LOG(FFmpeg, info, "Duration calculated from {} frames at {} fps: {} us ({}s)", frames, frameRate_,
                durationUs_, static_cast<double>(durationUs_) / 1e6);
    }
}

namespace {
std::atomic<int64_t> defaultReadGapBound{FFmpegContext::kScanGapBytes};
} // namespace

void FFmpegContext::set_default_read_gap_bound(int64_t bytes)
{
    defaultReadGapBound.store(bytes > 0 ? bytes : kScanGapBytes);
}

int64_t FFmpegContext::default_read_gap_bound() { return defaultReadGapBound.load(); }

int64_t FFmpegContext::read_gap_bound_for(const AVFormatContext* input)
{
    if (input == nullptr)
        return kScanGapBytes;
    int64_t largest = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par == nullptr || par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (par->width <= 0 || par->height <= 0)
            return kScanGapBytes;
        // Both sides are below 2^31, so their product fits; times 16 it may not.
        const int64_t pixels = int64_t{par->width} * int64_t{par->height};
        if (pixels > kScanGapBytes / 16)
            return kScanGapBytes;
        largest = std::max(largest, pixels * 16);
    }
    return std::clamp(largest, kSmallestGapBytes, kScanGapBytes);
}

int FFmpegContext::ioInterrupt(void* opaque)
{
    FFmpegContext* c = static_cast<FFmpegContext*>(opaque);
    if (c->openInterrupt_ && c->openInterrupt_->load(std::memory_order_acquire))
        return 1;
    if (c->scan_.active && c->interrupted()) {
        c->scan_.stopped = true;
        return 1;
    }
    if (c->cutsReads_ && c->interrupted())
        return 1;
    // Once reached, for good until the position moves: a parser flushing
    // what it holds hands out one more packet, which must not start the run
    // again.
    if (c->readCut_)
        return 1;
    // A demuxer resyncing over a run of bytes that holds no packet (a
    // zero-filled tail) reads it all within one packet read.
    const AVIOContext* pb = c->input_ ? c->input_->pb : nullptr;
    const int64_t run = pb ? pb->bytes_read - c->readMark_ : 0;
    const bool cutLong = c->longReadCut_ && c->longReadCut_->load(std::memory_order_acquire);
    if (run > c->readGapBound_ || (cutLong && run > kLongReadBytes)) {
        c->readCut_ = true;
        return 1;
    }
    return 0;
}

void FFmpegContext::rearmReadGap()
{
    const AVIOContext* pb = input_ ? input_->pb : nullptr;
    readMark_ = pb ? pb->bytes_read : 0;
    readMarkPos_ = pb ? avio_tell(input_->pb) : 0;
    readCut_ = false;
}

void FFmpegContext::beginScan()
{
    scan_ = Scan{};
    scan_.active = true;
    rearmReadGap();
}

bool FFmpegContext::scanNext(AVPacket* pkt)
{
    return !interrupted() && !readCut_ && readPacket(pkt);
}

void FFmpegContext::endScan()
{
    scan_.active = false;
    // The read the pass cut short left its exit code on the file's I/O, where
    // it would stay: the next end of the file would then read as a failed
    // read. Reading on after the pass is not a failure.
    if (input_ && input_->pb && input_->pb->error == AVERROR_EXIT)
        input_->pb->error = 0;
}

void FFmpegContext::scanElementaryStream()
{
    QVR_LOG(FFmpeg, info, "Scanning elementary stream for duration (counting all frames)...");
    const auto started = std::chrono::steady_clock::now();
    PacketPtr pkt = newPacket();
    int64_t count = 0;
    int64_t maxTs = INT64_MIN;
    ScanPass pass(*this);
    // Reads that keep failing keep what was counted; so does a run of bytes
    // without a packet (see kScanGapBytes). A stop ends the opening.
    while (scanNext(pkt.get())) {
        if (pkt->stream_index == *videoStream_) {
            ++count;
            if (pkt->pts != AV_NOPTS_VALUE && pkt->pts > maxTs)
                maxTs = pkt->pts;
            if (pkt->dts != AV_NOPTS_VALUE && pkt->dts > maxTs)
                maxTs = pkt->dts;
        }
        av_packet_unref(pkt.get());
    }
    endScan();
    if (scan_.stopped || interrupted())
        throw Error::invalidFormat(ffmpegErrorText(AVERROR_EXIT));
    if (readCut_)
        QVR_LOG(FFmpeg, warn, "No packet in the {} bytes read after position {}, scan ends there", readGapBound_,
                readMarkPos_);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    QVR_LOG(FFmpeg, info, "Scanned {} frames in {}s, max PTS: {}", count, elapsed, maxTs == INT64_MIN ? 0 : maxTs);
    if (count > 0) {
        const double us = static_cast<double>(count) / frameRate_ * 1000000.0;
        durationUs_ = us < 9.2e18 ? static_cast<int64_t>(us) : INT64_MAX;
        QVR_LOG(FFmpeg, info, "Duration from frame count: {} frames / {} fps = {} us ({}s)", count, frameRate_,
                durationUs_, static_cast<double>(durationUs_) / 1e6);
    } else if (maxTs < 1) {
        const int64_t size = fileSize(input_);
        if (size > 0) {
            durationUs_ = mul_div_trunc(size, 8000000, 6000000);
            QVR_LOG(FFmpeg, info, "Duration estimated from file size: {}s", static_cast<double>(durationUs_) / 1e6);
        } else {
            durationUs_ = 600000000;
            QVR_LOG(FFmpeg, warn, "Using default duration of 10 minutes for unknown elementary stream");
        }
    } else {
        durationUs_ = satAdd(pts_to_us(maxTs, videoTb_), static_cast<int64_t>(1000000.0 / frameRate_));
        QVR_LOG(FFmpeg, info, "Duration from max PTS: {} us ({}s)", durationUs_, static_cast<double>(durationUs_) / 1e6);
    }
    QVR_LOG(FFmpeg, debug, "Seeking back to beginning after duration scan...");
    rearmReadGap();
    readMoved();
    leftOutUpTo_ = INT64_MIN;
    // A container with timestamps of its own whose demuxer keeps a reading
    // state (Matroska written through a pipe: no duration, no index) is
    // moved back by its time: a byte seek moves only the file position, and
    // the demuxer, still at its end, would read nothing more (no keyframe
    // index, every seek decoding from wherever the demuxer lands).
    const bool ownTimestamps = input_->iformat && !(input_->iformat->flags & AVFMT_NOTIMESTAMPS);
    int r = -1;
    if (ownTimestamps && !byteSeekReliable_)
        r = avformat_seek_file(input_, -1, INT64_MIN, startUs_, startUs_, 0);
    if (r < 0)
        r = avformat_seek_file(input_, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE);
    if (r < 0) {
        QVR_LOG(FFmpeg, warn, "avformat_seek_file to beginning failed ({}), trying av_seek_frame", r);
        av_seek_frame(input_, -1, 0, AVSEEK_FLAG_BYTE);
    }
    avcodec_flush_buffers(videoDec_);
    QVR_LOG(FFmpeg, debug, "Seek back completed, decoder flushed");
}

void FFmpegContext::openAudio()
{
    AVStream* st = input_->streams[*audioStream_];
    audioTb_ = st->time_base;
    // Where the sound ends by the stream's own length (else the file's).
    const int64_t streamUs = st->duration > 0 && st->duration < kHalfMax ? pts_to_us(st->duration, audioTb_) : 0;
    const int64_t fileUs = input_->duration > 0 && input_->duration < kHalfMax ? input_->duration : 0;
    const int64_t lengthUs = streamUs > 0 ? streamUs : fileUs;
    if (lengthUs > 0) {
        const int64_t startUs = st->start_time != AV_NOPTS_VALUE && st->start_time > -kHalfMax && st->start_time < kHalfMax
            ? relative(pts_to_us(st->start_time, audioTb_))
            : 0;
        soundEndUs_ = satAdd(std::max<int64_t>(startUs, 0), lengthUs);
    }
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        throw Error::codecNotSupported(std::string("No decoder for audio codec: ") + avcodec_get_name(st->codecpar->codec_id));
    QVR_LOG(FFmpeg, info, "Using audio decoder: {} ({})", codec->name, codec->long_name ? codec->long_name : "");
    audioDec_ = avcodec_alloc_context3(codec);
    if (!audioDec_)
        throw Error::memory();
    int r = avcodec_parameters_to_context(audioDec_, st->codecpar);
    if (r < 0)
        throw Error::decodeFailed("Failed to set audio codec parameters: " + ffmpegErrorText(r));
    audioDec_->pkt_timebase = st->time_base;
    if (codec->type != AVMEDIA_TYPE_AUDIO)
        throw Error::decodeFailed("Failed to open audio decoder: not an audio decoder");
    r = avcodec_open2(audioDec_, codec, nullptr);
    if (r < 0)
        throw Error::decodeFailed("Failed to open audio decoder: " + ffmpegErrorText(r));

    sourceSampleRate_ = static_cast<uint32_t>(std::max(0, audioDec_->sample_rate));
    sourceChannels_ = static_cast<uint32_t>(std::max(0, audioDec_->ch_layout.nb_channels));
    QVR_LOG(FFmpeg, info, "Audio: {} Hz, {} channels, format: {}", sourceSampleRate_, sourceChannels_,
            sampleName(audioDec_->sample_fmt));

    AVChannelLayout inLayout{};
    if (audioDec_->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        if (av_channel_layout_copy(&inLayout, &audioDec_->ch_layout) < 0)
            throw Error::memory();
    } else {
        // An unlabelled stream gets the usual layout for its channel count, so
        // six channels downmix as 5.1 rather than being read as stereo.
        av_channel_layout_default(&inLayout, audioDec_->ch_layout.nb_channels);
        if (inLayout.order != AV_CHANNEL_ORDER_NATIVE)
            QVR_LOG(FFmpeg, warn, "Unsupported channel count: {}, defaulting to stereo", inLayout.nb_channels);
    }
    try {
        createResampler(inLayout, audioDec_->sample_fmt, audioDec_->sample_rate);
    } catch (...) {
        av_channel_layout_uninit(&inLayout);
        throw;
    }
    av_channel_layout_uninit(&inLayout);
}

namespace {

// The first channel to the left and the second to the right (a single channel
// to both); further channels are left out. Discrete multichannel recordings
// carry no speaker positions to downmix by and usually start with a stereo
// pair. Row-major: output channel × input channel.
std::vector<double> firstPairMatrix(int inChannels)
{
    std::vector<double> m(static_cast<size_t>(2) * static_cast<size_t>(inChannels), 0.0);
    m[0] = 1.0;
    m[static_cast<size_t>(inChannels) + (inChannels > 1 ? 1 : 0)] = 1.0;
    return m;
}

} // namespace

void FFmpegContext::createResampler(const AVChannelLayout& inLayout, int inFormat, int inRate)
{
    swr_free(&swr_);
    if (inLayout.nb_channels < 1)
        throw Error::decodeFailed("Failed to create audio resampler: " + ffmpegErrorText(AVERROR(EINVAL)));
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);

    // FFmpeg only downmixes layouts whose speaker positions it knows; any other
    // layout gets the explicit first-pair matrix rather than no audio at all.
    const auto build = [&](bool explicitMatrix) {
        AVChannelLayout in{};
        if (av_channel_layout_copy(&in, &inLayout) < 0)
            throw Error::memory();
        // FFmpeg 5.1 takes the layouts by non-const pointer.
        int r = swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLT, static_cast<int>(outputSampleRate_), &in,
                                    static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (r >= 0 && explicitMatrix) {
            const std::vector<double> matrix = firstPairMatrix(inLayout.nb_channels);
            r = swr_set_matrix(swr_, matrix.data(), inLayout.nb_channels);
        }
        if (r >= 0)
            r = swr_init(swr_);
        if (r < 0)
            swr_free(&swr_);
        return r;
    };
    const bool knownPositions = inLayout.order == AV_CHANNEL_ORDER_NATIVE;
    int r = build(!knownPositions);
    if (r < 0 && knownPositions) {
        QVR_LOG(FFmpeg, warn, "Cannot downmix {} to stereo ({}), taking its first channels as stereo",
                layoutName(inLayout), ffmpegErrorText(r));
        r = build(true);
    }
    if (r < 0)
        throw Error::decodeFailed("Failed to create audio resampler: " + ffmpegErrorText(r));
    swrInFormat_ = inFormat;
    swrInRate_ = inRate;
    swrInChannels_ = inLayout.nb_channels;
    QVR_LOG(FFmpeg, info, "Audio resampler: {} {} {}Hz -> {} {} {}Hz", sampleName(inFormat), layoutName(inLayout),
            inRate, sampleName(AV_SAMPLE_FMT_FLT), layoutName(stereo), outputSampleRate_);
}

// ---------------------------------------------------------------------------
// Helpers

int64_t FFmpegContext::relative(int64_t absUs) const { return satSub(absUs, startUs_); }
int64_t FFmpegContext::absolute(int64_t relUs) const { return satAdd(relUs, startUs_); }

int64_t FFmpegContext::frameDurationUs() const
{
    return frameRate_ > 0 ? static_cast<int64_t>(1000000.0 / frameRate_) : 0;
}

int64_t FFmpegContext::tickReachUs() const
{
    const AVRational tb = videoTb_;
    // A tick longer than a millisecond is no container's rounding but the
    // stream's own spacing (a time base of one frame, as in AVI).
    if (!roundedToTicks_ || tb.num <= 0 || tb.den <= 0 || static_cast<int64_t>(tb.num) * 1000 > tb.den)
        return 0;
    // Half a tick, rounded up, less one: strictly short of half a tick, so
    // that a time exactly between two pictures' ticks stays with the first.
    const int64_t half = av_rescale_rnd(tb.num, 500000, tb.den, AV_ROUND_UP);
    return half > 0 ? half - 1 : 0;
}

namespace {
// The file became shorter than it was when opened.
constexpr int kFileShrank = FFERRTAG('S', 'H', 'R', 'K');
} // namespace

bool FFmpegContext::readPacket(AVPacket* pkt)
{
    for (int failures = 0;;) {
        const int r = av_read_frame(input_, pkt);
        if (r >= 0) {
            readEnd_ = 0;
            if (!readCut_)
                rearmReadGap();
            if (videoStream_ && pkt->stream_index == *videoStream_) {
                if (rereadVideoUpTo_ != INT64_MIN) {
                    if (pkt->pos >= 0 && pkt->pos <= rereadVideoUpTo_) {
                        av_packet_unref(pkt); // the decoder had it, or the video queue has it
                        ++rereadPassedOver_;
                        continue;
                    }
                    rereadVideoUpTo_ = INT64_MIN;
                }
                if (videoReadPos_ != kPositionUnknown)
                    videoReadPos_ = pkt->pos >= 0 && pkt->pos > videoReadPos_ ? pkt->pos : kPositionUnknown;
            }
            return true;
        }
        // A read the bound cut short, or one of a context given up for good,
        // is the end of the data, not a failure: it leaves no error on the
        // file's I/O for the reads after it to find.
        if (readCut_ || (cutsReads_ && interrupted())) {
            if (input_->pb && input_->pb->error == AVERROR_EXIT)
                input_->pb->error = 0;
            if (readCut_ && readEnd_ != AVERROR_EOF)
                QVR_LOG(FFmpeg, warn, "No packet in the {} bytes read after position {}, taking it for the end of the data",
                        input_->pb ? input_->pb->bytes_read - readMark_ : 0, readMarkPos_);
            readEnd_ = AVERROR_EOF;
            return false;
        }
        if (r == AVERROR_EOF || ++failures >= kMaxReadFailures) {
            readEnd_ = readEndCode(r);
            return false;
        }
    }
}

int FFmpegContext::readEndCode(int code) const
{
    // Demuxers take a failed read of the file for its end. A read the system
    // refused, or a file cut shorter since it was opened, stops short of the
    // data: that is a failure, not the end.
    const AVIOContext* pb = input_ ? input_->pb : nullptr;
    if (pb && pb->error < 0 && pb->error != AVERROR_EOF)
        return pb->error;
    if (code == AVERROR_EOF && pb && openedSize_ > 0) {
        const int64_t size = avio_size(input_->pb);
        if (size >= 0 && size < openedSize_)
            return kFileShrank;
    }
    return code;
}

void FFmpegContext::throwIfReadFailed() const
{
    if (readEnd_ == 0 || readEnd_ == AVERROR_EOF)
        return;
    if (readEnd_ == kFileShrank)
        throw Error::decodeFailed("Read failed: the file became shorter while it was read");
    throw Error::decodeFailed("Read failed: " + ffmpegErrorText(readEnd_));
}

void FFmpegContext::pushQueue(std::deque<AVPacket*>& q, AVPacket* pkt, const char* what)
{
    if (q.size() >= kMaxQueuedPackets) {
        // Nobody has pulled this stream for a long time: keep memory bounded.
        QVR_LOG(FFmpeg, debug, "{} packet queue full, dropping oldest packet", what);
        AVPacket* old = q.front();
        q.pop_front();
        av_packet_free(&old);
    }
    q.push_back(pkt);
}

void FFmpegContext::clearQueues()
{
    for (AVPacket* p : audioQueue_)
        av_packet_free(&p);
    for (AVPacket* p : videoQueue_)
        av_packet_free(&p);
    audioQueue_.clear();
    videoQueue_.clear();
}

void FFmpegContext::drainResampler()
{
    if (!swr_)
        return;
    std::vector<float> scratch(4096 * 2);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(scratch.data())};
    for (int i = 0; i < 8; ++i) {
        if (swr_convert(swr_, out, 4096, nullptr, 0) < 4096)
            break;
    }
}

void FFmpegContext::readMoved()
{
    videoReadPos_ = INT64_MIN;
    rereadVideoUpTo_ = INT64_MIN;
}

void FFmpegContext::flushAfterPositioning()
{
    readMoved();
    leftOutUpTo_ = INT64_MIN;
    if (videoDec_)
        avcodec_flush_buffers(videoDec_);
    if (audioDec_)
        avcodec_flush_buffers(audioDec_);
    restartSound();
    clearQueues();
    resetRun();
    lastPictureTs_ = AV_NOPTS_VALUE;
    sentUpTo_ = INT64_MIN;
}

// ---------------------------------------------------------------------------
// Pictures

std::optional<DecodedFrame> FFmpegContext::decode_next_frame()
{
    if (!stepCursor())
        return std::nullopt;
    const StoredPicture& p = store_[static_cast<size_t>(cursor_)];
    return finishPicture(p.frame, p.number, true);
}

std::optional<int64_t> FFmpegContext::skip_next_frame()
{
    if (!stepCursor())
        return std::nullopt;
    return store_[static_cast<size_t>(cursor_)].ptsUs;
}

void FFmpegContext::set_playback_size_limit(uint32_t width, uint32_t height)
{
    const bool both = width > 0 && height > 0;
    limitWidth_ = both ? width : 0;
    limitHeight_ = both ? height : 0;
}

void FFmpegContext::set_skip_non_reference(bool skip)
{
    skipNonReference_ = skip;
    if (videoDec_)
        videoDec_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

std::optional<int64_t> FFmpegContext::skip_to_keyframe(int64_t targetUs)
{
    if (!videoStream_ || !videoDec_)
        return std::nullopt;
    walking_ = false;
    // The pictures in flight and the kept ones belong before the jump.
    avcodec_flush_buffers(videoDec_);
    leftOutUpTo_ = INT64_MIN;
    resetRun();
    lastPictureTs_ = AV_NOPTS_VALUE;
    sentUpTo_ = INT64_MIN;
    const auto isTarget = [&](const AVPacket* p) {
        return (p->flags & AV_PKT_FLAG_KEY) && p->pts != AV_NOPTS_VALUE
            && relative(pts_to_us(p->pts, videoTb_)) >= targetUs;
    };
    while (!videoQueue_.empty()) {
        AVPacket* p = videoQueue_.front();
        if (isTarget(p))
            return relative(pts_to_us(p->pts, videoTb_));
        videoQueue_.pop_front();
        av_packet_free(&p);
    }
    for (size_t read = 0; read < kMaxQueuedPackets * 4; ++read) {
        PacketPtr pkt = newPacket();
        if (!readPacket(pkt.get()))
            return std::nullopt;
        if (audioStream_ && pkt->stream_index == *audioStream_) {
            pushQueue(audioQueue_, pkt.release(), "audio");
            continue;
        }
        if (pkt->stream_index != *videoStream_ || !isTarget(pkt.get()))
            continue;
        const int64_t at = relative(pts_to_us(pkt->pts, videoTb_));
        videoQueue_.push_front(pkt.release());
        return at;
    }
    return std::nullopt;
}

std::optional<int64_t> FFmpegContext::keyframe_from(int64_t targetUs) const
{
    if (!videoStream_)
        return std::nullopt;
    // A truncated index knows nothing after its last entry.
    if (keyframeIndex_ && !keyframeIndex_->empty()
        && !(keyframeIndexTruncated_ && targetUs > keyframeIndex_->back().ptsUs)) {
        const auto& idx = *keyframeIndex_;
        const auto it = std::lower_bound(idx.begin(), idx.end(), targetUs,
                                         [](const KeyframeEntry& e, int64_t t) { return e.ptsUs < t; });
        if (it == idx.end())
            return std::nullopt;
        return it->ptsUs;
    }
    AVStream* st = input_->streams[*videoStream_];
    const int64_t ts = av_rescale_q_rnd(absolute(targetUs), AVRational {1, 1000000}, videoTb_, AV_ROUND_UP);
    const int i = av_index_search_timestamp(st, ts, 0);
    const AVIndexEntry* e = i >= 0 ? avformat_index_get_entry(st, i) : nullptr;
    if (!e || e->timestamp == AV_NOPTS_VALUE)
        return std::nullopt;
    return relative(pts_to_us(e->timestamp, videoTb_));
}

std::optional<DecodedFrame> FFmpegContext::receive_frame()
{
    abandonBehind();
    if (detached_)
        resetRun(); // the decoder's pictures do not follow the kept ones
    if (static_cast<size_t>(cursor_ + 1) >= store_.size()) {
        uint64_t number = 0;
        if (!receiveRawPicture(number))
            return std::nullopt;
        appendPicture(number);
    }
    ++cursor_;
    evictBeforeCursor();
    const StoredPicture& p = store_[static_cast<size_t>(cursor_)];
    return finishPicture(p.frame, p.number);
}

void FFmpegContext::resetRun()
{
    if (!behindIn_)
        abandonBehind();
    detached_ = false;
    endApproach();
    for (StoredPicture& p : store_)
        av_frame_free(&p.frame);
    store_.clear();
    storeBytes_ = 0;
    cursor_ = -1;
}

void FFmpegContext::appendPicture(uint64_t number)
{
    AVFrame* f = av_frame_alloc();
    if (!f) {
        av_frame_unref(picture_);
        throw Error::memory();
    }
    av_frame_move_ref(f, picture_);
    size_t bytes = sizeof(AVFrame);
    for (AVBufferRef* b : f->buf)
        if (b)
            bytes += b->size;
    for (int i = 0; i < f->nb_extended_buf; ++i)
        bytes += f->extended_buf[i]->size;
    store_.push_back({f, number, rawPtsUs(f), bytes});
    storeBytes_ += bytes;
    evictBeforeCursor();
}

void FFmpegContext::dropPicturesBesideLeftOut()
{
    // A detached run or one behind was decoded apart from the pictures left
    // out since the last flush.
    if (leftOutUpTo_ == INT64_MIN || store_.empty() || detached_ || behindIn_)
        return;
    size_t n = 0;
    while (n < store_.size() && (leftOutUpTo_ == INT64_MAX || rawTimestamp(store_[n].frame) <= leftOutUpTo_))
        ++n;
    if (n == 0)
        return;
    QVR_LOG(FFmpeg, debug, "FFmpegContext - {} kept pictures lie among pictures left out, not kept", n);
    if (n == store_.size()) {
        resetRun();
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        StoredPicture& p = store_.front();
        storeBytes_ -= p.bytes;
        av_frame_free(&p.frame);
        store_.pop_front();
    }
    cursor_ = std::max<ptrdiff_t>(-1, cursor_ - static_cast<ptrdiff_t>(n));
}

void FFmpegContext::evictBeforeCursor(size_t budget, ptrdiff_t keptBehind)
{
    while (cursor_ > 0 && storeBytes_ > budget) {
        if (cursor_ <= keptBehind && storeBytes_ <= storeBudget_)
            break;
        StoredPicture& p = store_.front();
        storeBytes_ -= p.bytes;
        av_frame_free(&p.frame);
        store_.pop_front();
        --cursor_;
    }
}

bool FFmpegContext::pullNext()
{
    if (static_cast<size_t>(cursor_ + 1) < store_.size())
        return true;
    if (detached_)
        return reattach();
    uint64_t number = 0;
    const bool approaching = approach_.active;
    const int64_t approachTargetUs = approach_.targetUs;
    if (!decodeKeptPicture(number)) {
        if (!approach_.active || interrupted() || sliceSpent())
            return false;
        // The stream ended before the pictures to keep began: its last
        // pictures may be among those left out. The way again, in full.
        const int64_t targetUs = approach_.targetUs;
        position_for(targetUs, false);
        return static_cast<size_t>(cursor_ + 1) < store_.size();
    }
    if (approaching && !approach_.active && rawPtsUs(picture_) > approachTargetUs) {
        // The first picture kept starts after the target: the one that
        // covers the target lies further back than the pictures kept reach
        // (a still stretch of a screen recording, with no picture for
        // seconds) and may be among those left out. The way again, in full.
        av_frame_unref(picture_);
        position_for(approachTargetUs, false);
        return static_cast<size_t>(cursor_ + 1) < store_.size();
    }
    appendPicture(number);
    return true;
}

bool FFmpegContext::stepCursor()
{
    abandonBehind();
    walking_ = false;
    if (!pullNext())
        return false;
    ++cursor_;
    evictBeforeCursor(storeBudget_ / kSequentialBudgetShare, kPlayedAheadPictures);
    return true;
}

bool FFmpegContext::decodeRawPicture(uint64_t& number)
{
    QVR_LOG(FFmpeg, debug, "decode_next_frame - start");
    if (!videoStream_) {
        QVR_LOG(FFmpeg, warn, "decode_next_frame - no video stream index");
        return false;
    }
    if (!videoDec_) {
        QVR_LOG(FFmpeg, warn, "decode_next_frame - no video decoder");
        return false;
    }
    int taken = 0;
    // Packets of the other streams are counted apart, against a bound of
    // their own: a picture may lie more sound packets away than the bound on
    // the picture's own packets allows (one picture every 15 s beside 48 kHz
    // sound is some 700 away), and it must still be found.
    size_t passed = 0;
    int sendFailures = 0;
    while (taken < kMaxPacketsPerCall && passed < kMaxPassedPackets) {
        QVR_LOG(FFmpeg, trace, "decode_next_frame - reading packet {}, video_queue={}", taken, videoQueue_.size());
        PacketPtr pkt;
        if (!videoQueue_.empty()) {
            pkt.reset(videoQueue_.front());
            videoQueue_.pop_front();
            ++taken;
            QVR_LOG(FFmpeg, trace, "decode_next_frame - using queued video packet, remaining={}", videoQueue_.size());
        } else {
            pkt = newPacket();
            if (!readPacket(pkt.get())) {
                // End of file (or reads that keep failing): drain the decoder.
                // A damaged picture among those it still holds is left out,
                // as a refused packet is; a run of them as long as the one
                // that fails a send fails here too.
                QVR_LOG(FFmpeg, info, "decode_next_frame - end of stream, flushing decoder");
                avcodec_send_packet(videoDec_, nullptr);
                for (int damaged = 0;;) {
                    int code = 0;
                    if (receiveRawPicture(number, &code))
                        return true;
                    if (code == 0)
                        return false;
                    QVR_LOG(FFmpeg, warn, "decode_next_frame - damaged picture left out: {}", ffmpegErrorText(code));
                    if (++damaged >= kMaxSendFailures)
                        throw Error::decodeFailed("Failed to receive frame: " + ffmpegErrorText(code));
                }
            }
            if (pkt->stream_index == *videoStream_) {
                ++taken;
                QVR_LOG(FFmpeg, trace, "decode_next_frame - got video packet {}", taken);
            } else if (audioStream_ && pkt->stream_index == *audioStream_) {
                ++passed;
                QVR_LOG(FFmpeg, trace, "decode_next_frame - queueing audio packet (stream {})", pkt->stream_index);
                pushQueue(audioQueue_, pkt.release(), "audio");
                continue;
            } else {
                ++passed;
                QVR_LOG(FFmpeg, trace, "decode_next_frame - skipping other packet (stream {})", pkt->stream_index);
                continue;
            }
        }
        QVR_LOG(FFmpeg, trace, "decode_next_frame - sending packet to decoder");
        noteVideoPacket(pkt.get());
        int s = avcodec_send_packet(videoDec_, pkt.get());
        // Decoders with threads of their own (dav1d) refuse input while every
        // slot is busy, yet have no finished picture for a moment: wait for
        // one instead of calling the stream broken.
        for (int waits = 0; s == AVERROR(EAGAIN); ++waits) {
            // The decoder wants its pending pictures taken first: hand one
            // out and send this packet again on the next call (a damaged
            // one is left out).
            int damagedCode = 0;
            if (receiveRawPicture(number, &damagedCode)) {
                videoQueue_.push_front(pkt.release());
                return true;
            }
            if (waits >= kMaxBusyWaits)
                throw Error::decodeFailed("Failed to send packet: " + ffmpegErrorText(s));
            std::this_thread::sleep_for(kBusyWait);
            s = avcodec_send_packet(videoDec_, pkt.get());
        }
        if (s < 0) {
            const std::string text = ffmpegErrorText(s);
            QVR_LOG(FFmpeg, error, "decode_next_frame - send_packet failed: {}", text);
            if (++sendFailures >= kMaxSendFailures)
                throw Error::decodeFailed("Failed to send packet: " + text);
            continue; // one damaged packet is skipped
        }
        QVR_LOG(FFmpeg, trace, "decode_next_frame - trying to receive frame");
        int damagedCode = 0;
        if (receiveRawPicture(number, &damagedCode)) {
            QVR_LOG(FFmpeg, info, "decode_next_frame - got frame: pts={} us, {}x{}", rawPtsUs(picture_),
                    picture_->width, picture_->height);
            return true;
        }
        if (damagedCode != 0) {
            // The decoder took the packet but failed on its picture (with
            // frame threads, on an earlier packet's): left out as a refused
            // packet is.
            QVR_LOG(FFmpeg, warn, "decode_next_frame - damaged picture left out: {}", ffmpegErrorText(damagedCode));
            if (++sendFailures >= kMaxSendFailures)
                throw Error::decodeFailed("Failed to receive frame: " + ffmpegErrorText(damagedCode));
            continue;
        }
        sendFailures = 0;
    }
    QVR_LOG(FFmpeg, warn, "decode_next_frame - exceeded max packet count ({})", kMaxPacketsPerCall);
    return false;
}

bool FFmpegContext::receiveRawPicture(uint64_t& number, int* damaged)
{
    if (!videoDec_)
        return false;
    av_frame_unref(picture_);
    const int r = avcodec_receive_frame(videoDec_, picture_);
    if (r == AVERROR_EOF || r == AVERROR(EAGAIN))
        return false;
    if (r < 0 && damaged && r != AVERROR(ENOMEM)) {
        *damaged = r;
        return false;
    }
    if (r < 0)
        throw Error::decodeFailed("Failed to receive frame: " + ffmpegErrorText(r));
    if (picture_->pts == AV_NOPTS_VALUE && picture_->best_effort_timestamp == AV_NOPTS_VALUE
        && lastPictureTs_ != AV_NOPTS_VALUE) {
        // A picture without any timestamp (the last one drained from an
        // elementary stream) follows the one before it rather than jumping
        // back to the start.
        picture_->pts = satAdd(lastPictureTs_, lastPictureTicks_);
    }
    if (picture_->pts != AV_NOPTS_VALUE || picture_->best_effort_timestamp != AV_NOPTS_VALUE) {
        lastPictureTs_ = picture_->pts != AV_NOPTS_VALUE ? picture_->pts : picture_->best_effort_timestamp;
        lastPictureTicks_ = pictureTicks(picture_);
    }
    QVR_LOG(FFmpeg, debug, "receive_frame - raw pts={}, is_keyframe={}", rawTimestamp(picture_), isKeyFrame(picture_));
    number = videoFrameCounter_++;
    ++picturesReceived_;
    return true;
}

int64_t FFmpegContext::rawTimestamp(const AVFrame* f)
{
    const int64_t ts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    return ts == AV_NOPTS_VALUE ? 0 : ts;
}

int64_t FFmpegContext::rawPtsUs(const AVFrame* f) const
{
    const int64_t ts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    return ts == AV_NOPTS_VALUE ? 0 : relative(pts_to_us(ts, videoTb_));
}

namespace {
int64_t packetDuration(const AVFrame* f)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return f->duration;
#else
    return f->pkt_duration;
#endif
}
} // namespace

int64_t FFmpegContext::pictureTicks(const AVFrame* f) const
{
    const int64_t dur = packetDuration(f);
    if (dur > 0 && dur < kHalfMax)
        return dur;
    if (frameRate_ > 0 && videoTb_.num > 0 && videoTb_.den > 0) {
        const double ticks = static_cast<double>(videoTb_.den) / (static_cast<double>(videoTb_.num) * frameRate_);
        if (ticks >= 1.0 && ticks < 1e15)
            return static_cast<int64_t>(ticks + 0.5);
    }
    return 1;
}

bool FFmpegContext::endsAfter(const AVFrame* f, int64_t targetUs) const
{
    const int64_t ts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    const int64_t dur = packetDuration(f);
    if (ts == AV_NOPTS_VALUE || dur <= kDurationSlackTicks || frameRate_ <= 0 || videoTb_.num <= 0 || videoTb_.den <= 0)
        return false;
    // A duration longer than the nominal frame period (variable frame rate,
    // or a container's guess) proves nothing: the next picture decides.
    const double nominalTicks = static_cast<double>(videoTb_.den) / (static_cast<double>(videoTb_.num) * frameRate_);
    if (static_cast<double>(dur) > nominalTicks + 1.0)
        return false;
    // Containers round or truncate times and durations to their ticks, so
    // the next picture may start up to one tick before ts + dur; allow two.
    int64_t end = 0;
    if (__builtin_add_overflow(ts, dur - kDurationSlackTicks, &end))
        return false;
    return relative(pts_to_us(end, videoTb_)) > targetUs;
}

DecodedFrame FFmpegContext::finishPicture(const AVFrame* f, uint64_t number, bool limited)
{
    DecodedFrame out = convertPicture(f, limited);
    out.ptsUs = rawPtsUs(f);
    out.durationUs = frameDurationUs();
    out.frameNumber = number;
    out.isKeyframe = isKeyFrame(f);
    out.pixelFormat = outputPixelFormat_;
    // The container's pixel aspect where it gives one, else the stream's.
    const AVStream* stream = videoStream_ && input_ ? input_->streams[*videoStream_] : nullptr;
    const AVRational sar = av_guess_sample_aspect_ratio(input_, const_cast<AVStream*>(stream), const_cast<AVFrame*>(f));
    if (sar.num > 0 && sar.den > 0) {
        out.sampleAspectNum = sar.num;
        out.sampleAspectDen = sar.den;
    }
    return out;
}

namespace {

// libswscale's coefficient set for a picture's YCbCr matrix.
int yuvMatrix(AVColorSpace space, int width, int height)
{
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    default: return width > 1024 || height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

} // namespace

DecodedFrame FFmpegContext::convertPicture(const AVFrame* f, bool limited)
{
    const AVPixelFormat target = targetFormat(outputPixelFormat_);
    const int sourceWidth = f->width;
    const int sourceHeight = f->height;
    if (sourceWidth <= 0 || sourceHeight <= 0)
        throw Error::decodeFailed("Failed to scale frame: " + ffmpegErrorText(AVERROR(EINVAL)));
    // Played pictures are made at the size they are shown at, in the pass
    // that converts them: nothing larger is converted, copied or drawn.
    int w = sourceWidth;
    int h = sourceHeight;
    if (limited && limitWidth_ > 0 && limitHeight_ > 0
        && (static_cast<uint32_t>(w) > limitWidth_ || static_cast<uint32_t>(h) > limitHeight_)) {
        const double scale = std::min(static_cast<double>(limitWidth_) / w, static_cast<double>(limitHeight_) / h);
        w = std::clamp(static_cast<int>(std::lround(w * scale)), 1, sourceWidth);
        h = std::clamp(static_cast<int>(std::lround(h * scale)), 1, sourceHeight);
    }
    const int chromaRows = (h + 1) / 2;
    const bool planar = target != AV_PIX_FMT_BGRA;
    const bool passThrough = f->format == target && w == sourceWidth && h == sourceHeight && f->linesize[0] > 0
        && (!planar || (f->linesize[1] > 0 && (target == AV_PIX_FMT_NV12 || f->linesize[2] > 0)));

    int stride = 0;
    if (passThrough) {
        stride = f->linesize[0];
    } else {
        // The first-plane stride a 32-byte aligned frame buffer would have.
        int ls[4] = {};
        for (int a = 1; a <= 32; a += a) {
            if (av_image_fill_linesizes(ls, target, FFALIGN(w, a)) < 0)
                throw Error::decodeFailed("Failed to scale frame: " + ffmpegErrorText(AVERROR(EINVAL)));
            if ((ls[0] & 31) == 0)
                break;
        }
        stride = FFALIGN(ls[0], 32);
    }
    const size_t S = static_cast<size_t>(stride);
    const size_t lumaBytes = S * static_cast<size_t>(h);
    size_t chromaStride = 0;
    size_t total = lumaBytes;
    if (target == AV_PIX_FMT_NV12) {
        chromaStride = S;
        total += chromaStride * chromaRows;
    } else if (target == AV_PIX_FMT_YUV420P) {
        chromaStride = S / 2;
        total += 2 * chromaStride * chromaRows;
    }

    DecodedFrame out;
    out.data = ByteBuffer(total);
    uint8_t* dst[4] = {out.data.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    if (target == AV_PIX_FMT_NV12) {
        dst[1] = dst[0] + lumaBytes;
        dstStride[1] = static_cast<int>(chromaStride);
    } else if (target == AV_PIX_FMT_YUV420P) {
        dst[1] = dst[0] + lumaBytes;
        dst[2] = dst[1] + chromaStride * chromaRows;
        dstStride[1] = dstStride[2] = static_cast<int>(chromaStride);
    }

    if (passThrough) {
        // Each plane row by row with its own line size.
        auto copyPlane = [](uint8_t* d, size_t dStride, const uint8_t* s, int sStride, int rows) {
            const size_t n = std::min(dStride, static_cast<size_t>(sStride));
            for (int y = 0; y < rows; ++y)
                std::memcpy(d + dStride * y, s + static_cast<size_t>(sStride) * y, n);
        };
        copyPlane(dst[0], S, f->data[0], f->linesize[0], h);
        if (target == AV_PIX_FMT_NV12) {
            copyPlane(dst[1], chromaStride, f->data[1], f->linesize[1], chromaRows);
        } else if (target == AV_PIX_FMT_YUV420P) {
            copyPlane(dst[1], chromaStride, f->data[1], f->linesize[1], chromaRows);
            copyPlane(dst[2], chromaStride, f->data[2], f->linesize[2], chromaRows);
        }
    } else {
        // A change of picture size or format mid-stream gets a new scaler.
        // Made smaller (a played picture fitted to its view), each pixel is
        // the mean of the source pixels it covers: what the eye sees of them
        // at that size, reading each source pixel about once, where a
        // bilinear filter widened to the reduction reads each about twice.
        // The platform route's reader makes its pictures the same way.
        const int flags = w < sourceWidth || h < sourceHeight ? SWS_AREA : SWS_BILINEAR;
        SwsContext* ctx = sws_getCachedContext(sws_, sourceWidth, sourceHeight, static_cast<AVPixelFormat>(f->format),
                                               w, h, target, flags, nullptr, nullptr, nullptr);
        if (!ctx) {
            sws_ = nullptr; // sws_getCachedContext freed the old one
            throw Error::decodeFailed("Failed to scale frame: " + ffmpegErrorText(AVERROR(EINVAL)));
        }
        sws_ = ctx;
        // The picture's own matrix and range first. Without a matrix, HD
        // and larger (wider than 1024 or taller than 576 pixels) is BT.709
        // and SD is BT.601, the rule the platform route's reader follows too,
        // so a file looks the same on both routes.
        int* invTable = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws_, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            const int cs = yuvMatrix(color::matrix(f->colorspace), sourceWidth, sourceHeight);
            const int* coef = sws_getCoefficients(cs);
            int full = srcRange;
            const AVColorRange range = color::range(f->color_range);
            if (range == AVCOL_RANGE_JPEG)
                full = 1;
            else if (range == AVCOL_RANGE_MPEG)
                full = 0;
            sws_setColorspaceDetails(sws_, coef, full, coef, dstRange, brightness, contrast, saturation);
        }
        const int r = sws_scale(sws_, f->data, f->linesize, 0, sourceHeight, dst, dstStride);
        if (r <= 0)
            throw Error::decodeFailed("Failed to scale frame: " + ffmpegErrorText(r < 0 ? r : AVERROR(EINVAL)));
    }
    // Rows are written only as wide as the picture: the bytes up to the
    // stride would otherwise be whatever the allocation held before.
    auto zeroPadding = [](uint8_t* plane, size_t planeStride, size_t rowBytes, int rows) {
        if (rowBytes >= planeStride)
            return;
        for (int y = 0; y < rows; ++y)
            std::memset(plane + planeStride * static_cast<size_t>(y) + rowBytes, 0, planeStride - rowBytes);
    };
    const size_t width = static_cast<size_t>(w);
    const size_t chromaWidth = (width + 1) / 2;
    if (target == AV_PIX_FMT_BGRA) {
        zeroPadding(dst[0], S, 4 * width, h);
    } else if (target == AV_PIX_FMT_NV12) {
        zeroPadding(dst[0], S, width, h);
        zeroPadding(dst[1], chromaStride, 2 * chromaWidth, chromaRows);
    } else {
        zeroPadding(dst[0], S, width, h);
        zeroPadding(dst[1], chromaStride, chromaWidth, chromaRows);
        zeroPadding(dst[2], chromaStride, chromaWidth, chromaRows);
    }
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    out.stride = static_cast<uint32_t>(stride);
    return out;
}

// ---------------------------------------------------------------------------
// Audio

std::optional<DecodedAudioFrame> FFmpegContext::decode_next_audio_frame()
{
    abandonBehind();
    walking_ = false;
    QVR_LOG(FFmpeg, debug, "decode_next_audio_frame - start, queue_size={}", audioQueue_.size());
    if (!audioStream_) {
        QVR_LOG(FFmpeg, warn, "decode_next_audio_frame - no audio stream index");
        return std::nullopt;
    }
    QVR_LOG(FFmpeg, debug, "decode_next_audio_frame - audio stream index={}", *audioStream_);
    if (!audioDec_) {
        QVR_LOG(FFmpeg, warn, "decode_next_audio_frame - no audio decoder");
        return std::nullopt;
    }
    while (soundReady_.empty()) {
        auto block = decodeAudioBlock();
        if (!block) {
            // Nothing more now: a held block goes as it is, with nothing
            // after it to show a gap before it.
            if (!sound_.holding)
                return std::nullopt;
            releaseHeldSound(false);
            break;
        }
        placeSound(std::move(*block));
    }
    DecodedAudioFrame out = std::move(soundReady_.front());
    soundReady_.pop_front();
    out.frameNumber = audioFrameCounter_++;
    return out;
}

void FFmpegContext::placeSound(DecodedAudioFrame block)
{
    if (sound_.holding) {
        // The held block started after the clock: it began a gap if this
        // one goes on from it.
        const double heldEnd = static_cast<double>(sound_.heldPtsUs) + sound_.heldSpanUs;
        const double slack = std::max<double>(kSoundSlackUs, sound_.heldSpanUs / 4);
        releaseHeldSound(blockPtsUs_ && std::abs(static_cast<double>(*blockPtsUs_) - heldEnd) <= slack);
    }
    if (!sound_.placed || !blockPtsUs_) {
        if (!sound_.placed && blockPtsUs_) {
            sound_.placed = true;
            sound_.clockUs = static_cast<double>(*blockPtsUs_);
        }
        sound_.clockUs += blockSpanUs_;
        soundReady_.push_back(std::move(block));
        return;
    }
    const double gap = static_cast<double>(*blockPtsUs_) - sound_.clockUs;
    if (std::abs(gap) <= std::max<double>(kSoundSlackUs, blockSpanUs_ / 4)) {
        sound_.clockUs += blockSpanUs_;
        soundReady_.push_back(std::move(block));
        return;
    }
    sound_.holding = true;
    sound_.held = std::move(block);
    sound_.heldPtsUs = *blockPtsUs_;
    sound_.heldSpanUs = blockSpanUs_;
}

void FFmpegContext::releaseHeldSound(bool continued)
{
    sound_.holding = false;
    if (continued) {
        // The sound goes on from the held block's time: a gap up to it is
        // sound lost, silence in its place; a step back or a jump too far
        // to be a loss is where the sound now goes on from, as it comes.
        // Nor is a gap to a time past the stream's own end: silence never
        // makes the sound longer than the stream says it is.
        const double gap = static_cast<double>(sound_.heldPtsUs) - sound_.clockUs;
        const bool withinStream = soundEndUs_ <= 0 || sound_.heldPtsUs <= soundEndUs_;
        if (gap > 0 && gap <= static_cast<double>(kMaxFilledGapUs) && withinStream) {
            QVR_LOG(FFmpeg, warn, "decode_next_audio_frame - {:.3f} s of sound lost before {:.3f} s: silence in its place",
                    gap / 1e6, static_cast<double>(sound_.heldPtsUs) / 1e6);
            queueSilence(static_cast<int64_t>(std::llround(sound_.clockUs)), static_cast<int64_t>(std::llround(gap)));
        }
        sound_.clockUs = static_cast<double>(sound_.heldPtsUs);
    }
    // Else the held block's own time was damaged: it plays where it falls.
    sound_.clockUs += sound_.heldSpanUs;
    soundReady_.push_back(std::move(sound_.held));
    sound_.held = {};
}

void FFmpegContext::queueSilence(int64_t fromUs, int64_t lengthUs)
{
    int64_t frames = av_rescale(lengthUs, outputSampleRate_, 1000000);
    int64_t at = fromUs;
    while (frames > 0) {
        DecodedAudioFrame silence;
        silence.sampleCount = static_cast<uint32_t>(std::min<int64_t>(frames, kSilenceBlockFrames));
        silence.channels = outputChannels_;
        silence.sampleRate = outputSampleRate_;
        silence.samples.assign(static_cast<size_t>(silence.sampleCount) * outputChannels_, 0.0f);
        silence.durationUs = static_cast<int64_t>(silence.sampleCount) * 1000000 / outputSampleRate_;
        silence.ptsUs = at;
        at += silence.durationUs;
        frames -= silence.sampleCount;
        soundReady_.push_back(std::move(silence));
    }
}

void FFmpegContext::restartSound()
{
    drainResampler();
    sound_ = {};
    soundDamaged_ = false;
    soundDamagedInARow_ = 0;
    soundReady_.clear();
    blockPtsUs_.reset();
    blockSpanUs_ = 0;
}

std::optional<DecodedAudioFrame> FFmpegContext::decodeAudioBlock()
{
    int taken = 0;
    while (taken < kMaxPacketsPerCall) {
        PacketPtr pkt;
        if (!audioQueue_.empty()) {
            pkt.reset(audioQueue_.front());
            audioQueue_.pop_front();
            ++taken;
            QVR_LOG(FFmpeg, trace, "decode_next_audio_frame - using queued packet, remaining={}", audioQueue_.size());
        } else {
            pkt = newPacket();
            if (!readPacket(pkt.get())) {
                // Only the end of the data drains the decoder; a failed read
                // is not the end of the sound.
                throwIfReadFailed();
                avcodec_send_packet(audioDec_, nullptr);
                // Damaged sound left out on the way is passed over; the
                // drained decoder's end (or a run of damage too long to
                // pass over, an error) ends the loop.
                for (;;) {
                    auto block = receive_audio_frame();
                    if (block || !soundDamaged_)
                        return block;
                }
            }
            ++taken;
            if (pkt->stream_index != *audioStream_) {
                if (videoStream_ && pkt->stream_index == *videoStream_) {
                    QVR_LOG(FFmpeg, trace, "decode_next_audio_frame - queueing video packet (stream {})",
                            pkt->stream_index);
                    pushQueue(videoQueue_, pkt.release(), "video");
                }
                continue;
            }
        }
        QVR_LOG(FFmpeg, debug, "decode_next_audio_frame - sending audio packet {} to decoder", taken);
        const int s = avcodec_send_packet(audioDec_, pkt.get());
        if (s == AVERROR(EAGAIN)) {
            auto block = receive_audio_frame();
            audioQueue_.push_front(pkt.release());
            if (block)
                return block;
            // What the decoder held was damaged and is left out: the packet
            // goes in next.
            if (soundDamaged_)
                continue;
            QVR_LOG(FFmpeg, warn, "decode_next_audio_frame - send_packet failed (skipping): {}", ffmpegErrorText(s));
            PacketPtr drop(audioQueue_.front());
            audioQueue_.pop_front();
            continue;
        }
        if (s < 0) {
            QVR_LOG(FFmpeg, warn, "decode_next_audio_frame - send_packet failed (skipping): {}", ffmpegErrorText(s));
            continue;
        }
        auto block = receive_audio_frame();
        if (block) {
            QVR_LOG(FFmpeg, debug, "decode_next_audio_frame - returning frame with {} samples", block->sampleCount);
            return block;
        }
    }
    QVR_LOG(FFmpeg, warn, "decode_next_audio_frame - exceeded max packet count");
    return std::nullopt;
}

std::optional<DecodedAudioFrame> FFmpegContext::receive_audio_frame()
{
    // Says what this receive found, whatever it returns: a flag left from
    // an earlier one would make the drain at the end of the file ask a
    // drained decoder again and again.
    soundDamaged_ = false;
    if (!audioDec_)
        return std::nullopt;
    const int r = avcodec_receive_frame(audioDec_, frame_);
    if (r == AVERROR_EOF) {
        QVR_LOG(FFmpeg, debug, "receive_audio_frame - EOF");
        return std::nullopt;
    }
    if (r == AVERROR(EAGAIN)) {
        QVR_LOG(FFmpeg, trace, "receive_audio_frame - EAGAIN, need more data");
        return std::nullopt;
    }
    if (r < 0) {
        // The rest of a damaged packet the decoder kept fails here rather
        // than when it was sent: it is left out as a refused packet is, its
        // time kept by the sound's placement. Failure after failure with
        // nothing decoded between is sound that cannot be read on.
        if (r == AVERROR(ENOMEM) || ++soundDamagedInARow_ > kMaxSoundDamagedInARow)
            throw Error::decodeFailed("Failed to receive audio frame: " + ffmpegErrorText(r));
        QVR_LOG(FFmpeg, warn, "receive_audio_frame - damaged sound left out: {}", ffmpegErrorText(r));
        soundDamaged_ = true;
        return std::nullopt;
    }
    soundDamagedInARow_ = 0;
    FrameUnref guard{frame_};
    const int64_t ptsUs = frame_->pts == AV_NOPTS_VALUE ? 0 : relative(pts_to_us(frame_->pts, audioTb_));
    if (frame_->pts == AV_NOPTS_VALUE)
        blockPtsUs_.reset();
    else
        blockPtsUs_ = ptsUs;
    blockSpanUs_ = frame_->sample_rate > 0 ? static_cast<double>(std::max(0, frame_->nb_samples)) * 1e6 / frame_->sample_rate : 0;
    QVR_LOG(FFmpeg, debug, "receive_audio_frame - decoded: pts={}, samples={}, rate={}, channels={}, format={}",
            ptsUs, frame_->nb_samples, frame_->sample_rate, frame_->ch_layout.nb_channels,
            sampleName(frame_->format));
    if (!swr_)
        throw Error::decodeFailed("No audio resampler available");

    if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int n = frame_->ch_layout.nb_channels;
        av_channel_layout_uninit(&frame_->ch_layout);
        av_channel_layout_default(&frame_->ch_layout, n);
        QVR_LOG(FFmpeg, debug, "convert_audio_frame - fixed empty channel layout to {}", layoutName(frame_->ch_layout));
    }
    if (frame_->format != swrInFormat_ || frame_->sample_rate != swrInRate_
        || frame_->ch_layout.nb_channels != swrInChannels_) {
        // The stream changed its audio format: resample from the new one.
        QVR_LOG(FFmpeg, info, "convert_audio_frame - audio format changed, recreating resampler");
        createResampler(frame_->ch_layout, frame_->format, frame_->sample_rate);
    }
    const int inSamples = std::max(0, frame_->nb_samples);
    int64_t capacity = frame_->sample_rate > 0
        ? av_rescale_rnd(inSamples, outputSampleRate_, frame_->sample_rate, AV_ROUND_UP) + 32
        : static_cast<int64_t>(inSamples) + 32;
    capacity = std::max<int64_t>(capacity, swr_get_out_samples(swr_, inSamples));
    if (capacity <= 0 || capacity > (1 << 24))
        throw Error::decodeFailed("Audio resample failed: " + ffmpegErrorText(AVERROR(EINVAL)));

    QVR_LOG(FFmpeg, trace, "convert_audio_frame - input: samples={}, rate={}, channels={}, format={}, layout={}",
            inSamples, frame_->sample_rate, frame_->ch_layout.nb_channels, sampleName(frame_->format),
            layoutName(frame_->ch_layout));
    DecodedAudioFrame out;
    out.samples.resize(static_cast<size_t>(capacity) * outputChannels_);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.samples.data())};
    const int n = swr_convert(swr_, dst, static_cast<int>(capacity),
                              const_cast<const uint8_t**>(frame_->extended_data), inSamples);
    if (n < 0) {
        const std::string text = ffmpegErrorText(n);
        QVR_LOG(FFmpeg, error, "Audio resample failed: {}", text);
        throw Error::decodeFailed("Audio resample failed: " + text);
    }
    QVR_LOG(FFmpeg, trace, "convert_audio_frame - output: samples={}, delay={}", n,
            swr_get_delay(swr_, outputSampleRate_));
    out.samples.resize(static_cast<size_t>(n) * outputChannels_);
    out.samples.shrink_to_fit();
    out.sampleCount = static_cast<uint32_t>(n);
    if (n > 0) {
        QVR_LOG(FFmpeg, trace, "convert_audio_frame - extracted {} float samples ({} frames)", out.samples.size(), n);
    } else {
        QVR_LOG(FFmpeg, trace, "convert_audio_frame - no output samples yet (buffering)");
    }
    out.durationUs = static_cast<int64_t>(out.sampleCount) * 1000000 / outputSampleRate_;
    out.ptsUs = ptsUs;
    out.channels = outputChannels_;
    out.sampleRate = outputSampleRate_;
    if (out.sampleCount != 0)
        QVR_LOG(FFmpeg, debug, "receive_audio_frame - output: samples={}, channels={}, data_len={}", out.sampleCount,
                out.channels, out.samples.size());
    return out;
}

// ---------------------------------------------------------------------------
// Repositioning

void FFmpegContext::seek(int64_t targetUs)
{
    QVR_LOG(FFmpeg, info, "FFmpegContext::seek - time_us={}, time_base={}/{}", targetUs, videoTb_.num, videoTb_.den);
    QVR_LOG(FFmpeg, info, "FFmpegContext::seek - calling input.seek() with target={} us", targetUs);
    const int64_t ts = absolute(targetUs);
    rearmReadGap();
    readMoved();
    leftOutUpTo_ = INT64_MIN;
    int r = avformat_seek_file(input_, -1, INT64_MIN, ts, ts, 0);
    if (r >= 0) {
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek - timestamp seek succeeded");
    } else {
        QVR_LOG(FFmpeg, warn, "FFmpegContext::seek - timestamp seek failed: {}, trying byte-based seek",
                ffmpegErrorText(r));
        if (targetUs != 0) {
            const int64_t size = fileSize(input_);
            if (durationUs_ > 0 && size > 0) {
                const double p = static_cast<double>(targetUs) / static_cast<double>(durationUs_) * static_cast<double>(size);
                const int64_t pos = p <= 0 ? 0 : (p >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(p));
                rearmReadGap();
                if (av_seek_frame(input_, -1, pos, AVSEEK_FLAG_BYTE) >= 0) {
                    QVR_LOG(FFmpeg, info, "FFmpegContext::seek - byte seek to position {} succeeded", pos);
                } else {
                    QVR_LOG(FFmpeg, error, "FFmpegContext::seek - byte seek to {} failed", pos);
                    throw Error::seekFailed(targetUs);
                }
            } else {
                throw Error::seekFailed(targetUs);
            }
        } else {
            rearmReadGap();
            if (av_seek_frame(input_, -1, 0, AVSEEK_FLAG_BYTE) < 0
                && avformat_seek_file(input_, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE) < 0) {
                QVR_LOG(FFmpeg, error, "FFmpegContext::seek - all seek methods failed");
                throw Error::seekFailed(0);
            }
            QVR_LOG(FFmpeg, info, "FFmpegContext::seek - byte seek to beginning succeeded");
        }
    }
    if (videoDec_) {
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek - flushing video decoder");
        avcodec_flush_buffers(videoDec_);
    }
    if (audioDec_) {
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek - flushing audio decoder");
        avcodec_flush_buffers(audioDec_);
    }
    if (swr_)
        QVR_LOG(FFmpeg, info, "FFmpegContext::seek - flushing audio resampler");
    restartSound();
    clearQueues();
    resetRun();
    lastPictureTs_ = AV_NOPTS_VALUE;
    sentUpTo_ = INT64_MIN;
    videoFrameCounter_ = 0;
    audioFrameCounter_ = 0;
    QVR_LOG(FFmpeg, info, "FFmpegContext::seek - complete");
}

void FFmpegContext::seek_to_byte_position(int64_t pos)
{
    QVR_LOG(FFmpeg, info, "FFmpegContext::seek_to_byte_position - pos={}", pos);
    rearmReadGap();
    readMoved();
    if (av_seek_frame(input_, -1, pos, AVSEEK_FLAG_BYTE) < 0) {
        QVR_LOG(FFmpeg, warn, "FFmpegContext::seek_to_byte_position - av_seek_frame failed, trying avformat_seek_file");
        if (avformat_seek_file(input_, -1, INT64_MIN, pos, pos, AVSEEK_FLAG_BYTE) < 0) {
            QVR_LOG(FFmpeg, error, "FFmpegContext::seek_to_byte_position - all methods failed for pos={}", pos);
            throw Error::seekFailed(pos);
        }
    }
    QVR_LOG(FFmpeg, info, "FFmpegContext::seek_to_byte_position - seek succeeded to pos={}", pos);
}

} // namespace qvr_ffmpeg_core::decoder
