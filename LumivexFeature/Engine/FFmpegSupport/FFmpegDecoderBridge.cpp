#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace LumivexFeature {

namespace {

std::string lowerExtension(const platform::Url& url)
{
    std::string ext = url.pathExtension();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

constexpr std::array<std::string_view, 14> kFFmpegExtensions {"webm", "mkv", "avi", "mpg",  "mpeg", "m2v", "m2ts",
                                                              "mts",  "ts",  "mxf", "wmv", "asf",  "flv", "f4v"};
constexpr std::array<std::string_view, 5> kRawElementaryExtensions {"hevc", "h265", "265", "h264", "264"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

bool FFmpegDecoderBridge::requiresFFmpeg(const platform::Url& url)
{
    return contains(kFFmpegExtensions, lowerExtension(url));
}

bool FFmpegDecoderBridge::isRawElementaryStream(const platform::Url& url)
{
    return contains(kRawElementaryExtensions, lowerExtension(url));
}

} // namespace LumivexFeature
