/*
 * Maps a file-name extension to its type identifier by lowercasing it and scanning a fixed table
 * for an exact match. The table is built at compile time from string literals, so lookups need no
 * set-up or lock, and the hit is copied into a string the caller owns.
 */
#include "Platform/Foundation/ContentType.h"

#include <array>
#include <utility>

#include "Platform/Foundation/Text.h"

namespace platform {

namespace {

// Keys must be lowercase and without a dot, or the lookup can't reach them. The size has to follow
// the rows: one row too many fails to compile, while one too few leaves an empty pair that an
// empty extension would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kTypes {{
    {"mov", "com.apple.quicktime-movie"},
    {"qt", "com.apple.quicktime-movie"},
    {"mp4", "public.mpeg-4"},
    {"m4v", "com.apple.m4v-video"},
    {"m4a", "com.apple.m4a-audio"},
    {"3gp", "public.3gpp"},
    {"3g2", "public.3gpp2"},
    {"aac", "public.aac-audio"},
    {"mp3", "public.mp3"},
    {"wav", "com.microsoft.waveform-audio"},
    {"aiff", "public.aiff-audio"},
    {"aif", "public.aiff-audio"},
    {"aifc", "public.aifc-audio"},
    {"caf", "com.apple.coreaudio-format"},
    {"ts", "public.mpeg-2-transport-stream"},
    {"mts", "public.avchd-mpeg-2-transport-stream"},
    {"m2ts", "public.avchd-mpeg-2-transport-stream"},
    {"mpg", "public.mpeg"},
    {"mpeg", "public.mpeg"},
    {"m2v", "public.mpeg-2-video"},
    {"avi", "public.avi"},
    {"mkv", "org.matroska.mkv"},
    {"webm", "org.webmproject.webm"},
    {"flac", "org.xiph.flac"},
    {"mxf", "org.smpte.mxf"},
    {"wmv", "com.microsoft.windows-media-wmv"},
    {"asf", "com.microsoft.advanced-systems-format"},
    {"flv", "com.adobe.flash.video"},
    {"png", "public.png"},
    {"jpg", "public.jpeg"},
    {"jpeg", "public.jpeg"},
    {"gif", "com.compuserve.gif"},
    {"tif", "public.tiff"},
    {"tiff", "public.tiff"},
    {"heic", "public.heic"},
    {"webp", "org.webmproject.webp"},
    {"bmp", "com.microsoft.bmp"},
    {"ico", "com.microsoft.ico"},
}};

} // namespace

std::optional<std::string> contentTypeForExtension(std::string_view extension)
{
    // "MP4" becomes "mp4" and matches; ".mp4" keeps its dot and finds nothing.
    const std::string lower = text::lowercased(extension);
    for (const auto& [ext, type] : kTypes) {
        if (ext == lower) {
            return std::string(type);
        }
    }
    return std::nullopt;
}

} // namespace platform
