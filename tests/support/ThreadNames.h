#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace testsupport {

// Whether the task has begun to exit (the kernel's PF_EXITING flag, the
// ninth field of its stat line) or is gone already. A joined thread is woken
// before the kernel takes its task away, so for a moment after pthread_join
// it is still listed.
inline bool taskIsExiting(const std::filesystem::path& task)
{
    std::ifstream in(task / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto end = stat.rfind(')');  // the name may hold spaces and brackets
    if (end == std::string::npos)
        return true;  // gone since it was listed
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    unsigned long flags = 0;
    for (int i = 3; i <= 9 && fields >> field; ++i)
        if (i == 9)
            flags = std::stoul(field);
    constexpr unsigned long kExiting = 0x4;
    return (flags & kExiting) != 0;
}

// Threads of this process whose OS name is `name`, not counting one that is
// already exiting.
inline int threadsNamed(const std::string& name)
{
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name && !taskIsExiting(task.path()))
            ++count;
    }
    return count;
}

// Waits (at most a minute, for loaded machines) until the condition holds.
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
