/*
 * Sends printed lines to standard output through one lazily made LineWriter and keeps copies while
 * a capture exists. One mutex covers both the hand-over to the writer and the copy, so the two
 * orders agree. Captures share a single list and differ only in the index where each begins. The
 * writer is also published through an atomic pointer, which lets a flush find it without creating
 * it.
 */
#include "Platform/Foundation/PrintLine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/Logger.h"

namespace platform {

namespace {

constexpr std::chrono::milliseconds kEndStall {300};
constexpr std::chrono::milliseconds kEndBound {5000};

struct PrintState {
    std::mutex mutex;
    int captures = 0;
    std::vector<std::string> captured;
};

PrintState& state()
{
    static PrintState* instance = new PrintState; // usable during shutdown
    return *instance;
}

std::atomic<LineWriter*> g_standardOutput {nullptr};

LineWriter& standardOutput()
{
    // Never destroyed: its thread may be blocked in a write nobody completes.
    static LineWriter* writer = [] {
        LineWriter::Options options;
        options.threadName = "log.stdout";
        // Told in the log, not in the program's own output.
        options.dropNotice = [](std::uint64_t dropped) {
            Logger("Lumivex", "Log")
                .warning("Dropped %llu printed lines: standard output did not take them in time",
                         static_cast<unsigned long long>(dropped));
            return std::string();
        };
        auto* made = new LineWriter(STDOUT_FILENO, std::move(options));
        // The release store pairs with the acquire load in flushPrintedLines(), so a thread that
        // sees the pointer also sees the finished writer.
        g_standardOutput.store(made, std::memory_order_release);
        std::atexit([] { flushPrintedLines(); });
        return made;
    }();
    return *writer;
}

} // namespace

LineWriter& detail::printedLinesWriter()
{
    return standardOutput();
}

void printLine(std::string_view text)
{
    PrintState& s = state();
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard lock(s.mutex);
    // Under the lock: lines reach the writer in the order they are captured.
    standardOutput().write(std::move(line));
    if (s.captures > 0)
        s.captured.emplace_back(text);
}

void flushPrintedLines()
{
    // Reads the pointer instead of calling standardOutput(): when nothing has been printed yet,
    // there is no writer and the flush does nothing.
    if (LineWriter* writer = g_standardOutput.load(std::memory_order_acquire))
        writer->flush(kEndStall, kEndBound);
}

PrintLineCapture::PrintLineCapture()
{
    PrintState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.captures++ == 0)
        s.captured.clear();
    // Captures may overlap: one that begins after two lines were collected gets start 2 and skips
    // those two.
    start_ = s.captured.size();
}

PrintLineCapture::~PrintLineCapture()
{
    PrintState& s = state();
    std::lock_guard lock(s.mutex);
    // Only the last capture may clear the list, since the others hold indexes into it.
    if (--s.captures == 0)
        s.captured.clear();
}

std::vector<std::string> PrintLineCapture::lines() const
{
    PrintState& s = state();
    std::lock_guard lock(s.mutex);
    return std::vector<std::string>(s.captured.begin() + static_cast<std::ptrdiff_t>(start_), s.captured.end());
}

} // namespace platform
