#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Coding.h"
#include "ZOZEZizaz/Public/CodecCategory.h"

namespace ZOZEZizaz {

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
