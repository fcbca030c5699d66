/*
 * Maps a codec's name to a category by table lookup and saves or restores the codec through keyed
 * coding. The intra-only test builds on the category, so a name added to the table reaches both
 * answers. Encoding and decoding must agree on their three keys, and neither stores the category,
 * which is worked out again on each call.
 */
#include "ZOZEZizaz/Public/FFmpegCodec.h"

#include <array>
#include <utility>

#include "Platform/Foundation/Text.h"

namespace ZOZEZizaz {

namespace {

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

CodecCategory FFmpegCodec::category() const
{
    // Lower-casing makes "HEVC" match the table's fourth entry, "hevc". The table's own names must
    // therefore stay lower case, or they would not be found.
    const std::string lower = platform::text::lowercased(name_);
    for (const auto& [n, c] : kNameCategory)
        if (n == lower)
            return c;
    return CodecCategory::other;
}

bool FFmpegCodec::isIntraOnly() const
{
    const CodecCategory c = category();
    // Going by category covers aliases: "dnxhr" maps to dnxhd and gives true. H.264 gives false
    // even for a stream made of key frames alone.
    return c == CodecCategory::prores || c == CodecCategory::dnxhd || c == CodecCategory::mjpeg;
}

} // namespace ZOZEZizaz

namespace platform::coding {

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

} // namespace platform::coding
