#pragma once

// What every line writer of the program does (the player's and the native
// core's are one class, which stands alone): a typed suite, instantiated once
// for that class, and again for any other writer should one come:
//   INSTANTIATE_TYPED_TEST_SUITE_P(NativeCore, LineWriterContract, qvr_ffmpeg_core::log::LineWriter);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/UnreadPipe.h"

namespace testsupport {

// Where a writer's lines go while nobody takes them: a pipe nobody reads, or
// a terminal whose output is paused (Ctrl+S). `resume` lets the reader read.
class StalledOutput {
public:
    enum class Kind { pipe, pausedTerminal };

    explicit StalledOutput(Kind kind)
        : kind_(kind)
    {
        if (kind_ == Kind::pipe) {
            pipe_.emplace();
            ok_ = pipe_->valid() && pipe_->fill();
            return;
        }
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        const char* name = ::ptsname(master_);
        terminal_ = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (terminal_ < 0)
            return;
        // Bytes as they are written: no echo, no line-break translation.
        termios mode {};
        ::tcgetattr(terminal_, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal_, TCSANOW, &mode);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        reader_.emplace(master_);
        ok_ = ::tcflow(terminal_, TCOOFF) == 0;
    }
    ~StalledOutput()
    {
        for (int fd : {terminal_, master_})
            if (fd >= 0)
                ::close(fd);
    }
    StalledOutput(const StalledOutput&) = delete;
    StalledOutput& operator=(const StalledOutput&) = delete;

