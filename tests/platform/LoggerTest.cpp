/*
 * Checks that log messages and printed lines arrive whole, first through in-memory captures and
 * then through real pipes put in place of standard error and standard output. The stall tests
 * leave a pipe unread while 40001 numbered lines are written, then read it and balance the gaps in
 * the numbers against the counts in the "Dropped" notices. numberAfter and expectGapsTold do that
 * accounting for both streams. The descriptors belong to the whole process, so the pipes are taken
 * out again before the results are judged.
 */
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/PrintLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/support/LineWriterContract.h"

namespace {

using platform::LogCapture;
using platform::Logger;
using platform::LogLevel;

TEST(Logger, CaptureSeesMessagesWithTheirCategory)
{
    // Has to exist before the first log call, since a capture sees only what is logged during its
    // lifetime.
    LogCapture capture;
    const Logger engine("Lumivex", "Engine");
    const Logger scrub("Lumivex", "Scrubbing");
    engine.info("Engine started");
    scrub.debug("GOP cache hit near %fs", 1.5);
    engine.error("Invalid audio format: %ldHz, %ldch", 0L, 2L);
    engine.debug("flag=%{bool}d, name=%{public}@", true, "clip.mov");

    EXPECT_EQ(engine.name(), "Lumivex.Engine");
    EXPECT_TRUE(capture.contains("Engine", "Engine started"));
    EXPECT_TRUE(capture.contains("Scrubbing", "GOP cache hit near 1.500000s"));
    EXPECT_TRUE(capture.contains("Engine", "Invalid audio format: 0Hz, 2ch"));
    EXPECT_TRUE(capture.contains("Engine", "flag=true, name=clip.mov"));
    // The text alone is not enough for a match; the category has to fit too.
    EXPECT_FALSE(capture.contains("Scrubbing", "Engine started"));

    // This filter takes the full name, subsystem and category joined by a dot, while contains()
    // above takes the category alone. The Scrubbing message drops out, which leaves three.
    const auto records = capture.records("Lumivex.Engine");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].subsystem, "Lumivex");
    EXPECT_EQ(records[0].level, LogLevel::Info);
    EXPECT_EQ(records[1].level, LogLevel::Error);
}

TEST(Logger, TextWithoutArgumentsIsNotAFormat)
{
    LogCapture capture;
    const Logger logger("Lumivex", "AppState");
    // With no arguments the text is logged as it stands, so the %d in a file name is not taken for
    // a conversion.
    logger.notice("Loading 100%d_file.mov");
    // With an argument the first string is a format, but percent signs inside the argument are not
    // read again.
    logger.warning("%s", "50% done");
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0].message, "Loading 100%d_file.mov");
    EXPECT_EQ(capture.records()[0].level, LogLevel::Notice);
    EXPECT_EQ(capture.records()[1].message, "50% done");
}

TEST(Logger, CapturesAreIndependentAndEndWithTheirScope)
{
    const Logger logger("com.tarnholt.QVRMediaHolder", "Cache");
    logger.info("before");
    // Starts after "before" was logged, so it holds just "inside" and "after".
    LogCapture outer;
    {
        // Both captures receive "inside"; an inner one does not take messages away from the outer.
        LogCapture inner;
        logger.fault("inside");
        EXPECT_EQ(inner.records().size(), 1u);
    }
    logger.info("after");
    ASSERT_EQ(outer.records().size(), 2u);
    EXPECT_EQ(outer.records()[0].level, LogLevel::Fault);
    EXPECT_EQ(outer.records()[1].message, "after");
    outer.clear();
    EXPECT_TRUE(outer.records().empty());
}

TEST(Logger, ManyThreadsLogWithoutLoss)
{
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const Logger logger("Lumivex", "Worker" + std::to_string(t));
            for (int i = 0; i < 100; ++i)
                logger.debug("item %d", i);
        });
    // Joining first means that every log call has finished before the records are counted: 4
    // threads with 100 messages each make 400.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(capture.records().size(), 400u);
    EXPECT_EQ(capture.records("Lumivex.Worker2").size(), 100u);
}

