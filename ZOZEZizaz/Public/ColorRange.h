/*
 * Declares a picture's sample range with its text conversions, coding and hash, all of which go
 * through the same raw text.
 */
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "Platform/Foundation/Coding.h"

namespace ZOZEZizaz {

// A picture's sample range.
enum class ColorRange { full, limited, unknown };

std::string_view rawValue(ColorRange range);
// Empty for text that matches no enumerator exactly; "unknown" itself is a valid match.
std::optional<ColorRange> colorRangeFromRawValue(std::string_view raw);

} // namespace ZOZEZizaz

// The raw text.
template <>
struct platform::coding::Coding<ZOZEZizaz::ColorRange> {
    static void encode(Encoder& e, const ZOZEZizaz::ColorRange& v);
    static ZOZEZizaz::ColorRange decode(Decoder& d);
};

template <>
struct std::hash<ZOZEZizaz::ColorRange> {
    std::size_t operator()(ZOZEZizaz::ColorRange c) const { return std::hash<std::string_view>{}(rawValue(c)); }
};
