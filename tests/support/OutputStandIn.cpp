// A stand-in for the libraries the player loads, preloaded into the real
// player program (LD_PRELOAD) by the tests of what reaches its standard
// output and error: it writes there itself, as libraries do, in the way
// LUMIVEX_STAND_IN names, once the player's event loop would begin (it takes
// the place of QApplication::exec, which it does not run: the player then
// quits as after Quit), and at the process's end.
//
//   ends         a line from a constructor, a line to standard error from a
//                global object's destructor and one from a library's
//                destructor, and a line to standard output left without its
//                end in the C library's buffer
//   exit         a line written to standard error itself, then `_exit(3)`
//   segv, bus, fpe
//                a line written to standard error itself, then the fault
//   child        starts /bin/sh, which waits until the player has gone, then
//                writes a line to standard output and one to standard error
//   alternate    400 lines written to descriptors 1 and 2 in turn
//
// Built without the sanitizers: its faults are its own.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool standsInFor(const char* what)
{
    const char* named = std::getenv("LUMIVEX_STAND_IN");
    return named != nullptr && std::strcmp(named, what) == 0;
}

void writeRaw(int fd, const std::string& text)
{
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n <= 0)
            return;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

struct WritesAtItsEnd {
    ~WritesAtItsEnd()
    {
        if (standsInFor("ends"))
            std::fprintf(stderr, "stand-in: from a global object's destructor\n");
    }
} writesAtItsEnd;

__attribute__((constructor)) void atLoad()
{
    if (standsInFor("ends"))
        writeRaw(STDOUT_FILENO, "stand-in: from a constructor\n");
}

__attribute__((destructor)) void atUnload()
{
    if (standsInFor("ends"))
        writeRaw(STDERR_FILENO, "stand-in: from a library's destructor\n");
}

[[noreturn]] void fault(const char* kind)
{
    if (std::strcmp(kind, "segv") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (std::strcmp(kind, "bus") == 0) {
        // A page of a file with nothing in it.
        FILE* empty = std::tmpfile();
        auto* page = static_cast<volatile char*>(
            ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, empty != nullptr ? fileno(empty) : -1, 0));
        if (page != MAP_FAILED)
            (void)page[0];
    } else {
        // (A constant numerator lets the compiler do without the division.)
        volatile int numerator = 7;
        volatile int zero = 0;
        volatile int quotient = numerator / zero;
        (void)quotient;
    }
    std::abort(); // not reached
}

} // namespace

// QApplication::exec()
extern "C" int _ZN12QApplication4execEv()
{
    const char* named = std::getenv("LUMIVEX_STAND_IN");
    const std::string kind = named != nullptr ? named : "";
    if (kind == "ends") {
        std::printf("stand-in: a line without its end");
        return 0;
    }
    if (kind == "exit") {
        writeRaw(STDERR_FILENO, "stand-in: before _exit\n");
        ::_exit(3);
    }
    if (kind == "segv" || kind == "bus" || kind == "fpe") {
        writeRaw(STDERR_FILENO, "stand-in: before the fault\n");
        fault(kind.c_str());
    }
    if (kind == "child") {
        const std::string script = "i=0; while kill -0 " + std::to_string(::getpid())
                                   + " 2>/dev/null && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done; "
                                     "echo 'stand-in child: output after the player'; "
                                     "echo 'stand-in child: error after the player' >&2";
        const pid_t child = ::fork();
        if (child == 0) {
            const char* const arguments[] = {"sh", "-c", script.c_str(), nullptr};
            const char* const environment[] = {"PATH=/usr/bin:/bin", nullptr};
            ::execve("/bin/sh", const_cast<char* const*>(arguments), const_cast<char* const*>(environment));
            ::_exit(127);
        }
        return 0;
    }
    if (kind == "alternate") {
        for (int i = 0; i < 400; ++i)
            writeRaw(i % 2 == 0 ? STDOUT_FILENO : STDERR_FILENO, "stand-in line " + std::to_string(i) + "\n");
        return 0;
    }
    using Exec = int (*)();
    const auto real = reinterpret_cast<Exec>(::dlsym(RTLD_NEXT, "_ZN12QApplication4execEv"));
    return real != nullptr ? real() : 1;
}
