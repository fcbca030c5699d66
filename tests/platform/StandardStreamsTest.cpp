#include "Platform/Foundation/StandardStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/PrintLine.h"
#include "tests/support/UnreadPipe.h"

// Standard output and error captured by the process (what every library of
// the player writes to descriptors 1 and 2 itself). Capturing lasts for the
// process, so each case runs in a process of its own (a death test's),
// whose standard error the case's checks read.

namespace {

// Writes `text` to descriptor 2 itself, as another library does.
void writeRaw(const std::string& text)
{
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, at, left);
        if (n <= 0)
            return;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Ends the case's process: status 0, or 1 after telling why on `told`.
[[noreturn]] void endCase(int told, const std::string& failure)
{
    if (!failure.empty()) {
        const std::string line = "FAILED: " + failure + "\n";
        [[maybe_unused]] const auto written = ::write(told, line.data(), line.size());
    }
    ::_exit(failure.empty() ? 0 : 1);
}

// Standard output and error both into `pipe` (as `2>&1` or a terminal), then
// captured as the player captures them.
void captureBothInto(int told, const testsupport::UnreadPipe& pipe)
{
    if (!pipe.valid())
        endCase(told, "no pipe");
    ::dup2(pipe.writeEnd(), STDOUT_FILENO);
    ::dup2(pipe.writeEnd(), STDERR_FILENO);
    if (!platform::captureStandardStreams())
        endCase(told, "not captured");
}

} // namespace

// A thread writes to descriptors 1 and 2 itself while standard output and
// error go to a pipe nobody reads (a pager left unscrolled): far more than
// any pipe holds, and none of it makes the thread wait.
TEST(StandardStreams, WritesToTheDescriptorsThemselvesNeverWaitForTheReader)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int told = ::dup(STDERR_FILENO);
            testsupport::UnreadPipe pipe;
            if (!pipe.valid() || !pipe.fill())
                endCase(told, "no full pipe");
            captureBothInto(told, pipe);
            std::atomic<bool> done {false};
            std::thread library([&] {
                const std::string line = "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default " +
                                         std::string(100, '.') + "\n";
                for (int i = 0; i < 40000; ++i) {
                    writeRaw(line);
                    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, line.data(), line.size());
                }
                done = true;
            });
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!done && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done)
                endCase(told, "a write to the descriptor waited for the reader");
            library.join();
            endCase(told, "");
        },
        ::testing::ExitedWithCode(0), "");
}

// With a reader that reads: what a thread writes to descriptor 2 itself and
// what it logs arrive in the order it wrote them, each whole, each on its own
// line; a line that never ends comes too, as it was written, and so does one
// printed through the C library's standard output, as it would to a
// terminal.
TEST(StandardStreams, LinesWrittenThemselvesAndLoggedKeepTheirOrder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int told = ::dup(STDERR_FILENO);
            testsupport::UnreadPipe pipe;
            captureBothInto(told, pipe);
            // Through the C library's standard output, never flushed.
            std::printf("printed through stdio\n");
            const platform::Logger log("Lumivex", "Test");
            constexpr int kLines = 300;
            for (int i = 0; i < kLines; ++i) {
                writeRaw("raw " + std::to_string(i) + "\n");
                log.info("logged %d", i);
            }
            writeRaw("raw \x1b]0;title\a in a line that ends later");
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the line is cut: it still comes whole
            writeRaw(" than it began\n");
            writeRaw("no end of line");
            // The printed line reaches the reader through standard output's
            // own writer, which keeps no order with standard error's: it is
            // waited for wherever it comes, and the order is that of the rest.
            std::vector<std::string> lines;
            bool printed = false;
            const bool read = pipe.readUntil(
                [&](const auto& got) {
                    lines.clear();
                    printed = false;
                    for (const auto& line : got) {
                        if (line == "printed through stdio")
                            printed = true;
                        else
                            lines.push_back(line);
                    }
                    return printed && pipe.partial() == "no end of line";
                },
                60000);
            if (!read && !printed)
                endCase(told, "a line printed through the C library's standard output did not come");
            if (!read)
                endCase(told, "the lines did not all come");
            int next = 0;
            bool loggedNext = false;
            for (const auto& line : lines) {
                const std::string expected =
                    loggedNext ? "logged " + std::to_string(next) : "raw " + std::to_string(next);
                if (next == kLines)
                    break;
                const bool matches = loggedNext ? line.size() > expected.size() &&
                                                      line.compare(line.size() - expected.size(), expected.size(),
                                                                   expected) == 0 &&
                                                      line.find("[Lumivex.Test] [info] ") != std::string::npos
                                                : line == expected;
                if (!matches)
                    endCase(told, "out of order: \"" + line + "\" where \"" + expected + "\" belongs");
                if (loggedNext)
                    ++next;
                loggedNext = !loggedNext;
            }
            if (next != kLines)
                endCase(told, "lines are missing");
            const std::string whole = "raw \x1b]0;title\a in a line that ends later than it began";
            if (lines.empty() || lines.back() != whole)
                endCase(told, "not whole or not as written: " + (lines.empty() ? std::string() : lines.back()));
            endCase(told, "");
        },
        ::testing::ExitedWithCode(0), "");
}

