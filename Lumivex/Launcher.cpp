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
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// How long the launcher's last line may wait for standard error's reader.
constexpr unsigned kLastLineBoundSeconds = 2;

void interrupted(int) {}

// The launcher's last line, to standard error: whole or not at all, and never
// an endless wait. A pipe nobody reads (`lumivex 2>&1 | less` left unscrolled)
// or a terminal paused with Ctrl+S would hold the write, and the launcher's
// end with it; an alarm interrupts it instead (no SA_RESTART).
__attribute__((format(printf, 1, 2))) void writeLastLine(const char* format, ...)
{
    char line[PIPE_BUF]; // a pipe takes a write this long whole, or nothing of it
    va_list arguments;
    va_start(arguments, format);
    const int made = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (made <= 0)
        return;
    size_t length = static_cast<size_t>(made) < sizeof line ? static_cast<size_t>(made) : sizeof line - 1;
    line[length - 1] = '\n'; // a line cut short still ends its line
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
    alarm(kLastLineBoundSeconds);
    const ssize_t written = ::write(STDERR_FILENO, line, length);
    alarm(0);
    (void)written; // nothing more to do either way
}

} // namespace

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
        writeLastLine("Lumivex: cannot find its own location: %s\n", std::strerror(errno));
        return 127;
    }
    std::strcpy(player + slash + 1, name);
    ::execv(player, argv);
    writeLastLine("Lumivex: cannot start %s: %s\n", player, std::strerror(errno));
    return 127;
}
