/*
 * Converts sample ranges to text and back, and uses that text as their encoded form.
 */
#include "ZOZEZizaz/Public/ColorRange.h"

#include <string>

namespace ZOZEZizaz {

std::string_view rawValue(ColorRange range)
{
    switch (range) {
    case ColorRange::full: return "full";
    case ColorRange::limited: return "limited";
    case ColorRange::unknown: return "unknown";
    }
    // Reached just for a value outside the enumerators, such as one made by a cast.
    return "unknown";
}

std::optional<ColorRange> colorRangeFromRawValue(std::string_view raw)
{
    // The reverse lookup reuses rawValue, so the texts are written once. A new enumerator must
    // also join this list, or its text would encode but not be found again.
    for (ColorRange r : {ColorRange::full, ColorRange::limited, ColorRange::unknown})
        if (rawValue(r) == raw)
            return r;
    return std::nullopt;
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::ColorRange;

void Coding<ColorRange>::encode(Encoder& e, const ColorRange& v)
{
    e.encode(std::string(rawValue(v)));
}

ColorRange Coding<ColorRange>::decode(Decoder& d)
{
    return decodeRawValue<ColorRange, std::string>(
        d, "ColorRange", [](const std::string& raw) { return ZOZEZizaz::colorRangeFromRawValue(raw); });
}

} // namespace platform::coding
