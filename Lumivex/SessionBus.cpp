/*
 * Works out whether libdbus could find or start a session bus and, if it could not, names a socket
 * path for it to fail on at once. The decision reaches the environment and the file system only
 * through the callables it is given, and the first sign of a bus or launcher ends it with no
 * address. The second function passes in the real lookups and stores the result.
 */
#include "Lumivex/SessionBus.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {

std::optional<std::string> sessionBusWithoutLaunch(const std::function<const char*(const char*)>& variable,
                                                   const std::function<bool(const std::string&)>& exists,
                                                   const std::function<bool(const std::string&)>& isExecutable)
{
    // A variable that is set but empty counts as set here, whereas an empty XDG_RUNTIME_DIR below
    // is passed over.
    if (variable("DBUS_SESSION_BUS_ADDRESS") != nullptr)
        return std::nullopt;
    if (const char* runtime = variable("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0'
        && exists(std::string(runtime) + "/bus"))
        return std::nullopt;
    // libdbus runs its own build's dbus-launch, else the one the search path
    // finds (the C library's default path when PATH is unset).
    if (isExecutable("/usr/bin/dbus-launch"))
        return std::nullopt;
    const char* path = variable("PATH");
    const std::string_view directories = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t from = 0;
    for (;;) {
        // After the last colon find gives npos, which min turns into the length: "/a:/b" yields
        // "/a" (0 to 2), then "/b" (3 to 5), and the loop ends.
        const std::size_t end = std::min(directories.find(':', from), directories.size());
        const std::string_view directory = directories.substr(from, end - from);
        // An empty entry, from a doubled or trailing colon or an empty PATH, stands for the
        // current directory.
        if (isExecutable((directory.empty() ? std::string(".") : std::string(directory)) + "/dbus-launch"))
            return std::nullopt;
        if (end == directories.size())
            break;
        from = end + 1;
    }
    return std::string("unix:path=/nonexistent/lumivex-no-session-bus");
}

void avoidFutileSessionBusLaunch()
{
    const auto address = sessionBusWithoutLaunch(
        [](const char* name) { return static_cast<const char*>(std::getenv(name)); },
        [](const std::string& file) {
            struct stat st {};
            return ::stat(file.c_str(), &st) == 0;
        },
        [](const std::string& file) {
            struct stat st {};
            // Directories usually pass X_OK too, hence the regular file test.
            return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
        });
    // setenv copies the text, so the local string may go afterwards.
    if (address)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 0);
}

} // namespace Lumivex
