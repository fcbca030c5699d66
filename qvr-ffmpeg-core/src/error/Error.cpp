/*
 * Turns an error's kind, number and text into a readable message, a debug form and a numeric code,
 * and keeps a last error text for each thread. report() ties these together: it stores the display
 * text in the thread's slot and returns the code, so a caller holding just the number can fetch
 * the text through lastError() on the same thread.
 */
#include "qvr-ffmpeg-core/src/error/Error.h"

#include <optional>

extern "C" {
#include <libavutil/error.h>
}

namespace qvr_ffmpeg_core::error {

std::string Error::display() const
{
    switch (kind_) {
    case Kind::FileNotFound: return "File not found: " + text_;
    case Kind::InvalidFormat: return "Invalid format: " + text_;
    case Kind::CodecNotSupported: return "Codec not supported: " + text_;
    case Kind::DecodeFailed: return "Decode failed: " + text_;
    case Kind::SeekFailed: return "Seek failed at " + std::to_string(number_) + " microseconds";
    case Kind::Memory: return "Memory allocation failed";
    case Kind::InvalidHandle: return "Invalid decoder handle";
    case Kind::NotPrepared: return "Decoder not prepared";
    case Kind::FFmpeg: return "FFmpeg error " + std::to_string(number_) + ": " + text_;
    case Kind::Io: return "IO error: " + text_;
    case Kind::LockPoisoned: return "Lock poisoned";
    case Kind::Channel: return "Channel error: " + text_;
    case Kind::Unknown: return "Unknown error: " + text_;
    }
    // Reached only when kind_ holds a value outside the listed kinds.
    return "Unknown error: ";
}

std::string Error::debug() const
{
    auto quoted = [this](const char* name) { return std::string(name) + "(\"" + text_ + "\")"; };
    switch (kind_) {
    case Kind::FileNotFound: return quoted("FileNotFound");
    case Kind::InvalidFormat: return quoted("InvalidFormat");
    case Kind::CodecNotSupported: return quoted("CodecNotSupported");
    case Kind::DecodeFailed: return quoted("DecodeFailed");
    case Kind::SeekFailed: return "SeekFailed(" + std::to_string(number_) + ")";
    case Kind::Memory: return "Memory";
    case Kind::InvalidHandle: return "InvalidHandle";
    case Kind::NotPrepared: return "NotPrepared";
    case Kind::FFmpeg:
        return "FFmpeg { code: " + std::to_string(number_) + ", message: \"" + text_ + "\" }";
    case Kind::Io: return quoted("Io");
    case Kind::LockPoisoned: return "LockPoisoned";
    case Kind::Channel: return quoted("Channel");
    case Kind::Unknown: return quoted("Unknown");
    }
    return "Unknown";
}

uint32_t Error::code() const noexcept
{
    const auto p = static_cast<uint32_t>(kind_);
    // The code follows the enumerator's value, so reordering Kind changes it: 0 gives 1, 7 gives
    // 8, and 8 or above gives 99.
    return p < 8 ? p + 1 : 99;
}

const char* Error::what() const noexcept
{
    // Building the text allocates and may throw, which would terminate the program in a noexcept
    // function; the fixed literal needs no allocation.
    try {
        // Built on the first call and kept in the object, so the returned pointer outlives this
        // call.
        if (what_.empty())
            what_ = display();
        return what_.c_str();
    } catch (...) {
        return "qvr_ffmpeg_core error";
    }
}

std::string ffmpegErrorText(int errnum)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror returns a negative value when it has no description for the code.
    if (av_strerror(errnum, buf, sizeof buf) < 0)
        return "Error number " + std::to_string(errnum) + " occurred";
    return buf;
}

namespace {
thread_local std::optional<std::string> t_lastError;
}

void setLastError(const std::string& text)
{
    // A text with an interior NUL cannot be handed out as a C string.
    if (text.find('\0') != std::string::npos)
        t_lastError.reset();
    else
        t_lastError = text;
}

// Null when this thread has no stored text; otherwise the pointer holds only until the thread's
// next setLastError() or its end.
const char* lastError() noexcept
{
    return t_lastError ? t_lastError->c_str() : nullptr;
}

uint32_t report(const Error& e)
{
    setLastError(e.display());
    return e.code();
}

} // namespace qvr_ffmpeg_core::error