TEST(PrintLine, WholeLinesFromManyThreads)
{
    platform::PrintLineCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                platform::printLine("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 200u);
    // rfind with position 0 tests for a prefix. Lines mixed together by two threads would break
    // this or the count of 4 times 50.
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
}

// The number after `marker` in a line that holds it.
std::optional<std::uint64_t> numberAfter(const std::string& line, const std::string& marker)
{
    const auto at = line.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    // stoull stops at the first character that is not a digit, so "picture 12 end" gives 12. It
    // throws if no number follows the marker.
    return std::stoull(line.substr(at + marker.size()));
}

// Checks numbered lines read back after a stall: whole, in order, and missing
// only where a notice tells how many; the count the notices told.
std::uint64_t expectGapsTold(const std::vector<std::string>& lines, const std::string& lineMarker,
                             const std::vector<std::uint64_t>& notices, std::uint64_t lastNumber)
{
    std::optional<std::uint64_t> previous;
    std::uint64_t missing = 0;
    for (const auto& line : lines) {
        const auto n = numberAfter(line, lineMarker);
        // Other lines in the same stream, such as the notices, carry no number and are passed
        // over.
        if (!n)
            continue;
        EXPECT_TRUE(testsupport::endsWith(line, " end")) << "not whole: " << line;
        if (previous) {
            EXPECT_GT(*n, *previous) << "out of order";
            // Going from 1 to 5 means that 2, 3 and 4 were lost: 5 - 1 - 1 = 3.
            missing += *n - *previous - 1;
        } else {
            // Numbering starts at 0, so a first line numbered 3 means three lines were lost before
            // it.
            missing += *n;
        }
        previous = n;
    }
    // Losses after the last line read would not show up as a gap, so the final number has to be
    // present.
    EXPECT_EQ(previous, lastNumber) << "the newest lines were not all written";
    std::uint64_t told = 0;
    for (auto count : notices)
        told += count;
    // Fails both when lines vanish without a notice and when a notice claims too many.
    EXPECT_EQ(told, missing);
    // Callers require more than 0, since a run in which nothing was dropped would not have tested
    // the stall.
    return told;
}

constexpr int kManyLines = 40000; // well over what standard error's queue holds

// Standard error going to a pipe nobody reads (a pager left unscrolled): log
// calls go on, and once the pipe is read again the lines that could not wait
// are counted in a warning, in the log's own form, where they are missing.
TEST(Logger, AStandardErrorNobodyReadsHoldsNoLogCallBack)
{
    const Logger logger("Lumivex", "Engine");
    logger.error("started"); // the logger's output is set up before the stall
    testsupport::UnreadPipe standardError(STDERR_FILENO);
    ASSERT_TRUE(standardError.valid());
    ASSERT_TRUE(standardError.fill());
    // Both lambdas capture by reference. The second one reads the pipe with a condition that is
    // never met, so no line it sees can end that read early.
    const bool returned = testsupport::returnsWithoutTheReader(
        [&] {
            for (int i = 0; i < kManyLines; ++i)
                logger.error("picture %d end", i);
            // The highest number goes out last and serves as the end mark for the read below.
            logger.error("picture %d end", kManyLines);
        },
        [&] { standardError.readUntil([](const auto&) { return false; }, 5000); });
    // Waits for the end mark. Including " end" in the search keeps a half-arrived last line from
    // matching, and the empty check guards back().
    const bool read = standardError.readUntil([](const auto& lines) {
        return !lines.empty() && lines.back().find("picture " + std::to_string(kManyLines) + " end") != std::string::npos;
    });
    standardError.restore();
    EXPECT_TRUE(returned) << "a log call waited for standard error's reader";
    ASSERT_TRUE(read);
    const auto lines = standardError.lines();
    std::vector<std::uint64_t> notices;
    for (const auto& line : lines) {
        // Notices and log lines share this one stream, so the notices are picked out by their
        // category, level and opening words.
        if (const auto n = numberAfter(line, " [Lumivex.Log] [warning] Dropped ")) {
            EXPECT_TRUE(testsupport::endsWith(line, " log lines: standard error did not take them in time")) << line;
            notices.push_back(*n);
        }
    }
    EXPECT_GT(expectGapsTold(lines, " [Lumivex.Engine] [error] picture ", notices, kManyLines), 0u);
}

// The same for lines printed to standard output; what was dropped there is
// told in the log, not in the program's own output.
TEST(PrintLine, AStandardOutputNobodyReadsHoldsNoPrintBack)
{
    // Sends a first line through the printing path while standard output can still take it.
    platform::printLine("started");
    // The notices go to the log, so standard error gets a pipe of its own. Only the one for
    // standard output is filled, which leaves room for the notice to get through.
    testsupport::UnreadPipe standardError(STDERR_FILENO);
    testsupport::UnreadPipe standardOutput(STDOUT_FILENO);
    ASSERT_TRUE(standardError.valid() && standardOutput.valid());
    ASSERT_TRUE(standardOutput.fill());
    const bool returned = testsupport::returnsWithoutTheReader(
        [&] {
            // Sixty dots bring a line to between 74 and 78 characters, about 3 MB in all.
            for (int i = 0; i <= kManyLines; ++i)
                platform::printLine("printed " + std::to_string(i) + " " + std::string(60, '.') + " end");
        },
        [&] { standardOutput.readUntil([](const auto&) { return false; }, 5000); });
    const bool read = standardOutput.readUntil(
        [](const auto& lines) { return !lines.empty() && lines.back().rfind("printed " + std::to_string(kManyLines) + " ", 0) == 0; });
    const std::string notice = " [Lumivex.Log] [warning] Dropped ";
    // Looks through all lines, as other log output may follow the notice.
    const bool told = standardError.readUntil([&](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(notice) != std::string::npos; });
    });
    // GoogleTest reports failures on standard output, so it has to be back in place before the
    // checks below.
    standardOutput.restore();
    standardError.restore();
    EXPECT_TRUE(returned) << "a printed line waited for standard output's reader";
    ASSERT_TRUE(read);
    ASSERT_TRUE(told);
    std::vector<std::uint64_t> notices;
    // Here the two halves of the account come from different streams: the counts from standard
    // error, the gaps from standard output.
    for (const auto& line : standardError.lines()) {
        if (const auto n = numberAfter(line, notice)) {
            EXPECT_TRUE(testsupport::endsWith(line, " printed lines: standard output did not take them in time")) << line;
            notices.push_back(*n);
        }
    }
    EXPECT_GT(expectGapsTold(standardOutput.lines(), "printed ", notices, kManyLines), 0u);
}

} // namespace
