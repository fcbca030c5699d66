// The native core's logger on a standard error nobody reads.
#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr_ffmpeg_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/LineWriterContract.h"

namespace qvr_ffmpeg_core::log {
namespace {

std::optional<std::uint64_t> numberAfter(const std::string& line, const std::string& marker)
{
    const auto at = line.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoull(line.substr(at + marker.size()));
}

// Standard error going to a pipe nobody reads (`2>&1 | less`, left
// unscrolled): the core's log calls, made for every picture, go on, and once
// the pipe is read again the lines that could not wait are counted in a
// warning where they are missing.
TEST(NativeLogger, AStandardErrorNobodyReadsHoldsNoLogCallBack)
{
    qvr_init();
    constexpr int kLines = 40000; // well over what the queue holds
    testsupport::UnreadPipe standardError(STDERR_FILENO);
    ASSERT_TRUE(standardError.valid());
    ASSERT_TRUE(standardError.fill());
    const bool returned = testsupport::returnsWithoutTheReader(
        [&] {
            for (int i = 0; i <= kLines; ++i)
                QVR_LOG(Decoder, info, "picture {} end", i);
        },
        [&] { standardError.readUntil([](const auto&) { return false; }, 5000); });
    const std::string last = "picture " + std::to_string(kLines) + " end";
    const bool read = standardError.readUntil([&](const auto& lines) {
        return !lines.empty() && testsupport::endsWith(lines.back(), last);
    });
    standardError.restore();
    EXPECT_TRUE(returned) << "a log call waited for standard error's reader";
    ASSERT_TRUE(read);

    std::optional<std::uint64_t> previous;
    std::uint64_t missing = 0;
    std::uint64_t told = 0;
    for (const auto& line : standardError.lines()) {
        if (const auto n = numberAfter(line, " warning qvr_ffmpeg_core] Dropped ")) {
            EXPECT_TRUE(testsupport::endsWith(line, " log lines: standard error did not take them in time")) << line;
            told += *n;
        }
        const auto n = numberAfter(line, " info qvr_ffmpeg_core::decoder] picture ");
        if (!n)
            continue;
        EXPECT_TRUE(testsupport::endsWith(line, " end")) << "not whole: " << line;
        if (previous) {
            EXPECT_GT(*n, *previous) << "out of order";
        }
        missing += previous ? *n - *previous - 1 : *n;
        previous = n;
    }
    EXPECT_EQ(previous, static_cast<std::uint64_t>(kLines)) << "the newest lines were not all written";
    EXPECT_GT(told, 0u);
    EXPECT_EQ(told, missing);
}

} // namespace
} // namespace qvr_ffmpeg_core::log
