/*
 * Translates codec categories to their text and back through one table, which the coding functions
 * also rely on. Both directions scan the same rows, so they cannot drift apart.
 */
#include "ZOZEZizaz/Public/CodecCategory.h"

#include <array>
#include <string>
#include <utility>

namespace ZOZEZizaz {

namespace {

// A new enumerator needs a row here and a larger array count. Without a row it would be written as
// "other" and its own text would not be recognised.
constexpr std::array<std::pair<CodecCategory, std::string_view>, 12> kCategoryRaw {{
    {CodecCategory::h264, "h264"},
    {CodecCategory::hevc, "hevc"},
    {CodecCategory::vp8, "vp8"},
    {CodecCategory::vp9, "vp9"},
    {CodecCategory::av1, "av1"},
    {CodecCategory::prores, "prores"},
    {CodecCategory::dnxhd, "dnxhd"},
    {CodecCategory::mpeg1, "mpeg1"},
    {CodecCategory::mpeg2, "mpeg2"},
    {CodecCategory::mpeg4, "mpeg4"},
    {CodecCategory::mjpeg, "mjpeg"},
    {CodecCategory::other, "other"},
}};

} // namespace

std::string_view rawValue(CodecCategory category)
{
    for (const auto& [c, raw] : kCategoryRaw)
        if (c == category)
            return raw;
    return "other";
}

std::optional<CodecCategory> codecCategoryFromRawValue(std::string_view raw)
{
    for (const auto& [c, text] : kCategoryRaw)
        if (text == raw)
            return c;
    // Unknown text gives no value rather than CodecCategory::other, so a caller can tell it from a
    // real "other". The match is exact, including case.
    return std::nullopt;
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::CodecCategory;

void Coding<CodecCategory>::encode(Encoder& e, const CodecCategory& v)
{
    e.encode(std::string(rawValue(v)));
}

CodecCategory Coding<CodecCategory>::decode(Decoder& d)
{
    return decodeRawValue<CodecCategory, std::string>(
        d, "CodecCategory", [](const std::string& raw) { return ZOZEZizaz::codecCategoryFromRawValue(raw); });
}

} // namespace platform::coding
