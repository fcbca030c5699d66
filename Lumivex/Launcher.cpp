// The program users start. The player's own image pulls in a few hundred
// shared libraries, and loading and initialising them takes from a tenth of a
// second to a second on a busy machine: a SIGINT, SIGTERM or SIGHUP in that
// time would end the player before its own handlers stand, with no orderly
// quit. This program links nothing but the C library, statically, so the
// signals are held from its first instruction; a blocked signal stays
// pending across exec, and the player takes it once its handlers are in
// place (see TerminationSignals).

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int, char** argv)
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, nullptr);

    // The player lies next to this program, whatever name it was started by.
    char player[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", player, sizeof player);
    const char* const name = LUMIVEX_PLAYER_IMAGE;
    ssize_t slash = length > 0 && length < static_cast<ssize_t>(sizeof player) ? length - 1 : -1;
    while (slash >= 0 && player[slash] != '/')
        --slash;
    if (slash < 0 || static_cast<size_t>(slash + 1) + std::strlen(name) >= sizeof player) {
        std::fprintf(stderr, "Lumivex: cannot find its own location: %s\n", std::strerror(errno));
        return 127;
    }
    std::strcpy(player + slash + 1, name);
    ::execv(player, argv);
    std::fprintf(stderr, "Lumivex: cannot start %s: %s\n", player, std::strerror(errno));
    return 127;
}
