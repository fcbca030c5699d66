/*
 * Holds what is known about one video stream, derives shape, HDR and bit-depth answers from it,
 * and converts it to and from a keyed form. The constructor takes the basic facts; picture timing,
 * pixel shape and timescale arrive later through setters that replace unusable values. Depth and
 * chroma answers are worked out from the pixel format's name on each call, not stored. Decoding
 * follows the same path: it constructs the track, then sets the pixel shape.
 */
#include "ZOZEZizaz/Public/FFmpegVideoTrack.h"

#include "Platform/Foundation/Format.h"

#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace ZOZEZizaz {

FFmpegVideoTrack::FFmpegVideoTrack(int index, FFmpegCodec codec, int width, int height, double frameRate,
                                   std::optional<std::int64_t> bitRate, std::string pixelFormat,
                                   bool isHardwareDecodable, std::optional<std::string> colorSpace,
                                   std::optional<std::string> colorPrimaries,
                                   std::optional<std::string> colorTransfer, ColorRange colorRange,
                                   std::optional<int> bitDepth, std::optional<platform::media::FieldOrder> fieldOrder)
    : index_(index)
    , codec_(std::move(codec))
    , width_(width)
    , height_(height)
    , frameRate_(frameRate)
    , bitRate_(bitRate)
    , pixelFormat_(std::move(pixelFormat))
    , isHardwareDecodable_(isHardwareDecodable)
    , colorSpace_(std::move(colorSpace))
    , colorPrimaries_(std::move(colorPrimaries))
    , colorTransfer_(std::move(colorTransfer))
    , colorRange_(colorRange)
    , bitDepth_(bitDepth)
    , fieldOrder_(fieldOrder)
{
}

platform::Size FFmpegVideoTrack::size() const
{
    return {static_cast<double>(width_), static_cast<double>(height_)};
}

void FFmpegVideoTrack::setPictureTiming(std::optional<double> realFrameRate, platform::MediaTime smallestPictureStep)
{
    // The optional is tested before it is read. An infinite, NaN, zero or negative rate is stored
    // as absent, so a present realFrameRate() is always finite and positive.
    realFrameRate_ = realFrameRate && std::isfinite(*realFrameRate) && *realFrameRate > 0 ? realFrameRate : std::nullopt;
    // A step of zero or less cannot separate two pictures and is stored as invalid, the same mark
    // as "not known"; value is looked at only once the time is known to be numeric.
    smallestPictureStep_ = smallestPictureStep.isNumeric() && smallestPictureStep.value > 0 ? smallestPictureStep
                                                                                              : platform::MediaTime::invalid;
}

double FFmpegVideoTrack::aspectRatio() const
{
    // Both sides are converted first, as integer division would turn 1920x1080 into 1 instead of
    // about 1.78. A height of zero or less gives 0, which displayAspectRatio() then keeps at 0.
    return height_ > 0 ? static_cast<double>(width_) / static_cast<double>(height_) : 0.0;
}

bool FFmpegVideoTrack::isHDR() const
{
    // An absent transfer gives false, and the test must come first because the comparisons read
    // the optional.
    return colorTransfer_ && (*colorTransfer_ == "smpte2084" || *colorTransfer_ == "arib-std-b67");
}

bool FFmpegVideoTrack::isHighBitDepth() const
{
    return isHighBitDepthPixelFormat(pixelFormat_);
}

std::optional<std::string> FFmpegVideoTrack::chromaSubsampling() const
{
    // The platform's answer is copied into a string the caller owns.
    if (const auto chroma = platform::media::chromaSubsampling(pixelFormat_))
        return std::string(*chroma);
    return std::nullopt;
}

std::string FFmpegVideoTrack::description() const
{
    return platform::format("%s %dx%d @ %.2ffps", codec_.name(), width_, height_, frameRate_);
}

