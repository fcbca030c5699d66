#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Platform/Foundation/Error.h"

namespace QVRMediaHolder {

// A failure of a media analysis. The wrapping cases carry the underlying
// error, whose localized description their text embeds.
class MediaAnalysisError : public platform::Error {
public:
    enum class Kind {
        audioReadFailed,
        videoReadFailed,
        locatorResolutionFailed,
        analysisFailed,
        noAudioTrack,
        noVideoTrack,
        cancelled,
    };

    static MediaAnalysisError audioReadFailed(std::exception_ptr error);
    static MediaAnalysisError videoReadFailed(std::exception_ptr error);
    static MediaAnalysisError locatorResolutionFailed(std::exception_ptr error);
    static MediaAnalysisError analysisFailed(std::exception_ptr error);
    static MediaAnalysisError noAudioTrack();
    static MediaAnalysisError noVideoTrack();
    static MediaAnalysisError cancelled();

    Kind kind() const { return kind_; }
    // The wrapped error of the wrapping cases; null otherwise.
    const std::exception_ptr& underlyingError() const { return underlying_; }

    // "Audio read failed: <error>", "Video read failed: <error>",
    // "Locator resolution failed: <error>", "Analysis failed: <error>",
    // "No audio track available for analysis",
    // "No video track available for analysis", "Analysis was cancelled".
    std::string description() const override;

    // Domain "QVRMediaHolder.MediaAnalysisError", code = the case's position.
    std::string errorDomain() const override;
    std::int64_t errorCode() const override;

private:
    MediaAnalysisError(Kind kind, std::exception_ptr underlying);

    Kind kind_;
    std::exception_ptr underlying_;
    std::string underlyingDescription_;
};

// Thrown by an analysis that was asked to stop, and by a wait that was
// stopped: the task was cancelled, not failed.
class CancellationError : public platform::Error {
public:
    // "CancellationError()"
    std::string description() const override;
    // "The operation couldn’t be completed. (Swift.CancellationError error 1.)"
    std::string localizedDescription() const override;
    std::string errorDomain() const override;
    std::int64_t errorCode() const override;
};

} // namespace QVRMediaHolder
