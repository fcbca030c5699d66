/*
 * Compares two value types with literal numbers and texts: the presets of the validation
 * configuration and the messages, sizes and codes of the validation error. The paths in the cases
 * are only text carried by the errors.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Validation/MediaValidationConfig.h"
#include "QVRMediaHolder/Validation/MediaValidationError.h"

namespace QVRMediaHolder {
namespace {

TEST(MediaValidationConfig, Presets)
{
    // constexpr also demands that the preset can be built at compile time. Its limit is 100 x
    // 1,073,741,824 = 107,374,182,400 bytes; the relaxed one is five times that.
    constexpr auto d = MediaValidationConfig::defaultConfig();
    EXPECT_EQ(d.maxFileSize, 107374182400u);
    EXPECT_TRUE(d.rejectSymlinks && d.validateSignature && d.checkPathSafety);
    constexpr auto r = MediaValidationConfig::relaxed();
    EXPECT_EQ(r.maxFileSize, 536870912000u);
    EXPECT_FALSE(r.rejectSymlinks || r.validateSignature || r.checkPathSafety);

    auto changed = d;
    changed.maxFileSize = 1;
    changed.rejectSymlinks = false;
    EXPECT_NE(changed, d);
    // Brace order counts here: the size comes first, then rejectSymlinks. The extra parentheses
    // stop the commas from splitting the macro's arguments.
    EXPECT_EQ((MediaValidationConfig{1, false, true, true}), changed);
}

TEST(MediaValidationError, Descriptions)
{
    // The expected text takes the system's wording from this same object, so the test does not
    // depend on how the platform describes EACCES.
    const platform::PlatformError readFailure = platform::PlatformError::fromErrno(EACCES, "/m/a.mov");
    const std::pair<MediaValidationError, std::string> cases[] = {
        {MediaValidationError::fileNotFound("/m/a.mov"), "File not found: /m/a.mov"},
        {MediaValidationError::symbolicLinkNotAllowed("/m/l.mov"), "Symbolic links are not allowed: /m/l.mov"},
        {MediaValidationError::fileTooLarge(107374182401u, 107374182400u),
         "File too large: 100.00 GB (max: 100.00 GB)"},
        {MediaValidationError::fileTooLarge(1610612736u, 1073741824u), "File too large: 1.50 GB (max: 1.00 GB)"},
        {MediaValidationError::emptyFile("/m/e.wav"), "File is empty: /m/e.wav"},
        {MediaValidationError::signatureMismatch("video", "audio"),
         "File signature mismatch: expected video, got audio"},
        {MediaValidationError::unsafePathComponents("../x"), "Unsafe path components detected: ../x"},
        {MediaValidationError::readError(readFailure), "Unable to read file: " + readFailure.localizedDescription()},
        {MediaValidationError::permissionDenied("/m/p.mov"), "Permission denied: /m/p.mov"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.description(), text);
    // One byte over the limit still prints as 100.00 GB, so the exact count has to come from
    // size().
    EXPECT_EQ(cases[2].first.size(), 107374182401u);
    EXPECT_EQ(cases[2].first.kind(), MediaValidationError::Kind::fileTooLarge);
    EXPECT_EQ(cases[7].first.errorCode(), 6);
}

} // namespace
} // namespace QVRMediaHolder
