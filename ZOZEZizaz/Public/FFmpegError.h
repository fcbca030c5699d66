#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Url.h"

namespace ZOZEZizaz {

// The one error type of the decoder wrapper. Each case carries a display text,
// a failure reason and (all but `cancelled`) a recovery suggestion, and maps to
// a platform error object in the domain "com.tarnholt.ZOZEZizaz".
class FFmpegError : public platform::Error {
public:
    enum class Kind {
        fileNotFound,      // url
        invalidFormat,     // message
        codecNotSupported, // message
        decodeFailed,      // message
        seekFailed,        // time in seconds
        nativePanic,       // message
        unknown,           // native result code
        memoryError,
        notPrepared,
        invalidHandle,
        alreadyInvalidated,
        cancelled,
    };

    static constexpr std::string_view domain = "com.tarnholt.ZOZEZizaz";

    static FFmpegError fileNotFound(platform::Url url);
    static FFmpegError invalidFormat(std::string message);
    static FFmpegError codecNotSupported(std::string message);
    static FFmpegError decodeFailed(std::string message);
    static FFmpegError seekFailed(double time);
    static FFmpegError nativePanic(std::string message);
    static FFmpegError unknown(std::int32_t code);
    static FFmpegError memoryError();
    static FFmpegError notPrepared();
    static FFmpegError invalidHandle();
    static FFmpegError alreadyInvalidated();
    static FFmpegError cancelled();

    Kind kind() const { return kind_; }
    // Payloads; meaningful only for the cases that carry them.
    const platform::Url& url() const { return url_; }
    const std::string& message() const { return message_; }
    double time() const { return time_; }
    std::int32_t nativeCode() const { return code_; }

    // Never empty.
    std::string errorDescription() const;
    std::string failureReason() const;
    // Absent only for `cancelled`.
    std::optional<std::string> recoverySuggestion() const;

    std::string description() const override { return errorDescription(); }
    std::string localizedDescription() const override { return errorDescription(); }
    std::string errorDomain() const override { return std::string(domain); }
    std::int64_t errorCode() const override;
    // Description, failure reason and recovery suggestion under the platform's
    // localized keys, then the case's own entry: "url" (fileNotFound), "time"
    // (seekFailed, a double) or "ffmpegErrorCode" (unknown, a 32-bit integer).
    platform::UserInfo errorUserInfo() const override;

    // Same case with equal payloads.
    friend bool operator==(const FFmpegError& a, const FFmpegError& b);

private:
    explicit FFmpegError(Kind kind)
        : kind_(kind)
    {
    }

    Kind kind_;
    platform::Url url_;
    std::string message_;
    double time_ = 0;
    std::int32_t code_ = 0;
};

} // namespace ZOZEZizaz
