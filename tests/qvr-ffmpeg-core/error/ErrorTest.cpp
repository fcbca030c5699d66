/*
 * Pins the display text, number and debug form of errors, the slot that holds the last error's
 * text, and how a log filter string gives a target its level. Two tests run tables and name the
 * failing row. The slot test is one sequence, where each store replaces the one before, so its
 * order matters.
 */
#include "qvr-ffmpeg-core/src/error/Error.h"
#include "qvr-ffmpeg-core/src/Logger.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvr_ffmpeg_core::error {
namespace {

struct ErrorCase {
    Error error;
    const char* display;
    // Not unique: the FFmpeg, IO, lock, channel and unknown rows share 99, so only the text tells
    // them apart.
    uint32_t code;
};

TEST(Error, DisplayTextsAndCodes)
{
    const ErrorCase cases[] = {
        {Error::fileNotFound("/a/b.mkv"), "File not found: /a/b.mkv", 1},
        {Error::invalidFormat("x"), "Invalid format: x", 2},
        {Error::codecNotSupported("y"), "Codec not supported: y", 3},
        {Error::decodeFailed("z"), "Decode failed: z", 4},
        {Error::seekFailed(1500000), "Seek failed at 1500000 microseconds", 5},
        {Error::seekFailed(-7), "Seek failed at -7 microseconds", 5},
        {Error::memory(), "Memory allocation failed", 6},
        {Error::invalidHandle(), "Invalid decoder handle", 7},
        {Error::notPrepared(), "Decoder not prepared", 8},
        {Error::ffmpeg(-2, "x"), "FFmpeg error -2: x", 99},
        {Error::io("Broken pipe"), "IO error: Broken pipe", 99},
        {Error::lockPoisoned(), "Lock poisoned", 99},
        {Error::channel("closed"), "Channel error: closed", 99},
        {Error::unknown("boom"), "Unknown error: boom", 99},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.code(), c.code) << c.display;
    }
    EXPECT_EQ(Error::ffmpeg(-2, "x").debug(), "FFmpeg { code: -2, message: \"x\" }");
}

TEST(Error, LastErrorIsPerThreadAndSurvivesReads)
{
    setLastError("first");
    EXPECT_STREQ(lastError(), "first");
    EXPECT_STREQ(lastError(), "first");
    // The new thread has stored nothing, so it reads null while this thread still holds "first".
    std::thread([] { EXPECT_EQ(lastError(), nullptr); }).join();
    // Reporting does both halves: it returns the code, 5 for a seek, and puts the display text in
    // the slot.
    EXPECT_EQ(report(Error::seekFailed(3)), 5u);
    EXPECT_STREQ(lastError(), "Seek failed at 3 microseconds");
    // A text with a NUL byte cannot be a C string: the slot holds nothing.
    setLastError(std::string("a\0b", 3));
    EXPECT_EQ(lastError(), nullptr);
}

TEST(LogFilter, LevelsAndTargets)
{
    using spdlog::level::level_enum;
    struct Case {
        const char* spec;
        const char* target;
        level_enum expected;
    };
    // An entry covers its target and those below it, by whole name parts: "decoder=trace" reaches
    // decoder::ffmpeg_decoder, but "dec" does not reach decoder. A bare level serves the targets
    // without an entry; with neither, the answer is off. An entry with an unknown level is passed
    // over and the rest still counts.
    const Case cases[] = {
        {"info", "qvr_ffmpeg_core::decoder", spdlog::level::info},
        {"DEBUG", "qvr_ffmpeg_core", spdlog::level::debug},
        {"warn,qvr_ffmpeg_core::decoder=trace", "qvr_ffmpeg_core::decoder::ffmpeg_decoder", spdlog::level::trace},
        {"warn,qvr_ffmpeg_core::decoder=trace", "qvr_ffmpeg_core::ffi", spdlog::level::warn},
        {"qvr_ffmpeg_core=error,qvr_ffmpeg_core::ffi=debug", "qvr_ffmpeg_core::ffi", spdlog::level::debug},
        {"qvr_ffmpeg_core=error,qvr_ffmpeg_core::ffi=debug", "qvr_ffmpeg_core::threading", spdlog::level::err},
        {"qvr_ffmpeg_core::ffi=debug", "qvr_ffmpeg_core::decoder", spdlog::level::off},
        {"qvr_ffmpeg_core::dec=debug", "qvr_ffmpeg_core::decoder", spdlog::level::off},
        {"nonsense=loud, info ", "qvr_ffmpeg_core", spdlog::level::info},
        {"", "qvr_ffmpeg_core", spdlog::level::off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log::parseFilter(c.spec).levelFor(c.target), c.expected) << c.spec << " / " << c.target;
}

} // namespace
} // namespace qvr_ffmpeg_core::error
