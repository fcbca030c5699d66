/*
 * Pins down the wording, numeric codes and equality of the audio meter errors. A table takes each
 * error through its own text accessors and then through the platform error made from it, and
 * expects the same texts on both sides. Two further tests cover what the table leaves out: how an
 * underlying error shows in the description, and which details count when two errors are compared.
 */
#include <gtest/gtest.h>

#include "LumivexFeature/Engine/AudioMeterError.h"

using LumivexFeature::AudioMeterError;

// The codes run from 0 to 6 in table order, and a caller who holds just the platform error can
// tell the cases apart by them. Adding or reordering cases must leave the existing codes as they
// are.
TEST(AudioMeterErrorTest, EveryCaseHasItsFourTextsAndItsCode)
{
    // The rows below fill these fields by position. Four of them have the same type, so swapping
    // two texts in a row still compiles and shows up only as a failed comparison.
    struct Case {
        AudioMeterError error;
        const char* description;
        const char* reason;
        const char* suggestion;
        const char* anchor;
        std::int64_t code;
    };
    const Case cases[] = {
        {AudioMeterError::tapInstallationFailed(), "Failed to install audio meter tap",
         "The mixer node rejected the tap installation", "Try removing any existing tap and reinstalling",
         "tap-installation-failed", 0},
        {AudioMeterError::incompatibleAudioFormat("Sample rate is zero"),
         "Incompatible audio format: Sample rate is zero", "Sample rate is zero",
         "The audio format may not support metering. Try a different media file", "incompatible-audio-format", 1},
        {AudioMeterError::audioEngineUnavailable(), "Audio engine is not available",
         "The AVAudioEngine instance is nil or has been deallocated",
         "Ensure media is loaded before attempting to enable audio metering", "audio-engine-unavailable", 2},
        {AudioMeterError::tapAlreadyInstalled(), "Audio meter tap is already installed",
         "A tap is already installed on the mixer node", "Remove the existing tap before installing a new one",
         "tap-already-installed", 3},
        {AudioMeterError::processorCreationFailed(), "Failed to create audio meter processor",
         "The AudioMeterProcessor could not be initialized", "Check available system memory and try again",
         "processor-creation-failed", 4},
        {AudioMeterError::engineNotRunning(), "Audio engine is not running",
         "The audio engine must be running before installing a tap", "Start playback before enabling audio metering",
         "engine-not-running", 5},
        {AudioMeterError::invalidBuffer(), "Audio buffer is invalid or empty", "The audio buffer contains no valid data",
         "This is typically a transient error. Metering will resume with valid buffers", "invalid-buffer", 6},
    };
    // The description is put in the trace, so a failure names its row, and the remaining rows are
    // still checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        // Both accessors must give the same sentence, including the reason that
        // incompatibleAudioFormat adds after its colon.
        EXPECT_EQ(c.error.localizedDescription(), c.description);
        EXPECT_EQ(c.error.failureReason(), c.reason);
        EXPECT_EQ(c.error.recoverySuggestion(), c.suggestion);
        EXPECT_EQ(c.error.helpAnchor(), c.anchor);
        // The domain is shared by all cases, so the code carries the difference. The reason and
        // the suggestion travel in the user info under the standard keys.
        const auto bridged = c.error.asPlatformError();
        EXPECT_EQ(bridged.domain(), "LumivexFeature.AudioMeterError");
        EXPECT_EQ(bridged.code(), c.code);
        EXPECT_EQ(bridged.localizedDescription(), c.description);
        EXPECT_EQ(bridged.userInfoString(platform::NSLocalizedFailureReasonErrorKey), c.reason);
        EXPECT_EQ(bridged.userInfoString(platform::NSLocalizedRecoverySuggestionErrorKey), c.suggestion);
    }
}

TEST(AudioMeterErrorTest, AnInstallationFailureNamesItsUnderlyingError)
{
    // make_exception_ptr wraps the error without a throw in the test. Its description, "Mixer
    // busy", is what should follow the colon in the message.
    const auto underlying = std::make_exception_ptr(
        platform::PlatformError("platform.audio", 3, {{std::string(platform::NSLocalizedDescriptionKey), std::string("Mixer busy")}}));
    EXPECT_EQ(AudioMeterError::tapInstallationFailed(underlying).errorDescription(),
              "Failed to install audio meter tap: Mixer busy");
}

// Equality looks at the case, and beyond that only at the reason text of an incompatible format.
// Code that needs to tell two installation failures apart has to look at the underlying error
// itself.
TEST(AudioMeterErrorTest, EqualityComparesCasesAndOnlyTheFormatReason)
{
    // The two errors differ in both domain and code, so the comparisons below would fail if the
    // underlying error took part.
    const auto a = std::make_exception_ptr(platform::PlatformError("a", 1));
    const auto b = std::make_exception_ptr(platform::PlatformError("b", 2));
    EXPECT_EQ(AudioMeterError::tapInstallationFailed(a), AudioMeterError::tapInstallationFailed(b));
    // Having an underlying error or none makes no difference either.
    EXPECT_EQ(AudioMeterError::tapInstallationFailed(a), AudioMeterError::tapInstallationFailed());
    EXPECT_EQ(AudioMeterError::incompatibleAudioFormat("x"), AudioMeterError::incompatibleAudioFormat("x"));
    // Here the case is the same and the reason alone makes the errors unequal.
    EXPECT_NE(AudioMeterError::incompatibleAudioFormat("Sample rate is zero"),
              AudioMeterError::incompatibleAudioFormat("No audio channels available"));
    EXPECT_NE(AudioMeterError::engineNotRunning(), AudioMeterError::audioEngineUnavailable());
    EXPECT_NE(AudioMeterError::tapInstallationFailed(), AudioMeterError::invalidBuffer());
}