    bool ok() const { return ok_; }
    int writeEnd() const { return pipe_ ? pipe_->writeEnd() : terminal_; }
    void resume()
    {
        if (terminal_ >= 0)
            ::tcflow(terminal_, TCOON);
    }
    bool readUntil(const std::function<bool(const std::vector<std::string>&)>& done, int quietMs = 60000)
    {
        return pipe_ ? pipe_->readUntil(done, quietMs) : reader_->readUntil(done, quietMs);
    }
    std::vector<std::string> lines() const { return pipe_ ? pipe_->lines() : reader_->lines(); }

private:
    Kind kind_;
    bool ok_ = false;
    std::optional<UnreadPipe> pipe_;
    int master_ = -1;
    int terminal_ = -1;
    std::optional<LineReader> reader_;
};

// Line `n` of a run: its number, then padding of a length that varies.
inline std::string numberedLine(int n)
{
    return "line " + std::to_string(n) + " " + std::string(static_cast<std::size_t>(20 + n % 37), '.') + " end\n";
}
// The number of a whole numbered line; nothing for anything else.
inline std::optional<int> numberOf(const std::string& line)
{
    const int n = std::atoi(line.c_str() + (line.rfind("line ", 0) == 0 ? 5 : 0));
    if (line.rfind("line ", 0) != 0 || line + "\n" != numberedLine(n))
        return std::nullopt;
    return n;
}

// Runs `body` on a thread of its own; false when it has not returned once
// `unblock` had its chance (a bound for a hang, not a timing). The thread is
// joined either way.
inline bool returnsWithoutTheReader(const std::function<void()>& body, const std::function<void()>& unblock)
{
    std::atomic<bool> done {false};
    std::thread runner([&] {
        body();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool returned = done;
    if (!returned)
        unblock();
    runner.join();
    return returned;
}

template <class Writer>
class LineWriterContract : public ::testing::Test {
protected:
    static std::unique_ptr<Writer> makeWriter(int fd, std::size_t capacity)
    {
        typename Writer::Options options;
        options.capacityBytes = capacity;
        options.threadName = "test.writer";
        options.dropNotice = [](std::uint64_t dropped) { return "dropped " + std::to_string(dropped) + "\n"; };
        return std::make_unique<Writer>(fd, std::move(options));
    }
};

TYPED_TEST_SUITE_P(LineWriterContract);

// Nobody takes the lines: writing goes on regardless, the oldest waiting lines
// make room, and once the reader reads again the lines come whole, in order,
// with the number dropped told where they are missing.
TYPED_TEST_P(LineWriterContract, AStalledReaderHoldsNoWriteBackAndLearnsWhatWasDropped)
{
    for (const auto kind : {StalledOutput::Kind::pipe, StalledOutput::Kind::pausedTerminal}) {
        SCOPED_TRACE(kind == StalledOutput::Kind::pipe ? "a pipe nobody reads" : "a terminal paused with Ctrl+S");
        StalledOutput output(kind);
        ASSERT_TRUE(output.ok());
        auto writer = this->makeWriter(output.writeEnd(), 4096);
        int given = 0;
        const bool returned = returnsWithoutTheReader(
            [&] {
                // Until many lines were dropped, then as many again.
                while (writer->droppedLines() < 200 && given < 1000000)
                    writer->write(numberedLine(given++));
                for (int i = 0; i < 200; ++i)
                    writer->write(numberedLine(given++));
                writer->write("last\n");
            },
            [&] {
                output.resume();
                output.readUntil([](const auto&) { return false; }, 5000);
            });
        EXPECT_TRUE(returned) << "a write waited for the reader";
        const std::uint64_t dropped = writer->droppedLines();
        EXPECT_GE(dropped, 200u);

        output.resume();
        ASSERT_TRUE(output.readUntil([](const auto& lines) { return !lines.empty() && lines.back() == "last"; }));
        const auto lines = output.lines();
        int previous = -1;
        std::uint64_t told = 0;
        std::optional<std::uint64_t> gap;
        for (const auto& line : lines) {
            if (line == "last")
                break;
            if (line.rfind("dropped ", 0) == 0) {
                EXPECT_FALSE(gap.has_value()) << "two notices for one gap";
                gap = std::stoull(line.substr(8));
                told += *gap;
                continue;
            }
            const auto n = numberOf(line);
            ASSERT_TRUE(n.has_value()) << "not a whole line: " << line;
            // In order; a gap only where a notice tells how many are missing.
            EXPECT_EQ(static_cast<std::uint64_t>(*n - previous - 1), gap.value_or(0)) << line;
            previous = *n;
            gap.reset();
        }
        EXPECT_EQ(previous, given - 1) << "the newest lines were not all written";
        EXPECT_EQ(told, dropped);
    }
}

// Several threads at once, a reader that keeps up: every line arrives whole
// and each thread's lines in their order, long lines too.
TYPED_TEST_P(LineWriterContract, LinesFromManyThreadsArriveWholeAndInOrder)
{
    UnreadPipe pipe;
    ASSERT_TRUE(pipe.valid());
    auto writer = this->makeWriter(pipe.writeEnd(), std::size_t {1} << 24);
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // Some lines longer than a pipe takes in one piece.
                const std::size_t length = i % 50 == 7 ? 9000 : static_cast<std::size_t>(i % 90);
                writer->write("t" + std::to_string(t) + " " + std::to_string(i) + " " + std::string(length, 'x') +
                              " end\n");
            }
        });
    int ends = 0;
    EXPECT_TRUE(pipe.readUntil([&](const auto& lines) {
        ends = 0;
        for (const auto& line : lines)
            ends += endsWith(line, " end") ? 1 : 0;
        return lines.size() >= kThreads * kLines;
    }));
    for (auto& thread : threads)
        thread.join();
    std::vector<int> next(kThreads, 0);
    for (const auto& line : pipe.lines()) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line.substr(0, 80);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << "out of order";
        const std::size_t length = i % 50 == 7 ? 9000 : static_cast<std::size_t>(i % 90);
        EXPECT_EQ(line, "t" + std::to_string(t) + " " + std::to_string(i) + " " + std::string(length, 'x') + " end")
            << "not whole: " << line.substr(0, 80);
    }
    EXPECT_EQ(ends, kThreads * kLines);
    EXPECT_EQ(writer->droppedLines(), 0u);
}

