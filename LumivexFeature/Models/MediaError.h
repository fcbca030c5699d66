#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Url.h"

namespace LumivexFeature {

// How bad a failure is for the window: the engine reads it when its audio
// engine fails to start.
enum class ErrorSeverity { critical, major, minor, info };

// The failure a player window shows the user. Its localized description is
// the alert text; the underlying error of a case is held by exception pointer
// and may itself be a MediaError, so texts nest.
class MediaError final : public platform::Error {
public:
    enum class Kind {
        loadFailed,
        unsupportedFormat,
        engineCreationFailed,
        playbackFailed,
        seekFailed,
        scrubbingFailed,
        audioEngineFailed,
        videoDecoderFailed,
        readerCreationFailed,
        waveformGenerationFailed,
        accessDenied,
        noMediaLoaded,
    };

    static MediaError loadFailed(platform::Url url, std::exception_ptr error);
    static MediaError unsupportedFormat(std::string text);
    static MediaError engineCreationFailed(std::exception_ptr error);
    static MediaError playbackFailed(std::exception_ptr error);
    static MediaError seekFailed(std::exception_ptr error);
    static MediaError scrubbingFailed(std::exception_ptr error);
    static MediaError audioEngineFailed(std::exception_ptr error);
    static MediaError videoDecoderFailed(std::int32_t status);
    static MediaError readerCreationFailed(std::exception_ptr error);
    static MediaError waveformGenerationFailed(std::exception_ptr error);
    static MediaError accessDenied(platform::Url url);
    static MediaError noMediaLoaded();

    // Convenience for wrapping an error value rather than a pointer.
    template <class E>
    static std::exception_ptr wrap(const E& error)
    {
        return std::make_exception_ptr(error);
    }

    Kind kind() const { return kind_; }
    const platform::Url& url() const { return url_; }
    const std::string& text() const { return text_; }
    std::int32_t status() const { return status_; }
    const std::exception_ptr& underlyingError() const { return underlying_; }

    // The user-facing text shown in the window's error alert.
    std::string errorDescription() const;
    ErrorSeverity severity() const;
    bool isRetryable() const;

    std::string description() const override;
    std::string localizedDescription() const override { return errorDescription(); }

private:
    MediaError(Kind kind, platform::Url url, std::string text, std::int32_t status, std::exception_ptr underlying);

    Kind kind_;
    platform::Url url_;
    std::string text_;
    std::int32_t status_ = 0;
    std::exception_ptr underlying_;
};

// The case name ("loadFailed", ...), for logs and tests.
const char* toString(MediaError::Kind kind);

} // namespace LumivexFeature
