/*
 * Builds the version texts: the overloads without arguments pass the real native core on to those
 * taking an api, and the full description embeds the FFmpeg text they return.
 */
#include "ZOZEZizaz/Public/ZOZEZizazVersion.h"

#include "ZOZEZizaz/Internal/NativeCoreApi.h"

namespace ZOZEZizaz {

std::string ZOZEZizazVersion::ffmpegVersion()
{
    return ffmpegVersion(*realNativeCore());
}

std::string ZOZEZizazVersion::ffmpegVersion(NativeCoreApi& api)
{
    const char* text = api.ffmpegVersion();
    // Null is tested first because building a std::string from a null pointer is undefined.
    return text ? std::string(text) : std::string("Not loaded");
}

std::string ZOZEZizazVersion::fullDescription()
{
    return fullDescription(*realNativeCore());
}

std::string ZOZEZizazVersion::fullDescription(NativeCoreApi& api)
{
    return "ZOZEZizaz " + std::string(version) + " (" + std::string(buildType) + ")\nFFmpeg: " + ffmpegVersion(api)
        + "\nPlatform: " + std::string(platformName);
}

} // namespace ZOZEZizaz