// Standard output and error into one place (`2>&1`, a terminal): threads
// that each print a line and then write one to standard error, again and
// again, while the others do the same, find their lines there in the order
// each wrote them, whichever stream each went to.
TEST(StandardStreams, OneThreadsLinesKeepTheirOrderAcrossOutputAndError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int told = ::dup(STDERR_FILENO);
            testsupport::UnreadPipe pipe;
            captureBothInto(told, pipe);
            constexpr int kThreads = 4;
            constexpr int kTurns = 3000;
            std::atomic<bool> go {false};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&go, t] {
                    while (!go)
                        std::this_thread::yield();
                    const std::string name = "thread " + std::to_string(t) + " ";
                    for (int i = 0; i < kTurns; ++i) {
                        platform::printLine(name + "printed " + std::to_string(i));
                        platform::writeLineToStandardError(name + "error " + std::to_string(i));
                    }
                });
            }
            go = true;
            // Each thread's lines, as they came.
            std::vector<std::vector<std::string>> got(kThreads);
            std::size_t seen = 0;
            const bool all = pipe.readUntil([&](const std::vector<std::string>& lines) {
                for (; seen < lines.size(); ++seen) {
                    const std::string& line = lines[seen];
                    if (line.rfind("thread ", 0) == 0 && line.size() > 9 && line[7] >= '0' && line[7] < '0' + kThreads)
                        got[line[7] - '0'].push_back(line.substr(9));
                }
                return std::all_of(got.begin(), got.end(),
                                   [](const auto& mine) { return mine.size() == 2 * kTurns; });
            });
            for (auto& thread : threads)
                thread.join();
            if (!all)
                endCase(told, "lines are missing");
            for (int t = 0; t < kThreads; ++t) {
                for (int at = 0; at < 2 * kTurns; ++at) {
                    const std::string expected =
                        (at % 2 == 0 ? "printed " : "error ") + std::to_string(at / 2);
                    if (got[t][at] != expected)
                        endCase(told, "thread " + std::to_string(t) + ": \"" + got[t][at] + "\" where \""
                                          + expected + "\" belongs (line " + std::to_string(at) + " of its own)");
                }
            }
            endCase(told, "");
        },
        ::testing::ExitedWithCode(0), "");
}

// A process that aborts tells why on standard error just before, and a
// checked build's sanitizer reports an error there and ends the process at
// once: either way the words reach the real standard error, whole, though
// the thread that takes the captured lines may never get to them.
TEST(StandardStreams, AnAbortsLastWordsReachTheRealStandardError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        const char* words;
    };
    const Case cases[] = {
        {"a line", "terminate called after throwing an instance of 'std::logic_error'\n  what():  last words\n"},
        {"a line not ended", "Assertion failed: last words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                platform::captureStandardStreams();
                writeRaw(c.words);
                std::abort();
            },
            "last words");
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_DEATH(
        {
            platform::captureStandardStreams();
            volatile int most = INT_MAX;
            volatile int beyond = most + 1;
            (void)beyond;
        },
        "runtime error: signed integer overflow");
