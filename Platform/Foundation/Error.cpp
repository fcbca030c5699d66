/*
 * Turns failures of different kinds into one shape, a domain, a code and a map of user
 * information, and renders that shape as text. Errno values come in through `fromErrno()` and
 * `posix()`, and caught exceptions through `toPlatformError()`, which asks an `Error` for its
 * parts through virtual calls. The text goes the other way: `what()` caches `description()`, which
 * for a `PlatformError` builds on `localizedDescription()` and prints nested errors recursively.
 */
#include "Platform/Foundation/Error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {

// Only the base is copied: the mutex cannot be, and the copy builds its own `what_` when `what()`
// is first called on it.
Error::Error(const Error& other) noexcept
    : std::exception(other)
{
}

Error& Error::operator=(const Error& other) noexcept
{
    std::exception::operator=(other);
    return *this;
}

std::string Error::errorDomain() const
{
    return "platform.Error";
}

std::int64_t Error::errorCode() const
{
    return 1;
}

UserInfo Error::errorUserInfo() const
{
    UserInfo info;
    info.emplace(std::string(NSLocalizedDescriptionKey), localizedDescription());
    return info;
}

PlatformError Error::asPlatformError() const
{
    // The three calls are virtual, so a derived error supplies its own values here. If its user
    // info has no NSLocalizedDescriptionKey, the result falls back to the generic sentence.
    return PlatformError(errorDomain(), errorCode(), errorUserInfo());
}

const char* Error::what() const noexcept
{
    // `what()` is const yet rewrites `what_` on each call, so concurrent callers must take turns.
    std::lock_guard lock(whatMutex_);
    try {
        what_ = description();
    } catch (...) {
        // Building the text can throw, for instance when memory runs out, and an exception leaving
        // a noexcept function would end the process; a literal needs no allocation.
        return "platform::Error";
    }
    return what_.c_str();
}

PlatformError::PlatformError(std::string domain, std::int64_t code, UserInfo userInfo)
    : domain_(std::move(domain))
    , code_(code)
    , userInfo_(std::move(userInfo))
{
}

std::optional<std::string> PlatformError::userInfoString(std::string_view key) const
{
    const auto it = userInfo_.find(key);
    if (it == userInfo_.end())
        return std::nullopt;
    // A value of another type counts as absent: an integer under `key` gives nullopt, not its
    // digits.
    if (const auto* s = std::get_if<std::string>(&it->second))
        return *s;
    return std::nullopt;
}

std::shared_ptr<const PlatformError> PlatformError::underlyingError() const
{
    const auto it = userInfo_.find(NSUnderlyingErrorKey);
    if (it == userInfo_.end())
        return nullptr;
    if (const auto* e = std::get_if<std::shared_ptr<const PlatformError>>(&it->second))
        return *e;
    return nullptr;
}

namespace {

std::string valueText(const UserInfoValue& value)
{
    struct Visitor {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int32_t v) const { return fmt::format("{}", v); }
        std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
        std::string operator()(double v) const { return fmt::format("{}", v); }
        std::string operator()(bool v) const { return v ? "1" : "0"; }
        std::string operator()(const Url& u) const { return u.absoluteString(); }
        std::string operator()(const std::shared_ptr<const PlatformError>& e) const
        {
            return e ? e->description() : std::string("(null)");
        }
    };
    return std::visit(Visitor{}, value);
}

} // namespace

// The map is ordered, so keys print sorted whatever the order of insertion. Values are neither
// quoted nor escaped, so the result is for reading, not parsing.
std::string PlatformError::description() const
{
    std::string out = fmt::format("Error Domain={} Code={} \"{}\"", domain_, code_, localizedDescription());
    if (!userInfo_.empty()) {
        out += " UserInfo={";
        bool first = true;
        for (const auto& [key, value] : userInfo_) {
            if (!first)
                out += ", ";
            first = false;
            out += key;
            out += '=';
            out += valueText(value);
        }
        out += '}';
    }
    return out;
}

std::string PlatformError::localizedDescription() const
{
    // An empty string under the key still counts as a text and is returned as it is.
    if (auto text = userInfoString(NSLocalizedDescriptionKey))
        return *text;
    return fmt::format("The operation couldn\u2019t be completed. ({} error {}.)", domain_, code_);
}

namespace {

// The system's own text for an errno value, as the C locale words it
// ("Permission denied", "No such file or directory"): the same whatever
// locale Qt took from the environment, and safe from any thread.
std::string systemErrorText(int errnoValue)
{
    if (const char* text = ::strerrordesc_np(errnoValue))
        return text;
    return fmt::format("Unknown error {}", errnoValue);
}

} // namespace

PlatformError PlatformError::posix(int errnoValue)
{
    UserInfo info;
    info.emplace(std::string(NSLocalizedDescriptionKey), systemErrorText(errnoValue));
    return PlatformError(std::string(NSPOSIXErrorDomain), errnoValue, std::move(info));
}

PlatformError PlatformError::fromErrno(int errnoValue, std::string_view path)
{
    // Zero marks an errno without a Cocoa counterpart, so no mapped code may be 0.
    std::int64_t cocoaCode = 0;
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        cocoaCode = NSFileReadNoSuchFileError;
        break;
    case EACCES:
    case EPERM:
        cocoaCode = NSFileReadNoPermissionError;
        break;
    default:
        break;
    }
    if (cocoaCode == 0) {
        // This is already the POSIX error, so it gets the path but no underlying error.
        PlatformError error = posix(errnoValue);
        if (!path.empty())
            error.userInfo_.emplace(std::string(NSFilePathErrorKey), std::string(path));
        return error;
    }
    // The domain and code say what kind of failure it was (callers decide on
    // them); the text a user reads is the system's own.
    UserInfo info;
    info.emplace(std::string(NSLocalizedDescriptionKey), systemErrorText(errnoValue));
    if (!path.empty())
        info.emplace(std::string(NSFilePathErrorKey), std::string(path));
    // On Linux ENOENT is 2, so the caller sees Cocoa code 260 with POSIX code 2 beneath it; the
    // path stays on the outer error only.
    info.emplace(std::string(NSUnderlyingErrorKey), std::make_shared<const PlatformError>(posix(errnoValue)));
    return PlatformError(std::string(NSCocoaErrorDomain), cocoaCode, std::move(info));
}

PlatformError toPlatformError(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined behaviour, so it is answered first.
    if (!error)
        return PlatformError("platform.Error", 0);
    try {
        std::rethrow_exception(error);
    } catch (const PlatformError& e) {
        // The handlers run from most to least derived; with `std::exception` first, an error's own
        // domain and code would be lost.
        return e;
    } catch (const Error& e) {
        return e.asPlatformError();
    } catch (const std::exception& e) {
        UserInfo info;
        info.emplace(std::string(NSLocalizedDescriptionKey), std::string(e.what()));
        return PlatformError("platform.Error", 1, std::move(info));
    } catch (...) {
        return PlatformError("platform.Error", 0);
    }
}

std::string localizedDescription(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        // Asks the error directly, so its own text survives even when its user info carries none.
        return e.localizedDescription();
    } catch (...) {
        return toPlatformError(error).localizedDescription();
    }
}

} // namespace platform
