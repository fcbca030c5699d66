/*
 * Describes what can go wrong when metering audio, as a value made of a kind plus, for two of the
 * kinds, extra detail. The named factory functions create the values, and the text functions each
 * pick their wording from the kind. errorUserInfo gathers those texts into one dictionary, which
 * together with the domain and code gives the error the form known from NSError. A new kind needs
 * a case in every switch here.
 */
#include "LumivexFeature/Engine/AudioMeterError.h"

#include <utility>

namespace LumivexFeature {

// The factories below fill in only what their kind carries; the other kinds get a null exception
// and an empty reason.
AudioMeterError::AudioMeterError(Kind kind, std::exception_ptr underlying, std::string reason)
    : kind_(kind), underlying_(std::move(underlying)), reason_(std::move(reason))
{
}

// A null underlying error is accepted; errorDescription then leaves out the part after the colon.
AudioMeterError AudioMeterError::tapInstallationFailed(std::exception_ptr underlyingError)
{
    return AudioMeterError(Kind::tapInstallationFailed, std::move(underlyingError), {});
}

// The reason appears in two texts: with "mono only" the description reads "Incompatible audio
// format: mono only" and the failure reason is just "mono only". It also takes part in the
// comparison of two errors.
AudioMeterError AudioMeterError::incompatibleAudioFormat(std::string reason)
{
    return AudioMeterError(Kind::incompatibleAudioFormat, nullptr, std::move(reason));
}

AudioMeterError AudioMeterError::audioEngineUnavailable()
{
    return AudioMeterError(Kind::audioEngineUnavailable, nullptr, {});
}

AudioMeterError AudioMeterError::tapAlreadyInstalled()
{
    return AudioMeterError(Kind::tapAlreadyInstalled, nullptr, {});
}

AudioMeterError AudioMeterError::processorCreationFailed()
{
    return AudioMeterError(Kind::processorCreationFailed, nullptr, {});
}

AudioMeterError AudioMeterError::engineNotRunning()
{
    return AudioMeterError(Kind::engineNotRunning, nullptr, {});
}

AudioMeterError AudioMeterError::invalidBuffer()
{
    return AudioMeterError(Kind::invalidBuffer, nullptr, {});
}

// Without a default case, a compiler can warn about a kind that has no text. The empty string at
// the end is reached only by a value outside the enumerators.
std::string AudioMeterError::errorDescription() const
{
    switch (kind_) {
    case Kind::tapInstallationFailed:
        if (underlying_)
            return "Failed to install audio meter tap: " + platform::localizedDescription(underlying_);
        return "Failed to install audio meter tap";
    case Kind::incompatibleAudioFormat: return "Incompatible audio format: " + reason_;
    case Kind::audioEngineUnavailable: return "Audio engine is not available";
    case Kind::tapAlreadyInstalled: return "Audio meter tap is already installed";
    case Kind::processorCreationFailed: return "Failed to create audio meter processor";
    case Kind::engineNotRunning: return "Audio engine is not running";
    case Kind::invalidBuffer: return "Audio buffer is invalid or empty";
    }
    return {};
}

std::string AudioMeterError::failureReason() const
{
    switch (kind_) {
    case Kind::tapInstallationFailed: return "The mixer node rejected the tap installation";
    case Kind::incompatibleAudioFormat: return reason_;
    case Kind::audioEngineUnavailable: return "The AVAudioEngine instance is nil or has been deallocated";
    case Kind::tapAlreadyInstalled: return "A tap is already installed on the mixer node";
    case Kind::processorCreationFailed: return "The AudioMeterProcessor could not be initialized";
    case Kind::engineNotRunning: return "The audio engine must be running before installing a tap";
    case Kind::invalidBuffer: return "The audio buffer contains no valid data";
    }
    return {};
}

std::string AudioMeterError::recoverySuggestion() const
{
    switch (kind_) {
    case Kind::tapInstallationFailed: return "Try removing any existing tap and reinstalling";
    case Kind::incompatibleAudioFormat:
        return "The audio format may not support metering. Try a different media file";
    case Kind::audioEngineUnavailable: return "Ensure media is loaded before attempting to enable audio metering";
    case Kind::tapAlreadyInstalled: return "Remove the existing tap before installing a new one";
    case Kind::processorCreationFailed: return "Check available system memory and try again";
    case Kind::engineNotRunning: return "Start playback before enabling audio metering";
    case Kind::invalidBuffer:
        return "This is typically a transient error. Metering will resume with valid buffers";
    }
    return {};
}

// Fixed identifiers, not sentences for the user: they contain neither the reason nor the
// underlying error, so each kind has one constant anchor.
std::string AudioMeterError::helpAnchor() const
{
    switch (kind_) {
    case Kind::tapInstallationFailed: return "tap-installation-failed";
    case Kind::incompatibleAudioFormat: return "incompatible-audio-format";
    case Kind::audioEngineUnavailable: return "audio-engine-unavailable";
    case Kind::tapAlreadyInstalled: return "tap-already-installed";
    case Kind::processorCreationFailed: return "processor-creation-failed";
    case Kind::engineNotRunning: return "engine-not-running";
    case Kind::invalidBuffer: return "invalid-buffer";
    }
    return {};
}

std::string AudioMeterError::errorDomain() const
{
    return "LumivexFeature.AudioMeterError";
}

// The code is the enumerator's own number, so reordering the kinds or inserting one in the middle
// changes the codes of others.
std::int64_t AudioMeterError::errorCode() const
{
    return static_cast<std::int64_t>(kind_);
}

// Builds a new dictionary on each call, always with four entries; an empty reason is stored as an
// empty string, not left out. The underlying error has no entry of its own and shows only through
// the description.
platform::UserInfo AudioMeterError::errorUserInfo() const
{
    platform::UserInfo info;
    info.emplace(std::string(platform::NSLocalizedDescriptionKey), errorDescription());
    info.emplace(std::string(platform::NSLocalizedFailureReasonErrorKey), failureReason());
    info.emplace(std::string(platform::NSLocalizedRecoverySuggestionErrorKey), recoverySuggestion());
    info.emplace("NSHelpAnchor", helpAnchor());
    return info;
}

// Errors are equal when their kinds match, except that incompatible formats must also share the
// reason. The underlying exception is ignored: two failed tap installations with different causes
// compare equal, since exception pointers could only be compared by identity, not by content.
bool operator==(const AudioMeterError& a, const AudioMeterError& b)
{
    if (a.kind_ != b.kind_)
        return false;
    if (a.kind_ == AudioMeterError::Kind::incompatibleAudioFormat)
        return a.reason_ == b.reason_;
    return true;
}

// Gives the enumerator's name as a string literal, so the caller has nothing to free. A value
// outside the enumerators yields "unknown", never null.
const char* toString(AudioMeterError::Kind kind)
{
    switch (kind) {
    case AudioMeterError::Kind::tapInstallationFailed: return "tapInstallationFailed";
    case AudioMeterError::Kind::incompatibleAudioFormat: return "incompatibleAudioFormat";
    case AudioMeterError::Kind::audioEngineUnavailable: return "audioEngineUnavailable";
    case AudioMeterError::Kind::tapAlreadyInstalled: return "tapAlreadyInstalled";
    case AudioMeterError::Kind::processorCreationFailed: return "processorCreationFailed";
    case AudioMeterError::Kind::engineNotRunning: return "engineNotRunning";
    case AudioMeterError::Kind::invalidBuffer: return "invalidBuffer";
    }
    return "unknown";
}

} // namespace LumivexFeature
