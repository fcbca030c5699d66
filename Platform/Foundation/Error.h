#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Foundation/Url.h"

namespace platform {

class PlatformError;

// Well-known domains and user-info keys (the values are the platform's own).
inline constexpr std::string_view NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr std::string_view NSLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr std::string_view NSUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr std::string_view NSFilePathErrorKey = "NSFilePath";
inline constexpr std::string_view NSURLErrorKey = "NSURL";

// Cocoa file error codes used by callers.
inline constexpr std::int64_t NSFileNoSuchFileError = 4;
inline constexpr std::int64_t NSFileReadUnknownError = 256;
inline constexpr std::int64_t NSFileReadNoPermissionError = 257;
inline constexpr std::int64_t NSFileReadNoSuchFileError = 260;

// A value in an error's user information. int32 and int64 are kept apart so a
// 32-bit code stays 32-bit.
using UserInfoValue = std::variant<std::string, std::int32_t, std::int64_t, double, bool, Url,
                                   std::shared_ptr<const PlatformError>>;
using UserInfo = std::map<std::string, UserInfoValue, std::less<>>;

// Base of every error the system throws.
class Error : public std::exception {
public:
    Error() = default;
    Error(const Error&) noexcept;
    Error& operator=(const Error&) noexcept;
    ~Error() override = default;

    // A plain description of the failure.
    virtual std::string description() const = 0;
    // The text shown to a user; the description unless an error says otherwise.
    virtual std::string localizedDescription() const { return description(); }

    // The error viewed as a platform error object (domain, code, user info).
    // Defaults: the domain "platform.Error", code 1 and the localized
    // description under NSLocalizedDescriptionKey. Errors with their own
    // numbering override these.
    virtual std::string errorDomain() const;
    virtual std::int64_t errorCode() const;
    virtual UserInfo errorUserInfo() const;
    PlatformError asPlatformError() const;

    // description(), kept alive for the lifetime of the object.
    const char* what() const noexcept override;

private:
    mutable std::mutex whatMutex_;
    mutable std::string what_;
};

// A platform error object: a domain, a code and user information.
class PlatformError : public Error {
public:
    PlatformError(std::string domain, std::int64_t code, UserInfo userInfo = {});

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }

    // The string under `key`, if there is one and it is a string.
    std::optional<std::string> userInfoString(std::string_view key) const;
    // The error under NSUnderlyingErrorKey, if any.
    std::shared_ptr<const PlatformError> underlyingError() const;

    // "Error Domain=<domain> Code=<code> \"<localized description>\"" followed
    // by " UserInfo={key=value, ...}" when there is user information.
    std::string description() const override;
    // The text under NSLocalizedDescriptionKey, else
    // "The operation couldn’t be completed. (<domain> error <code>.)".
    std::string localizedDescription() const override;

    std::string errorDomain() const override { return domain_; }
    std::int64_t errorCode() const override { return code_; }
    UserInfo errorUserInfo() const override { return userInfo_; }

    // The error for a failed POSIX call on a file: ENOENT/ENOTDIR → Cocoa 260
    // (no such file), EACCES/EPERM → Cocoa 257 (no permission), anything else →
    // NSPOSIXErrorDomain with the errno value as code. The path (when given)
    // goes under NSFilePathErrorKey; the POSIX error under NSUnderlyingErrorKey.
    static PlatformError fromErrno(int errnoValue, std::string_view path = {});
    // NSPOSIXErrorDomain error with the errno value and strerror text.
    static PlatformError posix(int errnoValue);

private:
    std::string domain_;
    std::int64_t code_;
    UserInfo userInfo_;
};

// The error behind an exception pointer viewed as a platform error: a
// platform::Error as asPlatformError(), any other std::exception as domain
// "platform.Error" code 1 with its what() text, anything else as code 0.
PlatformError toPlatformError(const std::exception_ptr& error);

// The localized description of the error behind an exception pointer (its own
// text for a platform::Error); empty for a null pointer.
std::string localizedDescription(const std::exception_ptr& error);

} // namespace platform
