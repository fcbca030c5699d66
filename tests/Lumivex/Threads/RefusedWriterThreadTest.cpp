// The writer of the player's lines when the system refuses it a thread of its
// own: the lines go out on the threads that flush them (as the start's last
// line does when a refusal ends the start), while other threads go on
// writing theirs. The refusal is the kernel's own: the case's process runs
// as a plain user whose task limit is reached.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/StandardStreams.h"

namespace {

// Ends the case's process: status 0, or 1 after telling why on `told`.
[[noreturn]] void endCase(int told, const std::string& failure)
{
    if (!failure.empty()) {
        const std::string line = "FAILED: " + failure + "\n";
        [[maybe_unused]] const auto written = ::write(told, line.data(), line.size());
    }
    ::_exit(failure.empty() ? 0 : 1);
}

// Threads write lines while the main thread flushes, over and over, with
// standard error captured and no thread to be had for the writer; the case's
// process ends with status 1 when a write and a flush wait for each other.
[[noreturn]] void writeAndFlushWithoutAWriterThread()
{
    const int told = ::dup(STDERR_FILENO);
    // First, while this is the process's only thread, as the player does it.
    if (!platform::captureStandardStreams())
        endCase(told, "not captured");
    constexpr int kWriters = 4;
    constexpr int kLines = 3000;
    std::atomic<bool> go {false};
    std::atomic<int> done {0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i)
                platform::writeLineToStandardError("writer " + std::to_string(w) + " line " +
                                                   std::to_string(i));
            ++done;
        });
    }
    std::atomic<bool> finished {false};
    std::thread watchdog([&] {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!finished && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!finished)
            endCase(told, "a write and a flush waited for each other");
    });
    // From here the kernel refuses every new task of this process.
    const uid_t user = static_cast<uid_t>(61000 + ::getpid() % 3000);
    const rlimit none {1, 1};
    if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0
        || ::setrlimit(RLIMIT_NPROC, &none) != 0)
        endCase(told, "no plain user with a task limit");
    go = true;
    while (done < kWriters)
        platform::flushLogOutput();
    for (auto& writer : writers)
        writer.join();
    platform::writeLastLine("the last line");
    finished = true;
    watchdog.join();
    endCase(told, "");
}

} // namespace

// Every write and every flush ends, and the last line comes.
TEST(RefusedWriterThread, LinesWrittenWhileOthersAreFlushedAllEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writeAndFlushWithoutAWriterThread(), ::testing::ExitedWithCode(0), "the last line");
}