// A flush waits for a reader that reads, and gives up on one that does not,
// rather than hold up the end of the process.
TYPED_TEST_P(LineWriterContract, FlushWaitsForAReaderButNotForever)
{
    UnreadPipe pipe;
    ASSERT_TRUE(pipe.valid());
    ASSERT_TRUE(pipe.fill());
    auto writer = this->makeWriter(pipe.writeEnd(), 1u << 20);
    for (int i = 0; i < 100; ++i)
        writer->write(numberedLine(i));
    EXPECT_FALSE(writer->flush(std::chrono::milliseconds(50), std::chrono::seconds(60)));

    const std::string lastLine = numberedLine(99).substr(0, numberedLine(99).size() - 1);
    std::thread reader([&] { pipe.readUntil([&](const auto& lines) { return !lines.empty() && lines.back() == lastLine; }); });
    EXPECT_TRUE(writer->flush(std::chrono::seconds(60), std::chrono::seconds(120)));
    reader.join();
    EXPECT_EQ(pipe.lines().size(), 100u);
}

// A reader that went away costs the lines, and nothing else: not the process
// (no SIGPIPE ends it), not a wait (a flush comes back at once, as the lines
// are done with), and not the writer (it goes on taking lines). The reader
// goes before the first line, or while lines wait for it in a full pipe.
TYPED_TEST_P(LineWriterContract, AReaderThatWentAwayCostsOnlyTheLines)
{
    for (const bool whileLinesWait : {false, true}) {
        SCOPED_TRACE(whileLinesWait ? "gone while lines wait" : "gone before the first line");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        if (whileLinesWait) {
            ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
            ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096, '~');
            while (::write(ends[1], filler.data(), filler.size()) > 0) {
            }
            ::fcntl(ends[1], F_SETFL, 0);
        } else {
            ::close(ends[0]);
        }
        auto writer = this->makeWriter(ends[1], 1u << 20);
        for (int i = 0; i < 10; ++i)
            writer->write(numberedLine(i));
        if (whileLinesWait) {
            // The lines wait: the writer made no progress.
            EXPECT_FALSE(writer->flush(std::chrono::milliseconds(50), std::chrono::seconds(60)));
            ::close(ends[0]);
        }
        // A stall of the writer would show as false here, after a minute.
        EXPECT_TRUE(writer->flush(std::chrono::seconds(60), std::chrono::seconds(120)))
            << "the writer still waits for a reader that is gone";
        for (int i = 10; i < 20; ++i)
            writer->write(numberedLine(i));
        EXPECT_TRUE(writer->flush(std::chrono::seconds(60), std::chrono::seconds(120)))
            << "lines given after the reader went are not done with";
        writer.reset();
        ::close(ends[1]);
    }
}

// Two writers to one pipe (the player's log and the core's, both on standard
// error) with a reader that is slow to make room: a line longer than a pipe
// takes at once goes in pieces, and no line of the other writer lands between
// them.
TYPED_TEST_P(LineWriterContract, LinesOfTwoWritersToOnePipeNeverMixHoweverLong)
{
    UnreadPipe pipe;
    ASSERT_TRUE(pipe.valid());
    ASSERT_TRUE(pipe.fill()); // both writers wait for the reader from their first write
    auto longLines = this->makeWriter(pipe.writeEnd(), std::size_t {1} << 24);
    auto shortLines = this->makeWriter(pipe.writeEnd(), std::size_t {1} << 24);
    constexpr int kLong = 4;
    constexpr int kShort = 4000;
    const auto longLine = [](int n) { return "long " + std::to_string(n) + " " + std::string(256 * 1024, 'x') + " end"; };
    for (int i = 0; i < kLong; ++i)
        longLines->write(longLine(i) + "\n");
    for (int i = 0; i < kShort; ++i)
        shortLines->write(numberedLine(i));
    ASSERT_TRUE(pipe.readUntil([&](const auto& lines) { return lines.size() >= kLong + kShort; }));
    int longSeen = 0;
    int previous = -1;
    for (const auto& line : pipe.lines()) {
        if (line.rfind("long ", 0) == 0) {
            ASSERT_TRUE(line == longLine(longSeen)) << "a long line was cut: " << line.substr(0, 80) << " … "
                                                << line.substr(line.size() > 80 ? line.size() - 80 : 0);
            ++longSeen;
            continue;
        }
        const auto n = numberOf(line);
        ASSERT_TRUE(n.has_value()) << "not a whole line: " << line.substr(0, 80);
        EXPECT_EQ(*n, previous + 1);
        previous = *n;
    }
    EXPECT_EQ(longSeen, kLong);
    EXPECT_EQ(previous, kShort - 1);
}