bool isHighBitDepthPixelFormat(std::string_view pixelFormatName)
{
    // A name such as "yuv420p10" without its byte-order suffix is understood
    // too; an unknown name gives AV_PIX_FMT_NONE and no description.
    const std::string name(pixelFormatName);
    // FFmpeg's lookup needs a null-terminated name, which a string_view does not promise; hence
    // the std::string copy.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(av_get_pix_fmt(name.c_str()));
    if (!desc)
        return false;
    // The descriptor's comp array has four entries, which the second bound respects. One deep
    // component is enough: "yuv420p10" has 10-bit components and gives true, "yuv420p" has 8-bit
    // ones and gives false.
    for (int i = 0; i < desc->nb_components && i < 4; ++i)
        if (desc->comp[i].depth > 8)
            return true;
    return false;
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::ColorRange;
using ZOZEZizaz::FFmpegCodec;
using ZOZEZizaz::FFmpegVideoTrack;

void Coding<FFmpegVideoTrack>::encode(Encoder& e, const FFmpegVideoTrack& v)
{
    auto c = e.keyed();
    c.encode("index", static_cast<std::int64_t>(v.index()));
    c.encode("codec", v.codec());
    c.encode("width", static_cast<std::int64_t>(v.width()));
    c.encode("height", static_cast<std::int64_t>(v.height()));
    c.encode("frameRate", v.frameRate());
    // Absent optionals leave their key out, so decode must read the same keys with
    // decodeIfPresent. The real frame rate, smallest picture step and timescale are not written; a
    // decoded track has them unset.
    c.encodeIfPresent("bitRate", v.bitRate());
    c.encode("pixelFormat", v.pixelFormat());
    c.encode("isHardwareDecodable", v.isHardwareDecodable());
    c.encodeIfPresent("colorSpace", v.colorSpace());
    c.encodeIfPresent("colorPrimaries", v.colorPrimaries());
    c.encodeIfPresent("colorTransfer", v.colorTransfer());
    c.encode("colorRange", v.colorRange());
    c.encodeIfPresent("bitDepth", v.bitDepth());
    // Stored as the platform's text for the order, not as the enumerator's number, so reordering
    // the enum does not change the coded form.
    if (v.fieldOrder())
        c.encode("fieldOrder", std::string(platform::media::rawValue(*v.fieldOrder())));
    c.encode("pixelAspectRatio", v.pixelAspectRatio());
}

FFmpegVideoTrack Coding<FFmpegVideoTrack>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto index = c.decode<int>("index");
    auto codec = c.decode<FFmpegCodec>("codec");
    auto width = c.decode<int>("width");
    auto height = c.decode<int>("height");
    auto frameRate = c.decode<double>("frameRate");
    auto bitRate = c.decodeIfPresent<std::int64_t>("bitRate");
    auto pixelFormat = c.decode<std::string>("pixelFormat");
    auto hardware = c.decode<bool>("isHardwareDecodable");
    auto colorSpace = c.decodeIfPresent<std::string>("colorSpace");
    auto colorPrimaries = c.decodeIfPresent<std::string>("colorPrimaries");
    auto colorTransfer = c.decodeIfPresent<std::string>("colorTransfer");
    auto colorRange = c.decode<ColorRange>("colorRange");
    auto bitDepth = c.decodeIfPresent<int>("bitDepth");
    std::optional<platform::media::FieldOrder> fieldOrder;
    // A missing key and an explicit null both leave the field order absent.
    if (c.contains("fieldOrder") && !c.decodeNull("fieldOrder")) {
        // The text is matched against the raw value of each listed order; an enumerator added
        // later must join this list to be readable. Text that matches none yields an empty
        // optional.
        fieldOrder = decodeRawValue<platform::media::FieldOrder, std::string>(
            c.decoderFor("fieldOrder"), "FieldOrder", [](const std::string& raw) {
                std::optional<platform::media::FieldOrder> found;
                for (auto order : {platform::media::FieldOrder::progressive, platform::media::FieldOrder::topFieldFirst,
                                   platform::media::FieldOrder::bottomFieldFirst})
                    if (platform::media::rawValue(order) == raw)
                        found = order;
                return found;
            });
    }
    // Written before the pixel shape was part of the form: square pixels.
    const double pixelAspectRatio = c.decodeIfPresent<double>("pixelAspectRatio").value_or(1.0);
    FFmpegVideoTrack track(index, std::move(codec), width, height, frameRate, bitRate, std::move(pixelFormat), hardware,
                           std::move(colorSpace), std::move(colorPrimaries), std::move(colorTransfer), colorRange,
                           bitDepth, fieldOrder);
    // The constructor has no parameter for the pixel shape. Going through the setter also checks
    // the decoded number: 0, a negative value or one of 1e6 and more becomes 1.0.
    track.setPixelAspectRatio(pixelAspectRatio);
    return track;
}

} // namespace platform::coding
