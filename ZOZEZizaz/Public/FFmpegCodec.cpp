#include "ZOZEZizaz/Public/FFmpegCodec.h"

#include <array>
#include <utility>

#include "Platform/Foundation/Text.h"

namespace ZOZEZizaz {

namespace {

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

// Lower-cased decoder names and their category, in the order they are tried.
constexpr std::array<std::pair<std::string_view, CodecCategory>, 20> kNameCategory {{
    {"h264", CodecCategory::h264},
    {"avc", CodecCategory::h264},
    {"avc1", CodecCategory::h264},
    {"hevc", CodecCategory::hevc},
    {"h265", CodecCategory::hevc},
    {"hvc1", CodecCategory::hevc},
    {"hev1", CodecCategory::hevc},
    {"vp8", CodecCategory::vp8},
    {"vp9", CodecCategory::vp9},
    {"av1", CodecCategory::av1},
    {"libaom-av1", CodecCategory::av1},
    {"libdav1d", CodecCategory::av1},
    {"prores", CodecCategory::prores},
    {"prores_ks", CodecCategory::prores},
    {"dnxhd", CodecCategory::dnxhd},
    {"dnxhr", CodecCategory::dnxhd},
    {"mpeg1video", CodecCategory::mpeg1},
    {"mpeg2video", CodecCategory::mpeg2},
    {"mpeg4", CodecCategory::mpeg4},
    {"mjpeg", CodecCategory::mjpeg},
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
    return std::nullopt;
}

CodecCategory FFmpegCodec::category() const
{
    const std::string lower = platform::text::lowercased(name_);
    for (const auto& [n, c] : kNameCategory)
        if (n == lower)
            return c;
    return CodecCategory::other;
}

bool FFmpegCodec::isIntraOnly() const
{
    const CodecCategory c = category();
    return c == CodecCategory::prores || c == CodecCategory::dnxhd || c == CodecCategory::mjpeg;
}

} // namespace ZOZEZizaz

namespace platform::coding {

using ZOZEZizaz::CodecCategory;
using ZOZEZizaz::FFmpegCodec;

void Coding<FFmpegCodec>::encode(Encoder& e, const FFmpegCodec& v)
{
    auto c = e.keyed();
    c.encode("name", v.name());
    c.encode("longName", v.longName());
    c.encodeIfPresent("fourCC", v.fourCC());
}

FFmpegCodec Coding<FFmpegCodec>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto name = c.decode<std::string>("name");
    auto longName = c.decode<std::string>("longName");
    auto fourCC = c.decodeIfPresent<std::string>("fourCC");
    return FFmpegCodec(std::move(name), std::move(longName), std::move(fourCC));
}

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
