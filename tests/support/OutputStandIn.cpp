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
//   child-bytes  starts /bin/sh, which tells the signals it ignores, then
//                writes control characters, a carriage return, bytes that
//                begin like the player's own framing and a prompt without its
//                line's end; waits for it
//   helper-killed
//                kills the player's output helper (SIGKILL), waits until it
//                is reaped, then writes a line to standard output and one to
//                standard error
//   helper-stopped
//                stops the player's output helper (SIGSTOP) and names it in
//                $HOME/helper, writes 4 MiB to standard error from a thread
//                of its own, makes $HOME/ready once the thread is held, then
//                runs the event loop
//   holder       starts /bin/sh, which writes a line to standard output,
//                waits until something opens the FIFO $HOME/go for writing,
//                writes a later line and then becomes `sleep 600`, keeping
//                the player's outputs; names the output helper in
//                $HOME/helper and the child in $HOME/child once the first
//                line is written, and quits
//   play         runs the event loop
//
// Built without the sanitizers: its faults are its own.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

std::string readText(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The player's output helper: its child named "lumivex.output".
pid_t outputHelper()
{
    pid_t found = -1;
    DIR* processes = ::opendir("/proc");
    while (processes != nullptr && found < 0) {
        const dirent* entry = ::readdir(processes);
        if (entry == nullptr)
            break;
        const std::string stat = readText(std::string("/proc/") + entry->d_name + "/stat");
        const std::size_t named = stat.rfind(')');
        if (named == std::string::npos || stat.find("(lumivex.output)") == std::string::npos)
            continue;
        // ") S PPID ..."
        if (std::atoi(stat.c_str() + named + 4) == ::getpid())
            found = std::atoi(entry->d_name);
    }
    if (processes != nullptr)
        ::closedir(processes);
    return found;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void touch(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeRaw(fd, text);
        ::close(fd);
    }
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
    if (kind == "child-bytes") {
        const pid_t child = ::fork();
        if (child == 0) {
            const char* const arguments[] = {
                "sh", "-c",
                "grep '^SigIgn' /proc/self/status; "
                "printf '\\033[1mbold\\033[m\\rback\\000L\\005\\000\\000P\\377\\377prompt> ' >&2",
                nullptr};
            const char* const environment[] = {"PATH=/usr/bin:/bin", nullptr};
            ::execve("/bin/sh", const_cast<char* const*>(arguments), const_cast<char* const*>(environment));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return 0;
    }
    if (kind == "helper-killed") {
        const pid_t helper = outputHelper();
        if (helper <= 0 || ::kill(helper, SIGKILL) != 0)
            return 4;
        // Reaped, it is gone from /proc (a zombie is still there).
        const std::string process = "/proc/" + std::to_string(helper);
        for (int waited = 0; exists(process) && waited < 3000; ++waited)
            ::usleep(10000);
        if (exists(process))
            return 5;
        writeRaw(STDOUT_FILENO, "stand-in: output after the helper\n");
        writeRaw(STDERR_FILENO, "stand-in: error after the helper\n");
        return 0;
    }
    if (kind == "holder") {
        const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : ".";
        const pid_t helper = outputHelper();
        if (helper <= 0)
            return 4;
        const std::string written = home + "/written";
        const std::string go = home + "/go";
        if (::mkfifo(go.c_str(), 0600) != 0)
            return 5;
        const std::string script = "echo 'stand-in holder: a line of the child'; : > '" + written + "'; : < '" + go
                                   + "'; echo 'stand-in holder: a later line of the child'; exec sleep 600";
        const pid_t child = ::fork();
        if (child == 0) {
            const char* const arguments[] = {"sh", "-c", script.c_str(), nullptr};
            const char* const environment[] = {"PATH=/usr/bin:/bin", nullptr};
            ::execve("/bin/sh", const_cast<char* const*>(arguments), const_cast<char* const*>(environment));
            ::_exit(127);
        }
        for (int waited = 0; !exists(written) && waited < 6000; ++waited)
            ::usleep(10000);
        touch(home + "/helper", std::to_string(helper));
        touch(home + "/child", std::to_string(child));
        return 0;
    }
    if (kind == "helper-stopped") {
        const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : ".";
        const pid_t helper = outputHelper();
        if (helper <= 0)
            return 4;
        touch(home + "/helper", std::to_string(helper));
        ::kill(helper, SIGSTOP);
        static std::atomic<long> written {0};
        std::thread([] {
            const std::string line = "stand-in: a line of many " + std::string(100, '.') + "\n";
            for (long total = 0; total < 4L << 20; total += static_cast<long>(line.size())) {
                writeRaw(STDERR_FILENO, line);
                written = total;
            }
        }).detach();
        // The pipe to the helper is full (its pages hold whole lines only):
        // the thread is held.
        const int room = ::fcntl(STDERR_FILENO, F_GETPIPE_SZ);
        for (int held = 0; room > 0 && ::ioctl(STDERR_FILENO, FIONREAD, &held) == 0 && held < room / 10 * 9;)
            ::usleep(10000);
        touch(home + "/ready", std::to_string(written.load()));
    }
    using Exec = int (*)();
    const auto real = reinterpret_cast<Exec>(::dlsym(RTLD_NEXT, "_ZN12QApplication4execEv"));
    return real != nullptr ? real() : 1;
}
