#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Platform/Foundation/Error.h"

namespace LumivexFeature {

// Why the engine's audio-meter tap could not be installed or recovered. Each
// case has a description, a failure reason, a recovery suggestion and a help
// anchor for the window's messages.
class AudioMeterError final : public platform::Error {
public:
    enum class Kind {
        tapInstallationFailed,
        incompatibleAudioFormat,
        audioEngineUnavailable,
        tapAlreadyInstalled,
        processorCreationFailed,
        engineNotRunning,
        invalidBuffer,
    };

    // `underlyingError` may be null.
    static AudioMeterError tapInstallationFailed(std::exception_ptr underlyingError = nullptr);
    static AudioMeterError incompatibleAudioFormat(std::string reason);
    static AudioMeterError audioEngineUnavailable();
    static AudioMeterError tapAlreadyInstalled();
    static AudioMeterError processorCreationFailed();
    static AudioMeterError engineNotRunning();
    static AudioMeterError invalidBuffer();

    Kind kind() const { return kind_; }
    // The wrapped error of tapInstallationFailed; null otherwise or when absent.
    const std::exception_ptr& underlyingError() const { return underlying_; }
    // The reason of incompatibleAudioFormat; empty otherwise.
    const std::string& reason() const { return reason_; }

    std::string errorDescription() const;
    std::string failureReason() const;
    std::string recoverySuggestion() const;
    std::string helpAnchor() const;

    std::string description() const override { return errorDescription(); }
    std::string localizedDescription() const override { return errorDescription(); }
    // Domain "LumivexFeature.AudioMeterError", code = the case's position; the
    // user information carries the four texts.
    std::string errorDomain() const override;
    std::int64_t errorCode() const override;
    platform::UserInfo errorUserInfo() const override;

    // Same case; incompatibleAudioFormat also compares its reason, while
    // tapInstallationFailed ignores the underlying error.
    friend bool operator==(const AudioMeterError& a, const AudioMeterError& b);

private:
    AudioMeterError(Kind kind, std::exception_ptr underlying, std::string reason);

    Kind kind_;
    std::exception_ptr underlying_;
    std::string reason_;
};

// The case name ("tapAlreadyInstalled", ...), for logs and tests.
const char* toString(AudioMeterError::Kind kind);

} // namespace LumivexFeature
