#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "QVRMediaHolder/Core/Hasher.h"

namespace platform::media {
struct FormatDescription;
}

namespace QVRMediaHolder {

// The codec of a track: its four-character code as text and a display name.
class CodecInfo {
public:
    CodecInfo(std::string fourCC, std::string displayName, std::optional<std::string> profile = std::nullopt,
              std::optional<std::string> level = std::nullopt)
        : fourCC_(std::move(fourCC))
        , displayName_(std::move(displayName))
        , profile_(std::move(profile))
        , level_(std::move(level))
    {
    }

    // From a 32-bit code (first character in the most significant byte):
    // `fourCC` is the four bytes as UTF-8 with ill-formed bytes replaced
    // (blanks and NULs kept); `displayName` is the registry's name of the
    // white-space-trimmed code, or that trimmed code. No profile or level.
    static CodecInfo from(std::uint32_t fourCC);
    // The same for a format description's media subtype.
    static CodecInfo from(const platform::media::FormatDescription& formatDescription);

    const std::string& fourCC() const { return fourCC_; }
    const std::string& displayName() const { return displayName_; }
    const std::optional<std::string>& profile() const { return profile_; }
    const std::optional<std::string>& level() const { return level_; }

    void hash(Hasher& hasher) const;
    std::size_t hashValue() const;

    friend bool operator==(const CodecInfo&, const CodecInfo&) = default;

private:
    std::string fourCC_;
    std::string displayName_;
    std::optional<std::string> profile_;
    std::optional<std::string> level_;
};

} // namespace QVRMediaHolder

// Keyed: "fourCC", "displayName", "profile" (optional), "level" (optional).
template <>
struct platform::coding::Coding<QVRMediaHolder::CodecInfo> {
    static void encode(Encoder& e, const QVRMediaHolder::CodecInfo& v);
    static QVRMediaHolder::CodecInfo decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::CodecInfo> {
    std::size_t operator()(const QVRMediaHolder::CodecInfo& v) const { return v.hashValue(); }
};
