/*
 * Builds a reference picture for colour tests and measures how far another picture is from it. The
 * first video picture of a file is decoded with libavcodec and converted to BGRA in plain
 * floating-point arithmetic, with matrix and range chosen by the caller. That result can be
 * reduced by area averaging, then compared byte by byte with a buffer of the same size.
 */
#include "tests/support/ColourReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace colourtest {

namespace {

// One deleter serves all four libav types through overloads. The free functions take the address
// of a pointer to null it, which here touches only the parameter's copy.
struct Closer {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Rounds to nearest before clamping, so 127.6 gives 128, -3.2 gives 0 and 260 gives 255.
std::uint8_t clampByte(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

// Matrix and range come from the arguments alone; whatever the file says about its colours is not
// consulted. Any failure to reach a picture throws.
Picture referenceBGRA(const std::string& path, Matrix matrix, bool fullRange)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext, Closer> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        throw std::runtime_error("no stream info in " + path);
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        throw std::runtime_error("no video in " + path);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, Closer> decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        throw std::runtime_error("no decoder for " + path);
    std::unique_ptr<AVFrame, Closer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, Closer> packet(av_packet_alloc());
    bool got = false;
    while (!got && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
        // The packet is reused, so its data is released on each pass, also for packets of other
        // streams.
        av_packet_unref(packet.get());
    }
    // A decoder may hold its first picture back until it knows no more input follows. The null
    // packet signals that end and lets the picture out, as for a file with a single frame.
    if (!got) {
        avcodec_send_packet(decoder.get(), nullptr);
        got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    }
    // The indexing below relies on one byte per sample and chroma halved both ways. Both formats
    // share that layout.
    if (!got || (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P))
        throw std::runtime_error("no 8-bit 4:2:0 picture in " + path);

    const double kr = matrix == Matrix::bt709 ? 0.2126 : 0.299;
    const double kb = matrix == Matrix::bt709 ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    Picture out;
    out.width = frame->width;
    out.height = frame->height;
    out.bgra.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const int luma = frame->data[0][y * frame->linesize[0] + x];
            // Each chroma sample serves a block of 2x2 pixels without interpolation: x 6 and 7
            // both read column 3. Rows are found by linesize, which may exceed the width.
            const int cb = frame->data[1][(y / 2) * frame->linesize[1] + x / 2];
            const int cr = frame->data[2][(y / 2) * frame->linesize[2] + x / 2];
            // Limited range maps luma 16 to 0 and 235 to 1, and chroma 16 to -0.5 and 240 to 0.5.
            // Values outside go past these ends and are clamped only after conversion.
            const double Y = fullRange ? luma / 255.0 : (luma - 16) / 219.0;
            const double Pb = fullRange ? (cb - 128) / 255.0 : (cb - 128) / 224.0;
            const double Pr = fullRange ? (cr - 128) / 255.0 : (cr - 128) / 224.0;
            const double r = Y + 2 * (1 - kr) * Pr;
            const double b = Y + 2 * (1 - kb) * Pb;
            // Green follows from Y = kr*r + kg*g + kb*b once red and blue are known. With neutral
            // chroma (128) all three equal Y.
            const double g = (Y - kr * r - kb * b) / kg;
            std::uint8_t* p = out.bgra.data() + (static_cast<std::size_t>(y) * out.width + x) * 4;
            p[0] = clampByte(b * 255);
            p[1] = clampByte(g * 255);
            p[2] = clampByte(r * 255);
            p[3] = 255;
        }
    }
    return out;
}

// Each output pixel is the mean of the source area it covers, weighted by overlap. From width 3 to
// 2, sx is 1.5: pixel 0 spans 0 to 1.5 and takes source pixel 0 with share 1 and pixel 1 with
// share 0.5. Width and height must be above zero.
Picture averagedTo(const Picture& picture, int width, int height)
{
    Picture out;
    out.width = width;
    out.height = height;
    out.bgra.resize(static_cast<std::size_t>(width) * height * 4);
    const double sx = static_cast<double>(picture.width) / width;
    const double sy = static_cast<double>(picture.height) / height;
    // The share of source pixel i in the span [from, to).
    const auto share = [](int i, double from, double to) { return std::max(0.0, std::min(i + 1.0, to) - std::max(double(i), from)); };
    for (int y = 0; y < height; ++y) {
        const double top = y * sy, bottom = (y + 1) * sy;
        for (int x = 0; x < width; ++x) {
            const double left = x * sx, right = (x + 1) * sx;
            double sum[3] = {0, 0, 0};
            double weight = 0;
            // Rounding up takes in the partly covered last row; the min stops rounding error in
            // the span from reading past the picture.
            for (int j = static_cast<int>(top); j < std::min(picture.height, static_cast<int>(std::ceil(bottom))); ++j)
                for (int i = static_cast<int>(left); i < std::min(picture.width, static_cast<int>(std::ceil(right)));
                     ++i) {
                    const double w = share(j, top, bottom) * share(i, left, right);
                    const std::uint8_t* p = picture.bgra.data() + (static_cast<std::size_t>(j) * picture.width + i) * 4;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += w * p[c];
                    weight += w;
                }
            std::uint8_t* q = out.bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            for (int c = 0; c < 3; ++c)
                q[c] = clampByte(weight > 0 ? sum[c] / weight : 0);
            q[3] = 255;
        }
    }
    return out;
}

// Mean absolute difference per colour channel, from 0 to 255, with alpha left out. The buffer must
// have the reference's width and height; its stride is in bytes and may include padding, while the
// reference's rows are packed.
double meanDifference(const Picture& reference, const std::uint8_t* bgra, std::size_t stride)
{
    double total = 0;
    for (int y = 0; y < reference.height; ++y) {
        const std::uint8_t* row = bgra + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* ref = reference.bgra.data() + static_cast<std::size_t>(y) * reference.width * 4;
        for (int x = 0; x < reference.width; ++x)
            for (int c = 0; c < 3; ++c)
                total += std::abs(int(row[x * 4 + c]) - int(ref[x * 4 + c]));
    }
    return total / (3.0 * reference.width * reference.height);
}

} // namespace colourtest
