#pragma once

#include <optional>
#include <string_view>

#include "Platform/Media/FormatDescription.h"

namespace platform::media {

// How the pictures of a video stream are scanned, by the field shown first.
enum class FieldOrder { progressive, topFieldFirst, bottomFieldFirst };

// "progressive", "interlaced-tff", "interlaced-bff".
std::string_view rawValue(FieldOrder order);
// "progressive" or "interlaced".
std::string_view scanType(FieldOrder order);
// "Progressive", "Interlaced (top field first)", "Interlaced (bottom field first)".
std::string_view displayName(FieldOrder order);

// What a stream states about itself in its decoder parameters. Each is absent
// when the stream does not say; none of them is guessed from the codec.

// Bits per component of the coded pictures, from the pixel format.
std::optional<int> videoBitDepth(const FormatDescription::CodecConfiguration& configuration);
// "4:2:0", "4:2:2" or "4:4:4", from the pixel format's chroma planes.
std::optional<std::string_view> chromaSubsampling(const FormatDescription::CodecConfiguration& configuration);
// The same for a pixel format named as libavutil names it ("yuv422p10le"),
// so that both routes tell a stream's chroma by one rule.
std::optional<std::string_view> chromaSubsampling(std::string_view pixelFormatName);
std::optional<FieldOrder> fieldOrder(const FormatDescription::CodecConfiguration& configuration);
// Bits per stored sample: exact for PCM (24 for 24-bit samples decoded into
// 32-bit ones), the raw sample size lossless codecs report; absent for lossy
// codecs.
std::optional<int> audioBitDepth(const FormatDescription::CodecConfiguration& configuration);

} // namespace platform::media
