#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Coding.h"

namespace ZOZEZizaz {

// The pixel format in which a decoder delivers its pictures.
enum class PixelFormat { bgra, nv12, yuv420p };

inline constexpr std::array<PixelFormat, 3> allPixelFormats {PixelFormat::bgra, PixelFormat::nv12,
                                                             PixelFormat::yuv420p};

// "bgra", "nv12", "yuv420p".
std::string_view rawValue(PixelFormat format);
// Exact, case-sensitive match of a raw value.
std::optional<PixelFormat> pixelFormatFromRawValue(std::string_view raw);
// From the native core's byte: 0 bgra, 1 nv12, 2 yuv420p, anything else bgra.
PixelFormat pixelFormatFromNative(std::uint8_t value);
// The native core's byte for the format.
std::uint8_t toQvrFormat(PixelFormat format);
// The platform pixel-buffer format: 'BGRA', '420v' (video range), 'y420'.
std::uint32_t cvPixelFormat(PixelFormat format);

// "BGRA (32-bit, Metal optimized)", ...
std::string description(PixelFormat format);
int bytesPerPixel(PixelFormat format);
bool isPlanar(PixelFormat format);

} // namespace ZOZEZizaz

// The raw text.
template <>
struct platform::coding::Coding<ZOZEZizaz::PixelFormat> {
    static void encode(Encoder& e, const ZOZEZizaz::PixelFormat& v);
    static ZOZEZizaz::PixelFormat decode(Decoder& d);
};

template <>
struct std::hash<ZOZEZizaz::PixelFormat> {
    std::size_t operator()(ZOZEZizaz::PixelFormat f) const { return std::hash<std::string_view>{}(rawValue(f)); }
};
