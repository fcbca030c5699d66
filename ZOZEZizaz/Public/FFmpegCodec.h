#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Coding.h"

namespace ZOZEZizaz {

// The family a codec belongs to, from its short name.
enum class CodecCategory { h264, hevc, vp8, vp9, av1, prores, dnxhd, mpeg1, mpeg2, mpeg4, mjpeg, other };

// The raw text of a category (its case name).
std::string_view rawValue(CodecCategory category);
std::optional<CodecCategory> codecCategoryFromRawValue(std::string_view raw);

// A stream's codec as the native core names it.
class FFmpegCodec {
public:
    FFmpegCodec(std::string name, std::string longName, std::optional<std::string> fourCC = std::nullopt)
        : name_(std::move(name))
        , longName_(std::move(longName))
        , fourCC_(std::move(fourCC))
    {
    }

    const std::string& name() const { return name_; }
    const std::string& longName() const { return longName_; }
    const std::optional<std::string>& fourCC() const { return fourCC_; }

    // By exact match of the lower-cased name; no prefix matching
    // ("libx264" is `other`).
    CodecCategory category() const;
    // ProRes, DNxHD and Motion JPEG.
    bool isIntraOnly() const;

    friend bool operator==(const FFmpegCodec&, const FFmpegCodec&) = default;

private:
    std::string name_;
    std::string longName_;
    std::optional<std::string> fourCC_;
};

} // namespace ZOZEZizaz

// Keyed: "name", "longName", "fourCC" (optional).
template <>
struct platform::coding::Coding<ZOZEZizaz::FFmpegCodec> {
    static void encode(Encoder& e, const ZOZEZizaz::FFmpegCodec& v);
    static ZOZEZizaz::FFmpegCodec decode(Decoder& d);
};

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
