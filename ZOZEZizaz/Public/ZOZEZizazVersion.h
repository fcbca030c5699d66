#pragma once

#include <string>
#include <string_view>

namespace ZOZEZizaz {

class NativeCoreApi;

// Version texts of the wrapper and the FFmpeg it runs on.
class ZOZEZizazVersion {
public:
    ZOZEZizazVersion() = delete;

    static constexpr std::string_view version = "0.1.0";
    static constexpr std::string_view buildType = "development";
    static constexpr std::string_view minimumMacOSVersion = "14.0";
    // The platform this build runs on.
    static constexpr std::string_view platformName = "Linux";

    // The linked FFmpeg's version text as the native core reports it, or
    // "Not loaded" when it reports none; asked anew on every call.
    static std::string ffmpegVersion();
    static std::string ffmpegVersion(NativeCoreApi& api);

    // "ZOZEZizaz 0.1.0 (development)\nFFmpeg: <version>\nPlatform: Linux".
    static std::string fullDescription();
    static std::string fullDescription(NativeCoreApi& api);
};

} // namespace ZOZEZizaz
