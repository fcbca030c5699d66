/*
 * Builds the decoder's error values and turns them into text, numeric codes and a user-info
 * dictionary. A factory picks the kind and fills at most one detail: a URL, a message, a time or a
 * code. The other functions switch on the kind and read just the detail that belongs to it, and
 * the dictionary is put together from the text functions. A new kind therefore needs a case in
 * each of the text and code switches, and one in the comparison if it carries a detail.
 */
#include "ZOZEZizaz/Public/FFmpegError.h"

#include "Platform/Foundation/Format.h"

namespace ZOZEZizaz {

FFmpegError FFmpegError::fileNotFound(platform::Url url)
{
    // The URL is kept whole for the dictionary and for comparison, although the description shows
    // no more than its last component.
    FFmpegError e(Kind::fileNotFound);
    e.url_ = std::move(url);
    return e;
}

FFmpegError FFmpegError::invalidFormat(std::string message)
{
    FFmpegError e(Kind::invalidFormat);
    e.message_ = std::move(message);
    return e;
}

FFmpegError FFmpegError::codecNotSupported(std::string message)
{
    FFmpegError e(Kind::codecNotSupported);
    e.message_ = std::move(message);
    return e;
}

FFmpegError FFmpegError::decodeFailed(std::string message)
{
    FFmpegError e(Kind::decodeFailed);
    e.message_ = std::move(message);
    return e;
}

FFmpegError FFmpegError::seekFailed(double time)
{
    FFmpegError e(Kind::seekFailed);
    e.time_ = time;
    return e;
}

FFmpegError FFmpegError::nativePanic(std::string message)
{
    FFmpegError e(Kind::nativePanic);
    e.message_ = std::move(message);
    return e;
}

FFmpegError FFmpegError::unknown(std::int32_t code)
{
    // Keeps the raw code as given, since it is the one detail that tells two unknown errors apart.
    FFmpegError e(Kind::unknown);
    e.code_ = code;
    return e;
}

// These five kinds carry no detail, so two errors of the same one compare equal.
FFmpegError FFmpegError::memoryError() { return FFmpegError(Kind::memoryError); }
FFmpegError FFmpegError::notPrepared() { return FFmpegError(Kind::notPrepared); }
FFmpegError FFmpegError::invalidHandle() { return FFmpegError(Kind::invalidHandle); }
FFmpegError FFmpegError::alreadyInvalidated() { return FFmpegError(Kind::alreadyInvalidated); }
FFmpegError FFmpegError::cancelled() { return FFmpegError(Kind::cancelled); }

std::string FFmpegError::errorDescription() const
{
    // With no default case, compilers that check enum switches can point out a kind that was added
    // but not handled. The empty string after the switch is reached just for a value outside the
    // enum.
    switch (kind_) {
    case Kind::fileNotFound:
        return "File not found: " + url_.lastPathComponent();
    case Kind::invalidFormat:
        return "Invalid or unsupported format: " + message_;
    case Kind::codecNotSupported:
        return "Codec not supported: " + message_;
    case Kind::decodeFailed:
        return "Decode failed: " + message_;
    case Kind::seekFailed:
        // Rounded to two decimals for display: 12.5 gives "Seek failed at 12.50s". The exact time
        // stays available in the dictionary.
        return platform::format("Seek failed at %.2fs", time_);
    case Kind::nativePanic:
        return "Internal error (native code panic): " + message_;
    case Kind::unknown:
        // The code is printed signed, so -22 gives "Unknown error (code: -22)".
        return platform::format("Unknown error (code: %d)", code_);
    case Kind::memoryError:
        return "Memory allocation failed";
    case Kind::notPrepared:
        return "Decoder not prepared. Call prepare() first.";
    case Kind::invalidHandle:
        return "Invalid decoder handle";
    case Kind::alreadyInvalidated:
        return "Decoder has been invalidated";
    case Kind::cancelled:
        return "Operation cancelled";
    }
    return {};
}

std::string FFmpegError::failureReason() const
{
    switch (kind_) {
    case Kind::fileNotFound:
        return "The specified file does not exist or is not accessible.";
    case Kind::invalidFormat:
        return "The media format is not recognized or is corrupted.";
    case Kind::codecNotSupported:
        return "This codec is not included in the LGPL build.";
    case Kind::decodeFailed:
        return "The decoder encountered an error while processing the frame.";
    case Kind::seekFailed:
        return "The requested time position could not be reached.";
    case Kind::nativePanic:
        return "An unexpected error occurred in the native code.";
    case Kind::unknown:
        return "An unexpected error occurred.";
    case Kind::memoryError:
        return "Insufficient memory to complete the operation.";
    case Kind::notPrepared:
        return "The decoder must be prepared before accessing frames.";
    case Kind::invalidHandle:
        return "The decoder handle is no longer valid.";
    case Kind::alreadyInvalidated:
        return "The decoder has been invalidated and cannot be used.";
    case Kind::cancelled:
        return "The operation was cancelled by the user.";
    }
    return {};
}

std::optional<std::string> FFmpegError::recoverySuggestion() const
{
    // Kinds with the same remedy share a case: a bad handle and an invalidated decoder both call
    // for a new instance.
    switch (kind_) {
    case Kind::fileNotFound:
        return "Check that the file exists and the app has permission to access it.";
    case Kind::invalidFormat:
        return "Verify the file is a valid media file.";
    case Kind::codecNotSupported:
        return "Try converting the file to a supported format (H.264, VP9, AV1, etc.).";
    case Kind::decodeFailed:
        return "The file may be corrupted. Try re-encoding or using a different file.";
    case Kind::seekFailed:
        return "Try seeking to a different time or use a smaller tolerance.";
    case Kind::nativePanic:
    case Kind::unknown:
        return "Please report this issue with the media file if possible.";
    case Kind::memoryError:
        return "Close other applications to free memory, or reduce cache size.";
    case Kind::notPrepared:
        return "Call prepare() on the decoder before accessing frames.";
    case Kind::invalidHandle:
    case Kind::alreadyInvalidated:
        return "Create a new decoder instance.";
    case Kind::cancelled:
        // There is nothing to mend after a cancellation, and an absent value makes errorUserInfo()
        // leave its suggestion key out.
        return std::nullopt;
    }
    return std::nullopt;
}

std::int64_t FFmpegError::errorCode() const
{
    switch (kind_) {
    case Kind::fileNotFound: return 1;
    case Kind::invalidFormat: return 2;
    case Kind::codecNotSupported: return 3;
    case Kind::decodeFailed: return 4;
    case Kind::seekFailed: return 5;
    case Kind::nativePanic: return 98;
    // The raw code passes through unchanged and may equal one of the fixed numbers: unknown(5)
    // returns 5, as seekFailed does. Tell errors apart by kind, not by this number alone.
    case Kind::unknown: return code_;
    case Kind::memoryError: return 6;
    case Kind::notPrepared: return 7;
    case Kind::invalidHandle: return 8;
    case Kind::alreadyInvalidated: return 9;
    case Kind::cancelled: return 10;
    }
    return 0;
}

platform::UserInfo FFmpegError::errorUserInfo() const
{
    platform::UserInfo info;
    info.emplace(std::string(platform::NSLocalizedDescriptionKey), errorDescription());
    info.emplace(std::string(platform::NSLocalizedFailureReasonErrorKey), failureReason());
    // The key is added just when there is a suggestion, so a reader of the dictionary must allow
    // for its absence.
    if (auto suggestion = recoverySuggestion())
        info.emplace(std::string(platform::NSLocalizedRecoverySuggestionErrorKey), std::move(*suggestion));
    // Adds the detail in its own type, so callers need not parse it out of the text. Kinds with a
    // message get no extra entry, as the description already ends with that message.
    switch (kind_) {
    case Kind::fileNotFound:
        info.emplace("url", url_);
        break;
    case Kind::seekFailed:
        info.emplace("time", time_);
        break;
    case Kind::unknown:
        info.emplace("ffmpegErrorCode", code_);
        break;
    default:
        break;
    }
    return info;
}

bool operator==(const FFmpegError& a, const FFmpegError& b)
{
    // Once the kinds agree, a single switch on one side serves for both, and the details compared
    // below are ones both errors use.
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case FFmpegError::Kind::fileNotFound:
        return a.url_ == b.url_;
    case FFmpegError::Kind::invalidFormat:
    case FFmpegError::Kind::codecNotSupported:
    case FFmpegError::Kind::decodeFailed:
    case FFmpegError::Kind::nativePanic:
        return a.message_ == b.message_;
    case FFmpegError::Kind::seekFailed:
        // Compared exactly, without a tolerance: 1.0 and 1.0000001 differ although both read
        // "1.00s", and a NaN time is unequal even to itself.
        return a.time_ == b.time_;
    case FFmpegError::Kind::unknown:
        return a.code_ == b.code_;
    // Reached by the kinds without a detail. The default also takes in a kind added later, with no
    // compiler hint, so one that carries a detail needs its own case above.
    default:
        return true;
    }
}

} // namespace ZOZEZizaz
