/*
 * Pins down the user-visible text, severity and retry rule of MediaError, mostly through one table
 * with a row per factory call and cause. Small helpers wrap platform and probe errors in exception
 * pointers, the form in which the factories take their causes. A single loop then compares each
 * row with its expected values. A second test throws a MediaError and reads it back through the
 * platform's error base class and its free function.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "LumivexFeature/Models/MediaError.h"
#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"

using LumivexFeature::ErrorSeverity;
using LumivexFeature::MediaError;
using QVRMediaHolder::MediaProbeError;

namespace {

// Puts the text under the localized description key, which is where the expected messages get
// their tail from: a cause with text "D" turns into "Seek failed: D".
std::exception_ptr platformError(std::string domain, std::int64_t code, std::string text)
{
    return std::make_exception_ptr(platform::PlatformError(
        std::move(domain), code, {{std::string(platform::NSLocalizedDescriptionKey), std::move(text)}}));
}

// Taking the concrete type by value matters, because make_exception_ptr stores the static type of
// its argument; a base class parameter would slice the probe error and lose its kind.
std::exception_ptr probe(MediaProbeError error)
{
    return std::make_exception_ptr(error);
}

// The directory has a space and differs from the file name, so a message that showed the whole
// path instead of the last component would not match.
const platform::Url clip = platform::Url::fromFilePath("/media/some dir/clip.mov");

} // namespace

TEST(MediaErrorTest, TextsSeveritiesAndRetryRules)
{
    struct Case {
        const char* name;
        MediaError error;
        // One string serves both description calls, which have to agree.
        std::string text;
        ErrorSeverity severity;
        bool retryable;
    };
    // Shared by many rows. Its domain and code are not among those that make a load failure final,
    // so rows using it show the plain retry rule of each factory.
    const auto d = platformError("Test", 9, "D");
    // For loadFailed the retry flag follows domain and code together: NSCocoaErrorDomain with 260
    // or 257 is final, while code 4 in that domain, or 260 in the domain "Other", may be retried.
    // The rule belongs to loadFailed alone, as the same EACCES and ENOENT causes stay retryable
    // under seekFailed. Decoder failures go by status: -12903 is final, -12911 is not. In the
    // nested row the outer prefix is put before the complete inner text, giving "Playback failed:
    // Seek failed: D". The errno rows expect the system's English wording.
    const Case cases[] = {
        {"probe fileNotFound names the URL's file, not the payload path",
         MediaError::loadFailed(clip, probe(MediaProbeError::fileNotFound("/elsewhere/other.mov"))),
         "File not found: \"clip.mov\"", ErrorSeverity::critical, true},
        {"probe locatorResolutionFailed",
         MediaError::loadFailed(clip, probe(MediaProbeError::locatorResolutionFailed(d))),
         "Failed to open \"clip.mov\". Please try again.", ErrorSeverity::critical, true},
        {"probe unsupportedFormat hides its text",
         MediaError::loadFailed(clip, probe(MediaProbeError::unsupportedFormat("xyz"))),
         "\"clip.mov\" is not a supported format. Supported: video, audio, and image files.", ErrorSeverity::critical, true},
        {"probe notPlayable shows its reason",
         MediaError::loadFailed(clip, probe(MediaProbeError::notPlayable("DRM protected"))),
         "\"clip.mov\" cannot be played: DRM protected", ErrorSeverity::critical, true},
        {"probe propertyLoadFailed",
         MediaError::loadFailed(clip, probe(MediaProbeError::propertyLoadFailed(d))),
         "Cannot open \"clip.mov\". This file type is not supported.", ErrorSeverity::critical, true},
        {"probe probeFailed", MediaError::loadFailed(clip, probe(MediaProbeError::probeFailed(d))),
         "Failed to open \"clip.mov\". Please try again.", ErrorSeverity::critical, true},
        {"probe noTracksFound", MediaError::loadFailed(clip, probe(MediaProbeError::noTracksFound())),
         "\"clip.mov\" contains no playable media.", ErrorSeverity::critical, true},
        {"probe accessDenied", MediaError::loadFailed(clip, probe(MediaProbeError::accessDenied())),
         "Access denied to \"clip.mov\". Check file permissions.", ErrorSeverity::critical, true},
        {"other error, generic text", MediaError::loadFailed(clip, d), "Failed to load \"clip.mov\": D",
         ErrorSeverity::critical, true},
        {"missing file is final", MediaError::loadFailed(clip, platformError("NSCocoaErrorDomain", 260, "gone")),
         "Failed to load \"clip.mov\": gone", ErrorSeverity::critical, false},
        {"unreadable file is final", MediaError::loadFailed(clip, platformError("NSCocoaErrorDomain", 257, "no")),
         "Failed to load \"clip.mov\": no", ErrorSeverity::critical, false},
        {"other Cocoa code retries", MediaError::loadFailed(clip, platformError("NSCocoaErrorDomain", 4, "x")),
         "Failed to load \"clip.mov\": x", ErrorSeverity::critical, true},
        {"same code, other domain retries", MediaError::loadFailed(clip, platformError("Other", 260, "x")),
         "Failed to load \"clip.mov\": x", ErrorSeverity::critical, true},
        // What the platform makes of a failed file call reads in the system's
        // words, and still decides the retry by its domain and code.
        {"file removed, as the platform reports it",
         MediaError::loadFailed(clip, std::make_exception_ptr(platform::PlatformError::fromErrno(ENOENT, clip.path()))),
         "Failed to load \"clip.mov\": No such file or directory", ErrorSeverity::critical, false},
        {"permission removed, as the platform reports it",
         MediaError::loadFailed(clip, std::make_exception_ptr(platform::PlatformError::fromErrno(EACCES, clip.path()))),
         "Failed to load \"clip.mov\": Permission denied", ErrorSeverity::critical, false},
        {"seek on a file whose permission was removed",
         MediaError::seekFailed(std::make_exception_ptr(platform::PlatformError::fromErrno(EACCES, clip.path()))),
         "Seek failed: Permission denied", ErrorSeverity::major, true},
        {"seek on a file removed while playing",
         MediaError::seekFailed(std::make_exception_ptr(platform::PlatformError::fromErrno(ENOENT, clip.path()))),
         "Seek failed: No such file or directory", ErrorSeverity::major, true},
        {"unsupportedFormat", MediaError::unsupportedFormat("FFmpeg could not read media info"),
         "Unsupported media format: FFmpeg could not read media info", ErrorSeverity::critical, false},
        {"engineCreationFailed", MediaError::engineCreationFailed(d), "Failed to create playback engine: D",
         ErrorSeverity::critical, true},
        {"playbackFailed", MediaError::playbackFailed(d), "Playback failed: D", ErrorSeverity::major, true},
        {"seekFailed", MediaError::seekFailed(d), "Seek failed: D", ErrorSeverity::major, true},
        {"scrubbingFailed", MediaError::scrubbingFailed(d), "Scrubbing failed: D", ErrorSeverity::minor, true},
        {"audioEngineFailed", MediaError::audioEngineFailed(d), "Audio engine failed: D", ErrorSeverity::minor, true},
        {"decoder gone for good", MediaError::videoDecoderFailed(-12903),
         "Video decoder failed with status: -12903", ErrorSeverity::minor, false},
        {"other decoder status", MediaError::videoDecoderFailed(-12911),
         "Video decoder failed with status: -12911", ErrorSeverity::minor, true},
        {"readerCreationFailed", MediaError::readerCreationFailed(d), "Reader creation failed: D",
         ErrorSeverity::critical, true},
        {"waveformGenerationFailed", MediaError::waveformGenerationFailed(d), "Waveform generation failed: D",
         ErrorSeverity::minor, true},
        {"accessDenied has no quotes and no stop", MediaError::accessDenied(clip), "Access denied to clip.mov",
         ErrorSeverity::critical, false},
        {"noMediaLoaded", MediaError::noMediaLoaded(), "No media is currently loaded", ErrorSeverity::info, false},
        {"nested texts", MediaError::playbackFailed(std::make_exception_ptr(MediaError::seekFailed(d))),
         "Playback failed: Seek failed: D", ErrorSeverity::major, true},
    };
    for (const auto& c : cases) {
        // All rows fail on the same source lines, so the trace is what names the row. The checks
        // below are EXPECT and not ASSERT, which lets the remaining rows run after a mismatch.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.errorDescription(), c.text);
        // Asks through the general error interface as well, since code that knows only the
        // platform base class would show this text.
        EXPECT_EQ(c.error.localizedDescription(), c.text);
        EXPECT_EQ(c.error.severity(), c.severity);
        // Retry and severity are checked apart because neither follows from the other: critical
        // rows exist with both retry values, and so do minor ones.
        EXPECT_EQ(c.error.isRetryable(), c.retryable);
    }
}

TEST(MediaErrorTest, ThrownAndCaughtAsPlatformError)
{
    try {
        // The cause's domain and code play no part here; only its text has to come through.
        throw MediaError::seekFailed(platformError("X", 1, "bad seek"));
    } catch (const platform::Error& e) {
        // Catching by reference to the base keeps the thrown object whole, so the call still
        // reaches the MediaError text.
        EXPECT_EQ(e.localizedDescription(), "Seek failed: bad seek");
        // The free function takes an exception pointer, and current_exception is only non-null
        // while the handler is active, so this has to stay inside the catch block.
        EXPECT_EQ(platform::localizedDescription(std::current_exception()), "Seek failed: bad seek");
    }
}
