/*
 * Builds the failures a window can show and derives their alert text, severity and retry advice
 * from the stored kind. Each factory fills just the fields its kind uses and leaves the others
 * empty, zero or null, so a reader of a field has to look at the kind first. errorDescription()
 * combines the kind with those fields, and description() puts the case name in front of that text
 * for developers. Texts nest, since an underlying MediaError adds its own alert text after the
 * outer one.
 */
#include "LumivexFeature/Models/MediaError.h"

#include "Platform/Foundation/Format.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"

namespace LumivexFeature {

namespace {

// The user-facing text of an underlying error: its own localized description,
// so a nested MediaError contributes its own alert text.
std::string describe(const std::exception_ptr& error)
{
    return platform::localizedDescription(error);
}

std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

} // namespace

MediaError::MediaError(Kind kind, platform::Url url, std::string text, std::int32_t status, std::exception_ptr underlying)
    : kind_(kind)
    , url_(std::move(url))
    , text_(std::move(text))
    , status_(status)
    , underlying_(std::move(underlying))
{
}

// The url is kept so that the alert can name the file. The exception pointer shares ownership of
// the original error, which therefore lives as long as this object or a copy of it.
MediaError MediaError::loadFailed(platform::Url url, std::exception_ptr error)
{
    return {Kind::loadFailed, std::move(url), {}, 0, std::move(error)};
}
MediaError MediaError::unsupportedFormat(std::string text)
{
    return {Kind::unsupportedFormat, {}, std::move(text), 0, nullptr};
}
MediaError MediaError::engineCreationFailed(std::exception_ptr error)
{
    return {Kind::engineCreationFailed, {}, {}, 0, std::move(error)};
}
MediaError MediaError::playbackFailed(std::exception_ptr error)
{
    return {Kind::playbackFailed, {}, {}, 0, std::move(error)};
}
MediaError MediaError::seekFailed(std::exception_ptr error)
{
    return {Kind::seekFailed, {}, {}, 0, std::move(error)};
}
MediaError MediaError::scrubbingFailed(std::exception_ptr error)
{
    return {Kind::scrubbingFailed, {}, {}, 0, std::move(error)};
}
MediaError MediaError::audioEngineFailed(std::exception_ptr error)
{
    return {Kind::audioEngineFailed, {}, {}, 0, std::move(error)};
}
// The status stays a number because it is used twice: errorDescription() prints it and
// isRetryable() compares it.
MediaError MediaError::videoDecoderFailed(std::int32_t status)
{
    return {Kind::videoDecoderFailed, {}, {}, status, nullptr};
}
MediaError MediaError::readerCreationFailed(std::exception_ptr error)
{
    return {Kind::readerCreationFailed, {}, {}, 0, std::move(error)};
}
MediaError MediaError::waveformGenerationFailed(std::exception_ptr error)
{
    return {Kind::waveformGenerationFailed, {}, {}, 0, std::move(error)};
}
// Holds no underlying error, so the text can name the file but not give a cause.
MediaError MediaError::accessDenied(platform::Url url)
{
    return {Kind::accessDenied, std::move(url), {}, 0, nullptr};
}
MediaError MediaError::noMediaLoaded()
{
    return {Kind::noMediaLoaded, {}, {}, 0, nullptr};
}

// Sorts by kind first. A load failure is then sorted again by the type of its underlying error,
// which can only be found by rethrowing it.
std::string MediaError::errorDescription() const
{
    using QVRMediaHolder::MediaProbeError;
    const std::string name = url_.lastPathComponent();
    switch (kind_) {
    case Kind::loadFailed: {
        // A probe error is recognised by its type; its payloads stay hidden
        // except the reason a file is not playable.
        try {
            // std::rethrow_exception() must not be given a null pointer. Without an underlying
            // error nothing is thrown, and control goes on to the general text after the handlers.
            if (underlying_) {
                std::rethrow_exception(underlying_);
            }
        } catch (const MediaProbeError& probe) {
            // There is no default here: a probe kind without a case would leave the handler and
            // also end in the general text.
            switch (probe.kind()) {
            case MediaProbeError::Kind::fileNotFound:
                return "File not found: " + quoted(name);
            case MediaProbeError::Kind::locatorResolutionFailed:
                return "Failed to open " + quoted(name) + ". Please try again.";
            case MediaProbeError::Kind::unsupportedFormat:
                return quoted(name) + " is not a supported format. Supported: video, audio, and image files.";
            case MediaProbeError::Kind::notPlayable:
                return quoted(name) + " cannot be played: " + probe.text();
            case MediaProbeError::Kind::propertyLoadFailed:
                return "Cannot open " + quoted(name) + ". This file type is not supported.";
            case MediaProbeError::Kind::probeFailed:
                return "Failed to open " + quoted(name) + ". Please try again.";
            case MediaProbeError::Kind::noTracksFound:
                return quoted(name) + " contains no playable media.";
            case MediaProbeError::Kind::accessDenied:
                return "Access denied to " + quoted(name) + ". Check file permissions.";
            }
        } catch (...) {
        }
        // Reached when the underlying error is not a MediaProbeError: the catch-all above swallows
        // the rethrown error, so that it does not escape from a method that only builds text.
        return "Failed to load " + quoted(name) + ": " + describe(underlying_);
    }
    case Kind::unsupportedFormat:
        return "Unsupported media format: " + text_;
    case Kind::engineCreationFailed:
        return "Failed to create playback engine: " + describe(underlying_);
    case Kind::playbackFailed:
        // Example of nesting: playbackFailed holding videoDecoderFailed(-5) reads "Playback
        // failed: Video decoder failed with status: -5".
        return "Playback failed: " + describe(underlying_);
    case Kind::seekFailed:
        return "Seek failed: " + describe(underlying_);
    case Kind::scrubbingFailed:
        return "Scrubbing failed: " + describe(underlying_);
    case Kind::audioEngineFailed:
        return "Audio engine failed: " + describe(underlying_);
    case Kind::videoDecoderFailed:
        return platform::format("Video decoder failed with status: %d", status_);
    case Kind::readerCreationFailed:
        return "Reader creation failed: " + describe(underlying_);
    case Kind::waveformGenerationFailed:
        return "Waveform generation failed: " + describe(underlying_);
    case Kind::accessDenied:
        return "Access denied to " + name;
    case Kind::noMediaLoaded:
        return "No media is currently loaded";
    }
    // Only a kind_ outside the enumerators gets here, since each case above returns.
    return {};
}

// Depends on the kind alone; the underlying error and the status play no part. A new kind needs
// its own case, or it falls through to info at the end.
ErrorSeverity MediaError::severity() const
{
    switch (kind_) {
    case Kind::loadFailed:
    case Kind::unsupportedFormat:
    case Kind::engineCreationFailed:
    case Kind::readerCreationFailed:
    case Kind::accessDenied:
        return ErrorSeverity::critical;
    case Kind::playbackFailed:
    case Kind::seekFailed:
        return ErrorSeverity::major;
    case Kind::scrubbingFailed:
    case Kind::audioEngineFailed:
    case Kind::videoDecoderFailed:
    case Kind::waveformGenerationFailed:
        return ErrorSeverity::minor;
    case Kind::noMediaLoaded:
        return ErrorSeverity::info;
    }
    return ErrorSeverity::info;
}

// Two kinds look further than the kind itself: loadFailed at its underlying error,
// videoDecoderFailed at its status.
bool MediaError::isRetryable() const
{
    switch (kind_) {
    case Kind::loadFailed: {
        // A missing or unreadable file will not come back by trying again.
        const auto platformError = platform::toPlatformError(underlying_);
        // Error codes have a meaning only within their domain, so the domain is compared along
        // with the code. The answer rests on what toPlatformError() makes of the underlying error,
        // not on the probe kinds that errorDescription() tells apart.
        if (platformError.domain() == platform::NSCocoaErrorDomain
            && (platformError.code() == platform::NSFileReadNoSuchFileError
                || platformError.code() == platform::NSFileReadNoPermissionError)) {
            return false;
        }
        return true;
    }
    case Kind::videoDecoderFailed:
        // One status rules out a retry: videoDecoderFailed(-12903) gives false, while
        // videoDecoderFailed(-1) gives true.
        return status_ != -12903;
    case Kind::unsupportedFormat:
    case Kind::accessDenied:
    case Kind::noMediaLoaded:
        return false;
    // Covers the engine, playback, seek, scrubbing, audio engine, reader and waveform failures. A
    // kind added later counts as retryable too unless it gets a case above.
    default:
        return true;
    }
}

// For example, noMediaLoaded() gives "MediaError.noMediaLoaded: No media is currently loaded". The
// leading std::string is needed, as two C strings cannot be joined with +.
std::string MediaError::description() const
{
    return std::string("MediaError.") + toString(kind_) + ": " + errorDescription();
}

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
const char* toString(MediaError::Kind kind)
{
    switch (kind) {
    case MediaError::Kind::loadFailed: return "loadFailed";
    case MediaError::Kind::unsupportedFormat: return "unsupportedFormat";
    case MediaError::Kind::engineCreationFailed: return "engineCreationFailed";
    case MediaError::Kind::playbackFailed: return "playbackFailed";
    case MediaError::Kind::seekFailed: return "seekFailed";
    case MediaError::Kind::scrubbingFailed: return "scrubbingFailed";
    case MediaError::Kind::audioEngineFailed: return "audioEngineFailed";
    case MediaError::Kind::videoDecoderFailed: return "videoDecoderFailed";
    case MediaError::Kind::readerCreationFailed: return "readerCreationFailed";
    case MediaError::Kind::waveformGenerationFailed: return "waveformGenerationFailed";
    case MediaError::Kind::accessDenied: return "accessDenied";
    case MediaError::Kind::noMediaLoaded: return "noMediaLoaded";
    }
    return "unknown";
}

} // namespace LumivexFeature
