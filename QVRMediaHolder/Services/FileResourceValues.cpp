/*
 * Reads a file's size, dates and content type from a URL. One statx call supplies the file
 * system's part, and a fixed table turns the extension into a type identifier. Values the file
 * system does not report stay absent, while a failing call throws.
 */
#include "QVRMediaHolder/Services/FileResourceValues.h"

#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"

namespace QVRMediaHolder {

namespace {

// Converts through timespec, the form platform::Date accepts, and keeps the nanoseconds.
platform::Date dateOf(const struct statx_timestamp& t)
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return platform::Date::fromTimespec(ts);
}

} // namespace

FileResourceValues FileResourceValues::read(const platform::Url& url)
{
    const std::string path = url.path();
    // An embedded NUL would end the C string early, so statx would answer for a different, shorter
    // path. Such URLs are reported as missing files.
    if (!url.isFileURL() || path.empty() || path.find('\0') != std::string::npos)
        throw platform::PlatformError::fromErrno(ENOENT, path);
    struct statx st {};
    // A URL read through a held file: that file, wherever its path went.
    if (::statx(AT_FDCWD, url.readingPath().c_str(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st)
        != 0)
        throw platform::PlatformError::fromErrno(errno, path);
    FileResourceValues values;
    // The returned mask says which fields were really filled in; an unset bit means the zero in
    // the structure is no answer. A directory gets no size but can still have dates.
    if ((st.stx_mask & STATX_TYPE) && S_ISREG(st.stx_mode) && (st.stx_mask & STATX_SIZE))
        values.size = st.stx_size;
    if (st.stx_mask & STATX_BTIME)
        values.creationDate = dateOf(st.stx_btime);
    if (st.stx_mask & STATX_MTIME)
        values.modificationDate = dateOf(st.stx_mtime);
    values.contentType = contentTypeForExtension(url.pathExtension());
    return values;
}

std::optional<std::string> FileResourceValues::contentTypeForExtension(std::string_view extension)
{
    // The keys must be lowercase, since the lookup lowercases only its argument. The array size
    // has to match the rows: unfilled entries would be empty pairs and match an empty extension.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> table {{
        {"jpg", "public.jpeg"},
        {"jpeg", "public.jpeg"},
        {"png", "public.png"},
        {"gif", "com.compuserve.gif"},
        {"tiff", "public.tiff"},
        {"tif", "public.tiff"},
        {"heic", "public.heic"},
        {"heif", "public.heif"},
        {"webp", "org.webmproject.webp"},
        {"bmp", "com.microsoft.bmp"},
        {"ico", "com.microsoft.ico"},
        {"mov", "com.apple.quicktime-movie"},
        {"mp4", "public.mpeg-4"},
        {"m4v", "com.apple.m4v-video"},
        {"3gp", "public.3gpp"},
        {"3g2", "public.3gpp2"},
        {"m4a", "com.apple.m4a-audio"},
        {"aac", "public.aac-audio"},
        {"mp3", "public.mp3"},
        {"wav", "com.microsoft.waveform-audio"},
        {"aiff", "public.aiff-audio"},
        {"aif", "public.aiff-audio"},
        {"caf", "com.apple.coreaudio-format"},
        {"ts", "public.mpeg-2-transport-stream"},
        {"mts", "public.avchd-mpeg-2-transport-stream"},
        {"m2ts", "public.avchd-mpeg-2-transport-stream"},
    }};
    // "MOV" and "mov" find the same row.
    const std::string key = platform::text::lowercased(extension);
    for (const auto& [ext, type] : table)
        if (ext == key)
            return std::string(type);
    return std::nullopt;
}

} // namespace QVRMediaHolder
