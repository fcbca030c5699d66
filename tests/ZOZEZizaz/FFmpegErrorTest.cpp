/*
 * Pins the texts, codes, user info, equality and throwing behaviour of FFmpegError. A table holds
 * one row or more for each kind of error, and expectTexts() checks a row through the error's own
 * accessors, its user info map and the platform error made from it, so the three views can't drift
 * apart. Separate tests cover what the table can't express: the types of payload entries, rounding
 * of seek times, and comparison of payloads. Texts are compared in full, so a change of wording
 * has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "ZOZEZizaz/Public/FFmpegError.h"

namespace {

using ZOZEZizaz::FFmpegError;

const std::string kDescriptionKey(platform::NSLocalizedDescriptionKey);
const std::string kReasonKey(platform::NSLocalizedFailureReasonErrorKey);
const std::string kSuggestionKey(platform::NSLocalizedRecoverySuggestionErrorKey);

// One table row: an error and what it must report. The expected texts are plain literals, compared
// by content against the std::string results.
struct ErrorCase {
    const char* name;
    FFmpegError error;
    const char* description;
    const char* reason;
    const char* suggestion; // nullptr: none
    std::int64_t code;
    // Counts description and reason, plus the suggestion if there is one, plus a payload entry for
    // some cases. fileNotFound has 3 texts and a URL, so 4; cancelled has no suggestion and no
    // payload, so 2.
    std::size_t userInfoCount;
};

void expectTexts(const ErrorCase& c)
{
    // Adds the row's name to failure messages. All rows share the same assertion lines, so without
    // it a failure would not show which error it concerns.
    SCOPED_TRACE(c.name);
    const FFmpegError& e = c.error;
    EXPECT_EQ(e.errorDescription(), c.description);
    EXPECT_EQ(e.localizedDescription(), c.description);
    EXPECT_EQ(e.description(), c.description);
    EXPECT_EQ(e.failureReason(), c.reason);
    if (c.suggestion)
        EXPECT_EQ(e.recoverySuggestion(), std::optional<std::string>(c.suggestion));
    else
        EXPECT_FALSE(e.recoverySuggestion().has_value());
    EXPECT_EQ(e.errorCode(), c.code);
    EXPECT_EQ(e.errorDomain(), "com.tarnholt.ZOZEZizaz");

    const platform::UserInfo info = e.errorUserInfo();
    // The exact size catches entries that no lookup below asks for.
    EXPECT_EQ(info.size(), c.userInfoCount);
    // at() throws if the key is absent and std::get throws if the value is not a string, so either
    // mistake ends the test instead of passing unnoticed.
    EXPECT_EQ(std::get<std::string>(info.at(kDescriptionKey)), c.description);
    EXPECT_EQ(std::get<std::string>(info.at(kReasonKey)), c.reason);
    if (c.suggestion)
        EXPECT_EQ(std::get<std::string>(info.at(kSuggestionKey)), c.suggestion);
    else
        EXPECT_EQ(info.count(kSuggestionKey), 0u);

    // The platform error object carries the same values.
    const platform::PlatformError p = e.asPlatformError();
    EXPECT_EQ(p.domain(), "com.tarnholt.ZOZEZizaz");
    EXPECT_EQ(p.code(), c.code);
    EXPECT_EQ(p.localizedDescription(), c.description);
}

// No such file is needed, as the error just carries the URL. Its description shows the last path
// component, "clip.mkv", not the directories.
const auto kClip = platform::Url::fromFilePath("/media/projects/clip.mkv");

// The codes are fixed for each case except unknown, which returns its own payload: unknown(-3) has
// code -3 and unknown(99) has code 99.
TEST(FFmpegError, EveryCaseTextReasonSuggestionCodeAndUserInfo)
{
    // Two cases appear twice. A seek to 0 must still print "0.00s" and keep its payload entry,
    // giving 4 entries like the seek to 12.5; unknown is tried with a negative and a positive
    // number.
    for (const ErrorCase& c : {
        ErrorCase {"fileNotFound", FFmpegError::fileNotFound(kClip), "File not found: clip.mkv",
                   "The specified file does not exist or is not accessible.",
                   "Check that the file exists and the app has permission to access it.", 1, 4},
        ErrorCase {"invalidFormat", FFmpegError::invalidFormat("bad header"),
                   "Invalid or unsupported format: bad header", "The media format is not recognized or is corrupted.",
                   "Verify the file is a valid media file.", 2, 3},
        ErrorCase {"codecNotSupported", FFmpegError::codecNotSupported("prores"), "Codec not supported: prores",
                   "This codec is not included in the LGPL build.",
                   "Try converting the file to a supported format (H.264, VP9, AV1, etc.).", 3, 3},
        ErrorCase {"decodeFailed", FFmpegError::decodeFailed("x"), "Decode failed: x",
                   "The decoder encountered an error while processing the frame.",
                   "The file may be corrupted. Try re-encoding or using a different file.", 4, 3},
        ErrorCase {"seekFailed", FFmpegError::seekFailed(12.5), "Seek failed at 12.50s",
                   "The requested time position could not be reached.",
                   "Try seeking to a different time or use a smaller tolerance.", 5, 4},
        ErrorCase {"seekFailedZero", FFmpegError::seekFailed(0), "Seek failed at 0.00s",
                   "The requested time position could not be reached.",
                   "Try seeking to a different time or use a smaller tolerance.", 5, 4},
        ErrorCase {"nativePanic", FFmpegError::nativePanic("boom"), "Internal error (native code panic): boom",
                   "An unexpected error occurred in the native code.",
                   "Please report this issue with the media file if possible.", 98, 3},
        ErrorCase {"unknown", FFmpegError::unknown(-3), "Unknown error (code: -3)", "An unexpected error occurred.",
                   "Please report this issue with the media file if possible.", -3, 4},
        ErrorCase {"unknown99", FFmpegError::unknown(99), "Unknown error (code: 99)",
                   "An unexpected error occurred.", "Please report this issue with the media file if possible.", 99,
                   4},
        ErrorCase {"memoryError", FFmpegError::memoryError(), "Memory allocation failed",
                   "Insufficient memory to complete the operation.",
                   "Close other applications to free memory, or reduce cache size.", 6, 3},
        ErrorCase {"notPrepared", FFmpegError::notPrepared(), "Decoder not prepared. Call prepare() first.",
                   "The decoder must be prepared before accessing frames.",
                   "Call prepare() on the decoder before accessing frames.", 7, 3},
        ErrorCase {"invalidHandle", FFmpegError::invalidHandle(), "Invalid decoder handle",
                   "The decoder handle is no longer valid.", "Create a new decoder instance.", 8, 3},
        ErrorCase {"alreadyInvalidated", FFmpegError::alreadyInvalidated(), "Decoder has been invalidated",
                   "The decoder has been invalidated and cannot be used.", "Create a new decoder instance.", 9, 3},
        ErrorCase {"cancelled", FFmpegError::cancelled(), "Operation cancelled",
                   "The operation was cancelled by the user.", nullptr, 10, 2}})
        expectTexts(c);
}

TEST(FFmpegError, CaseEntriesOfUserInfoKeepTheirTypes)
{
    const auto notFound = FFmpegError::fileNotFound(kClip).errorUserInfo();
    EXPECT_EQ(std::get<platform::Url>(notFound.at("url")), kClip);
    // The user info keeps the full path, which the error's description leaves out.
    EXPECT_EQ(std::get<platform::Url>(notFound.at("url")).path(), "/media/projects/clip.mkv");

    const auto seek = FFmpegError::seekFailed(0).errorUserInfo();
    // A time of 0 is a real value here; treating it as "no time" would drop the entry and make
    // at() throw.
    EXPECT_EQ(std::get<double>(seek.at("time")), 0.0);

    const auto unknown = FFmpegError::unknown(-3).errorUserInfo();
    // The payload is held as a 32-bit integer, though errorCode() is compared with 64-bit values.
    // ASSERT stops the test here, since std::get on another alternative would throw on the next
    // line.
    ASSERT_TRUE(std::holds_alternative<std::int32_t>(unknown.at("ffmpegErrorCode")));
    EXPECT_EQ(std::get<std::int32_t>(unknown.at("ffmpegErrorCode")), -3);
}

TEST(FFmpegError, SeekTimeFormatsWithFullStopAndTwoDecimals)
{
    EXPECT_EQ(FFmpegError::seekFailed(1.005).errorDescription(), "Seek failed at 1.00s"); // 1.00499999...
    // The sign and the zero before the decimal point are both kept for negative times.
    EXPECT_EQ(FFmpegError::seekFailed(-0.04).errorDescription(), "Seek failed at -0.04s");
    // 3600.129 rounds up to 3600.13 and is shown as plain seconds, with neither digit grouping nor
    // a split into hours.
    EXPECT_EQ(FFmpegError::seekFailed(3600.129).errorDescription(), "Seek failed at 3600.13s");
}

// Two errors are equal when the case and its payload both match; cases without a payload compare
// by case alone.
TEST(FFmpegError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(FFmpegError::seekFailed(1.0), FFmpegError::seekFailed(1.0));
    EXPECT_NE(FFmpegError::seekFailed(1.0), FFmpegError::seekFailed(1.5));
    // The same message in both errors leaves the case as the sole difference.
    EXPECT_NE(FFmpegError::invalidFormat("m"), FFmpegError::codecNotSupported("m"));
    EXPECT_NE(FFmpegError::invalidFormat("m"), FFmpegError::invalidFormat("n"));
    EXPECT_EQ(FFmpegError::notPrepared(), FFmpegError::notPrepared());
    EXPECT_NE(FFmpegError::notPrepared(), FFmpegError::invalidHandle());
    EXPECT_EQ(FFmpegError::fileNotFound(kClip), FFmpegError::fileNotFound(kClip));
    // Both URLs end in clip.mkv and so give the same description, yet they differ: the whole URL
    // is compared, not the displayed name.
    EXPECT_NE(FFmpegError::fileNotFound(kClip),
              FFmpegError::fileNotFound(platform::Url::fromFilePath("/other/clip.mkv")));
    EXPECT_EQ(FFmpegError::unknown(42), FFmpegError::unknown(42));
    EXPECT_NE(FFmpegError::unknown(42), FFmpegError::unknown(43));
    EXPECT_NE(FFmpegError::nativePanic("m"), FFmpegError::decodeFailed("m"));
}

TEST(FFmpegError, ThrownAsPlatformErrorWithItsText)
{
    try {
        throw FFmpegError::decodeFailed("Failed to send packet");
    } catch (const platform::Error& e) {
        // what() gives the same text as errorDescription(), so generic handlers log the prefix
        // along with the message.
        EXPECT_STREQ(e.what(), "Decode failed: Failed to send packet");
        EXPECT_EQ(e.errorCode(), 4);
    }
}

} // namespace
