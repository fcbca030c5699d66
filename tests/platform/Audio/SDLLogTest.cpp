/*
 * Checks that SDL's log messages reach standard error as prefixed lines, filtered by priority, and
 * that logging does not block on a full pipe. The handler is installed once, then standard error
 * is swapped for a pipe twice: first to read the lines back, then filled up to see that a burst of
 * messages still returns.
 */
#include "Platform/Audio/SDLLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <unistd.h>

#include <SDL.h>

#include "tests/support/LineWriterContract.h"

// SDL's messages keep SDL's own form ("WARN: …") and its priorities, and with
// standard error going to a pipe nobody reads, logging never waits for it.
TEST(SDLLog, LinesKeepSDLsFormAndNeverWaitForTheReader)
{
    platform::audio::sendSDLLogToStandardError();
    {
        testsupport::UnreadPipe standardError(STDERR_FILENO);
        ASSERT_TRUE(standardError.valid());
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "audio device %d lost", 2);
        SDL_LogDebug(SDL_LOG_CATEGORY_APPLICATION, "below the application's priority");
        SDL_Log("the last line");
        // The last message sent serves as the end mark: once it has arrived, the lines sent before
        // it can be checked, including that the debug one is absent.
        const bool read = standardError.readUntil([](const auto& lines) {
            return std::find(lines.begin(), lines.end(), "INFO: the last line") != lines.end();
        });
        standardError.restore();
        ASSERT_TRUE(read);
        const auto lines = standardError.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN: audio device 2 lost"), lines.end());
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("below the") != std::string::npos; }),
                  0);
    }

    testsupport::UnreadPipe standardError(STDERR_FILENO);
    ASSERT_TRUE(standardError.valid());
    // With the pipe full beforehand, a plain blocking write would hang at the first message.
    ASSERT_TRUE(standardError.fill());
    const bool returned = testsupport::returnsWithoutTheReader(
        [] {
            for (int i = 0; i < 5000; ++i)
                SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "underrun %d", i);
        },
        [&] { standardError.readUntil([](const auto&) { return false; }, 5000); });
    standardError.restore();
    EXPECT_TRUE(returned) << "an SDL message waited for standard error's reader";
}
