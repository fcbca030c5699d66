#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "Platform/Foundation/Coding.h"

namespace ZOZEZizaz {

// The family a codec belongs to, from its short name.
enum class CodecCategory { h264, hevc, vp8, vp9, av1, prores, dnxhd, mpeg1, mpeg2, mpeg4, mjpeg, other };

// The raw text of a category (its case name).
std::string_view rawValue(CodecCategory category);
std::optional<CodecCategory> codecCategoryFromRawValue(std::string_view raw);

} // namespace ZOZEZizaz

// The raw text.
template <>
struct platform::coding::Coding<ZOZEZizaz::CodecCategory> {
    static void encode(Encoder& e, const ZOZEZizaz::CodecCategory& v);
    static ZOZEZizaz::CodecCategory decode(Decoder& d);
};

template <>
struct std::hash<ZOZEZizaz::CodecCategory> {
    std::size_t operator()(ZOZEZizaz::CodecCategory c) const { return std::hash<std::string_view>{}(rawValue(c)); }
};