#endif
}

// A writer's own lines pass whole and as they are, control sequences of its
// own (the native core's colours) included, however long, while a thread
// writes to the descriptor itself beside them, whose lines pass as written.
TEST(StandardStreams, AWritersOwnLinesPassWholeAndAsTheyAreBesideRawWrites)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int told = ::dup(STDERR_FILENO);
            testsupport::UnreadPipe pipe;
            captureBothInto(told, pipe);
            platform::LineWriter::Options options;
            options.escapeControls = false;
            platform::LineWriter coloured(STDERR_FILENO, options);
            const std::string own = "\x1b[32m" + std::string(3 * PIPE_BUF, 'a') + "\x1b[m";
            constexpr int kOwn = 40;
            constexpr int kRaw = 2000;
            std::thread library([] {
                for (int i = 0; i < kRaw; ++i)
                    writeRaw("raw \x1b line\n");
            });
            for (int i = 0; i < kOwn; ++i)
                coloured.write(own + "\n");
            library.join();
            int owns = 0;
            int raws = 0;
            std::string odd;
            const bool read = pipe.readUntil(
                [&](const auto& got) {
                    owns = raws = 0;
                    odd.clear();
                    for (const auto& line : got) {
                        if (line == own)
                            ++owns;
                        else if (line == "raw \x1b line")
                            ++raws;
                        else if (odd.empty())
                            odd = line.substr(0, 80);
                    }
                    return owns + raws == kOwn + kRaw || !odd.empty();
                },
                60000);
            if (!odd.empty())
                endCase(told, "a line not whole, or not as written: " + odd);
            if (!read)
                endCase(told, "lines are missing: " + std::to_string(owns) + " own, " + std::to_string(raws) + " raw");
            endCase(told, "");
        },
        ::testing::ExitedWithCode(0), "");
}

// What is written to descriptors 1 and 2 themselves (by a library, by a
// program the process starts) reaches the reader byte for byte and at once:
// control characters and a carriage return as they are, bytes that begin like
// the framing of the process's own lines, a prompt that ends no line; and
// the process's own lines still have theirs escaped.
TEST(StandardStreams, RawBytesPassByteForByteAndAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string pieces[] = {
        "\x1b[1mbold\x1b[m and a bell \a\n",
        "a progress bar 10%\r a progress bar 20%\r",
        std::string("\0L\x05\0\0", 5),
        std::string("\0P\xff\xff\0", 5),
        std::string(3 * PIPE_BUF, '\0'),
        "\nPassword: ",
    };
    EXPECT_EXIT(
        {
            const int told = ::dup(STDERR_FILENO);
            testsupport::UnreadPipe pipe;
            captureBothInto(told, pipe);
            std::string expected;
            for (const auto& piece : pieces) {
                writeRaw(piece);
                expected += piece;
            }
            std::string got;
            const auto all = [&](const std::vector<std::string>& lines) {
                got.clear();
                for (const auto& line : lines)
                    got += line + "\n";
                got += pipe.partial();
                return got.size() >= expected.size();
            };
            // Nothing more is written until all of it has come.
            if (!pipe.readUntil(all, 60000))
                endCase(told, "held back: " + std::to_string(got.size()) + " of " + std::to_string(expected.size())
                                  + " bytes came");
            if (got != expected)
                endCase(told, "not as written: " + platform::escapeControls(got.substr(0, 200)));
            platform::Logger("Lumivex", "Test").info("own \x1b[1m line");
            if (!pipe.readUntil([&](const auto& lines) { return !lines.empty() && lines.back().find("own ") != std::string::npos; }, 60000))
                endCase(told, "the own line did not come");
            const auto lines = pipe.lines();
            if (lines.back().find("own \\x1b[1m line") == std::string::npos)
                endCase(told, "the own line is not escaped: " + platform::escapeControls(lines.back()));
            endCase(told, "");
        },
        ::testing::ExitedWithCode(0), "");
}
