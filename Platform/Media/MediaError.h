#pragma once

#include <cstdint>
#include <string_view>

namespace platform::media {

// Errors of the media framework are platform errors of this domain with one
// of the codes below; the user info carries a localized description and,
// where known, a failure reason (FFmpeg's own text).
inline constexpr std::string_view MediaErrorDomain = "AVFoundationErrorDomain";

enum MediaErrorCode : std::int64_t {
    mediaErrorUnknown = -11800,
    mediaErrorDecodeFailed = -11821,
    mediaErrorFileFormatNotRecognized = -11828,
    mediaErrorFailedToParse = -11853,
    mediaErrorDecoderNotFound = -11833,
    mediaErrorUnsupportedURL = -11850,
    mediaErrorOperationNotAllowed = -11862,
    mediaErrorOperationCancelled = -11878,
};

} // namespace platform::media
