#include "Platform/Media/StreamFacts.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace platform::media {

namespace {

const AVPixFmtDescriptor* samplesDescriptor(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    // Hardware surfaces and bitstream formats say nothing about the samples.
    if (d == nullptr || d->nb_components == 0 || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return nullptr;
    return d;
}

const AVPixFmtDescriptor* pixelFormat(const FormatDescription::CodecConfiguration& c)
{
    if (avcodec_get_type(static_cast<AVCodecID>(c.codecID)) != AVMEDIA_TYPE_VIDEO || c.format < 0)
        return nullptr;
    return samplesDescriptor(static_cast<AVPixelFormat>(c.format));
}

std::optional<std::string_view> chromaOf(const AVPixFmtDescriptor* d)
{
    if (d == nullptr || (d->flags & AV_PIX_FMT_FLAG_RGB) || d->nb_components < 3)
        return std::nullopt;
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1)
        return "4:2:0";
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0)
        return "4:2:2";
    if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0)
        return "4:4:4";
    return std::nullopt;
}

} // namespace

std::string_view rawValue(FieldOrder order)
{
    switch (order) {
    case FieldOrder::progressive: return "progressive";
    case FieldOrder::topFieldFirst: return "interlaced-tff";
    case FieldOrder::bottomFieldFirst: return "interlaced-bff";
    }
    return "progressive";
}

std::string_view scanType(FieldOrder order)
{
    return order == FieldOrder::progressive ? "progressive" : "interlaced";
}

std::string_view displayName(FieldOrder order)
{
    switch (order) {
    case FieldOrder::progressive: return "Progressive";
    case FieldOrder::topFieldFirst: return "Interlaced (top field first)";
    case FieldOrder::bottomFieldFirst: return "Interlaced (bottom field first)";
    }
    return "Progressive";
}

std::optional<int> videoBitDepth(const FormatDescription::CodecConfiguration& c)
{
    if (const AVPixFmtDescriptor* d = pixelFormat(c))
        return d->comp[0].depth;
    return std::nullopt;
}

std::optional<std::string_view> chromaSubsampling(const FormatDescription::CodecConfiguration& c)
{
    return chromaOf(pixelFormat(c));
}

std::optional<std::string_view> chromaSubsampling(std::string_view pixelFormatName)
{
    // An unknown name gives AV_PIX_FMT_NONE, which has no description.
    const std::string name(pixelFormatName);
    return chromaOf(samplesDescriptor(av_get_pix_fmt(name.c_str())));
}

std::optional<FieldOrder> fieldOrder(const FormatDescription::CodecConfiguration& c)
{
    // The second letter of libavcodec's order names the field shown first.
    switch (static_cast<AVFieldOrder>(c.fieldOrder)) {
    case AV_FIELD_PROGRESSIVE: return FieldOrder::progressive;
    case AV_FIELD_TT:
    case AV_FIELD_BT: return FieldOrder::topFieldFirst;
    case AV_FIELD_BB:
    case AV_FIELD_TB: return FieldOrder::bottomFieldFirst;
    default: return std::nullopt;
    }
}

std::optional<int> audioBitDepth(const FormatDescription::CodecConfiguration& c)
{
    const auto id = static_cast<AVCodecID>(c.codecID);
    if (avcodec_get_type(id) != AVMEDIA_TYPE_AUDIO)
        return std::nullopt;
    const bool pcm = id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (pcm) {
        if (c.bitsPerRawSample > 0)
            return c.bitsPerRawSample;
        if (const int bits = av_get_exact_bits_per_sample(id); bits > 0)
            return bits;
    }
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (d && (d->props & AV_CODEC_PROP_LOSSLESS) && c.bitsPerRawSample > 0)
        return c.bitsPerRawSample;
    return std::nullopt;
}

} // namespace platform::media
