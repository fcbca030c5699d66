// A program for RefusedThreadTest: its task limit is the number given, from
// the start. It begins as the player does: its standard streams captured,
// then its writers' threads made (a refusal ends it with status 1 and a line
// that says so). Then it takes every task left to its user with threads that
// wait, and only then writes its first line: "every task taken after N
// threads". It lets them go once its standard input ends, and ends with
// status 0. Run as a plain user, whose task limit the kernel enforces.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "Platform/Foundation/LineWriter.h"
#include "Platform/Foundation/PrintLine.h"
#include "Platform/Foundation/StandardStreams.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const auto limit = static_cast<rlim_t>(std::strtoul(argv[1], nullptr, 10));
    const rlimit tasks {limit, limit};
    if (::setrlimit(RLIMIT_NPROC, &tasks) != 0) {
        std::perror("setrlimit");
        return 3;
    }
    platform::captureStandardStreams();
    if (const auto refused = platform::startLineWritersAhead()) {
        platform::writeLastLine("cannot start: a thread could not be made (" + *refused + ")");
        return 1;
    }

    std::mutex mutex;
    std::condition_variable freed;
    bool free = false;
    std::vector<std::thread> holders;
    // More than the limit leaves: the last one is refused.
    while (holders.size() < limit) {
        try {
            holders.emplace_back([&] {
                std::unique_lock lock(mutex);
                freed.wait(lock, [&] { return free; });
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    platform::printLine((holders.size() < limit ? "every task taken after " : "no task refused after ")
                        + std::to_string(holders.size()) + " threads");

    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    {
        std::lock_guard lock(mutex);
        free = true;
    }
    freed.notify_all();
    for (auto& holder : holders)
        holder.join();
    return 0;
}
