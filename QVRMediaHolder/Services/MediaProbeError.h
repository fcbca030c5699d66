#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "Platform/Foundation/Error.h"

namespace QVRMediaHolder {

// A failure of a probe. Cases carry a text (a path, a format, a reason) or a
// wrapped error, whose localized description the plain description embeds.
class MediaProbeError : public platform::Error {
public:
    enum class Kind {
        fileNotFound,
        locatorResolutionFailed,
        unsupportedFormat,
        notPlayable,
        propertyLoadFailed,
        probeFailed,
        noTracksFound,
        accessDenied,
    };

    static MediaProbeError fileNotFound(std::string path);
    static MediaProbeError locatorResolutionFailed(std::exception_ptr error);
    static MediaProbeError unsupportedFormat(std::string format);
    static MediaProbeError notPlayable(std::string reason);
    static MediaProbeError propertyLoadFailed(std::exception_ptr error);
    static MediaProbeError probeFailed(std::exception_ptr error);
    static MediaProbeError noTracksFound();
    static MediaProbeError accessDenied();

    // The same for an error object (copied with its own type).
    template <class E>
        requires std::derived_from<E, std::exception> && (!std::is_abstract_v<E>)
    static MediaProbeError locatorResolutionFailed(const E& error)
    {
        return locatorResolutionFailed(std::make_exception_ptr(error));
    }
    template <class E>
        requires std::derived_from<E, std::exception> && (!std::is_abstract_v<E>)
    static MediaProbeError propertyLoadFailed(const E& error)
    {
        return propertyLoadFailed(std::make_exception_ptr(error));
    }
    template <class E>
        requires std::derived_from<E, std::exception> && (!std::is_abstract_v<E>)
    static MediaProbeError probeFailed(const E& error)
    {
        return probeFailed(std::make_exception_ptr(error));
    }

    Kind kind() const { return kind_; }
    // The path, format or reason of the text cases; empty otherwise.
    const std::string& text() const { return text_; }
    // The wrapped error of the error cases; null otherwise.
    const std::exception_ptr& underlyingError() const { return underlying_; }

    // "File not found: <path>", "Locator resolution failed: <error>",
    // "Unsupported format: <format>", "Media not playable: <reason>",
    // "Property load failed: <error>", "Probe failed: <error>",
    // "No media tracks found in file",
    // "Security access denied (sandbox restriction)".
    std::string description() const override;

    // Domain "QVRMediaHolder.MediaProbeError", code = the case's position.
    std::string errorDomain() const override;
    std::int64_t errorCode() const override;

private:
    MediaProbeError(Kind kind, std::string text, std::exception_ptr underlying);

    Kind kind_;
    std::string text_;
    std::exception_ptr underlying_;
    std::string underlyingDescription_;
};

} // namespace QVRMediaHolder