// A regular file takes a line at once: it is there when the call returns.
TYPED_TEST_P(LineWriterContract, ARegularFileHasTheLineWhenTheCallReturns)
{
    char name[] = "/tmp/linewriter.XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    auto writer = this->makeWriter(fd, 1u << 20);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        writer->write(numberedLine(i));
        expected += numberedLine(i);
        std::string read(expected.size() + 1, '\0');
        const ssize_t n = ::pread(fd, read.data(), read.size(), 0);
        ASSERT_EQ(n, static_cast<ssize_t>(expected.size()));
        read.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(read, expected);
    }
    writer.reset();
    ::close(fd);
}

// A line may carry a text from outside (a file name): its control characters
// arrive as escapes, so that no line sets a terminal's title or colours or
// moves its cursor, and each line given stays one line. Everything else,
// UTF-8 characters above all, arrives as it was given.
TYPED_TEST_P(LineWriterContract, ControlCharactersArriveEscapedAndEachLineStaysOneLine)
{
    struct Case {
        const char* given;
        const char* written;
    };
    const Case cases[] = {
        {"esc\x1b]0;PWNED-TITLE\a\x1b[31mRED\x1b[0m.mp4", "esc\\x1b]0;PWNED-TITLE\\x07\\x1b[31mRED\\x1b[0m.mp4"},
        {"two\nlines.mp4", "two\\nlines.mp4"},
        {"back\rover\bspace\x7f nul\x01", "back\\rover\\x08space\\x7f nul\\x01"},
        {"a\ttab", "a\ttab"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xac \xc2\xa0", "caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xac \xc2\xa0"},
        // C1 controls: in UTF-8, and as lone bytes of an 8-bit encoding.
        {"csi \xc2\x9b" "31m \xc2\x85", "csi \\u009b31m \\u0085"},
        {"lone \x9b" "31m caf\xe9 cut \xe2\x80!", "lone \\x9b31m caf\xe9 cut \xe2\\x80!"},
        {"plain text, unchanged", "plain text, unchanged"},
    };
    UnreadPipe pipe;
    ASSERT_TRUE(pipe.valid());
    auto writer = this->makeWriter(pipe.writeEnd(), 1u << 20);
    for (const auto& c : cases)
        writer->write(std::string(c.given) + "\n");
    writer->write("last\n");
    ASSERT_TRUE(pipe.readUntil([](const auto& lines) { return !lines.empty() && lines.back() == "last"; }));
    const auto lines = pipe.lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], cases[i].written) << "given: " << cases[i].given;
}

REGISTER_TYPED_TEST_SUITE_P(LineWriterContract, AStalledReaderHoldsNoWriteBackAndLearnsWhatWasDropped,
                            LinesFromManyThreadsArriveWholeAndInOrder, FlushWaitsForAReaderButNotForever,
                            AReaderThatWentAwayCostsOnlyTheLines, LinesOfTwoWritersToOnePipeNeverMixHoweverLong,
                            ARegularFileHasTheLineWhenTheCallReturns,
                            ControlCharactersArriveEscapedAndEachLineStaysOneLine);
// Programs that use only the helpers above leave the suite to the one that
// instantiates it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LineWriterContract);

} // namespace testsupport
