#include "Platform/Foundation/PrintLine.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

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

} // namespace

void printLine(std::string_view text)
{
    PrintState& s = state();
    std::lock_guard lock(s.mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (s.captures > 0)
        s.captured.emplace_back(text);
}

PrintLineCapture::PrintLineCapture()
{
    PrintState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.captures++ == 0)
        s.captured.clear();
    start_ = s.captured.size();
}

PrintLineCapture::~PrintLineCapture()
{
    PrintState& s = state();
    std::lock_guard lock(s.mutex);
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
