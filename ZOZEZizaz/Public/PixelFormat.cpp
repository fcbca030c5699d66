/*
 * Translates a decoder's output format between its enum value, its raw text, the native core's
 * byte and the platform's pixel-buffer code. The raw text is also the coded form, so changing it
 * would make earlier encoded values unreadable.
 */
#include "ZOZEZizaz/Public/PixelFormat.h"

#include "Platform/Media/PixelBuffer.h"

namespace ZOZEZizaz {

std::string_view rawValue(PixelFormat format)
{
    switch (format) {
    case PixelFormat::bgra: return "bgra";
    case PixelFormat::nv12: return "nv12";
    case PixelFormat::yuv420p: return "yuv420p";
    }
    return "bgra";
}

std::optional<PixelFormat> pixelFormatFromRawValue(std::string_view raw)
{
    // Searching through rawValue() keeps both directions in step, but a new format must also be
    // added to allPixelFormats to be found. "NV12" finds nothing, as case counts.
    for (PixelFormat f : allPixelFormats)
        if (rawValue(f) == raw)
            return f;
    return std::nullopt;
}

PixelFormat pixelFormatFromNative(std::uint8_t value)
{
    switch (value) {
    case 1: return PixelFormat::nv12;
    case 2: return PixelFormat::yuv420p;
    // Takes in 0, the byte for bgra, and unknown bytes alike: 7 becomes bgra, which toQvrFormat()
    // turns into 0.
    default: return PixelFormat::bgra;
    }
}

std::uint8_t toQvrFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::bgra: return 0;
    case PixelFormat::nv12: return 1;
    case PixelFormat::yuv420p: return 2;
    }
    return 0;
}

std::uint32_t cvPixelFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::bgra: return platform::media::kPixelFormatBGRA;
    case PixelFormat::nv12: return platform::media::kPixelFormat420v;
    case PixelFormat::yuv420p: return platform::media::kPixelFormatY420;
    }
    return platform::media::kPixelFormatBGRA;
}

std::string description(PixelFormat format)
{
    switch (format) {
    case PixelFormat::bgra: return "BGRA (32-bit, Metal optimized)";
    case PixelFormat::nv12: return "NV12 (12-bit, VideoToolbox native)";
    case PixelFormat::yuv420p: return "YUV420P (12-bit, planar)";
    }
    return {};
}

int bytesPerPixel(PixelFormat format)
{
    // For the planar formats this counts the luma plane only. A 1920x1080 nv12 picture gives
    // 2073600 bytes this way, while its chroma adds half as much again.
    return format == PixelFormat::bgra ? 4 : 1;
}

bool isPlanar(PixelFormat format)
{
    // A new packed format would count as planar here until it is named.
    return format != PixelFormat::bgra;
}

} // namespace ZOZEZizaz

namespace platform::coding {

void Coding<ZOZEZizaz::PixelFormat>::encode(Encoder& e, const ZOZEZizaz::PixelFormat& v)
{
    e.encode(std::string(rawValue(v)));
}

ZOZEZizaz::PixelFormat Coding<ZOZEZizaz::PixelFormat>::decode(Decoder& d)
{
    return decodeRawValue<ZOZEZizaz::PixelFormat, std::string>(
        d, "PixelFormat", [](const std::string& raw) { return ZOZEZizaz::pixelFormatFromRawValue(raw); });
}

} // namespace platform::coding
