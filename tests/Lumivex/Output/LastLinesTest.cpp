#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

// What code in the player writes to its standard output and error itself,
// as the libraries it loads do, reaches the reader the player was given, in
// the order written, however the player ends: at a normal end (from the
// destructors and the C library's last flush too), at `_exit`, by a fault;
// and so does what a child it started writes after the player has gone. A
// stand-in library preloaded into the real player program writes the lines
// (see tests/support/OutputStandIn.cpp).

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine and the sanitizers' checks, not a timing.
constexpr auto kBound = 60s;

// Where the player's standard output and error go.
enum class Destination { onePipe, oneFile, twoFiles };

const char* nameOf(Destination destination)
{
    switch (destination) {
    case Destination::onePipe: return "one pipe";
    case Destination::oneFile: return "one file";
    case Destination::twoFiles: return "two files";
    }
    return "";
}

struct Ended {
    bool ended = false;
    std::optional<int> status; // exited with
    std::optional<int> signal; // ended by
    std::string output;        // everything that reached the reader(s)
};

std::string readFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs the player with the stand-in doing `kind`, its output going to
// `destination`, to its end; then, for files, waits until `expected` has
// arrived (or the bound passed), as a pipe's reader waits for its end.
Ended runPlayer(const char* kind, Destination destination, const std::vector<std::string>& expected)
{
    Ended result;
    QTemporaryDir home;
    if (!home.isValid())
        return result;
    const std::string dir = home.path().toStdString();
    int pipeEnds[2] = {-1, -1};
    int outputFd = -1;
    int errorFd = -1;
    if (destination == Destination::onePipe) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return result;
        outputFd = errorFd = pipeEnds[1];
    } else {
        outputFd = ::open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        errorFd = destination == Destination::oneFile
                      ? outputFd
                      : ::open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }

    std::vector<std::string> environment;
    const char* const replaced[] = {"LD_PRELOAD=",      "ASAN_OPTIONS=",   "HOME=",           "XDG_CONFIG_HOME=",
                                    "QT_QPA_PLATFORM=", "SDL_AUDIODRIVER=", "LUMIVEX_STAND_IN="};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (std::none_of(std::begin(replaced), std::end(replaced),
                         [&](const char* name) { return entry.rfind(name, 0) == 0; }))
            environment.push_back(entry);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A checked player: the stand-in, built without the sanitizers, comes
    // first; a fault ends the player by its signal, as it does unchecked.
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "")
                          + "verify_asan_link_order=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0");
    environment.push_back("LD_PRELOAD=" LUMIVEX_OUTPUT_STAND_IN);
    environment.push_back("LUMIVEX_STAND_IN=" + std::string(kind));
    environment.push_back("HOME=" + dir);
    environment.push_back("XDG_CONFIG_HOME=" + dir);
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    environment.push_back("SDL_AUDIODRIVER=dummy");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char program[] = LUMIVEX_PLAYER_PROGRAM;
    char* const arguments[] = {program, nullptr};
    pid_t player = -1;
    const int spawned = ::posix_spawn(&player, program, &actions, &attributes, arguments, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int fd : {pipeEnds[1], destination == Destination::onePipe ? -1 : outputFd,
                   destination == Destination::twoFiles ? errorFd : -1})
        if (fd >= 0)
            ::close(fd);
    if (spawned != 0) {
        if (pipeEnds[0] >= 0)
            ::close(pipeEnds[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // A pipe is read to its end beside the wait: nothing that still writes
    // to it waits for the test.
    std::thread reader;
    if (pipeEnds[0] >= 0) {
        reader = std::thread([&] {
            char buffer[65536];
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd ready {pipeEnds[0], POLLIN, 0};
                if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                    break;
                const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                result.output.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(pipeEnds[0]);
        });
    }
    int status = 0;
    while (::waitpid(player, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(player, SIGKILL);
            ::waitpid(player, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    result.ended = std::chrono::steady_clock::now() <= deadline;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    if (reader.joinable()) {
        reader.join();
        return result;
    }
    const auto gathered = [&] {
        std::string text = readFile(dir + "/out.txt");
        if (destination == Destination::twoFiles)
            text += readFile(dir + "/err.txt");
        return text;
    };
    for (;;) {
        result.output = gathered();
        const bool all = std::all_of(expected.begin(), expected.end(), [&](const std::string& line) {
            return result.output.find(line) != std::string::npos;
        });
        if (all || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(10ms);
    }
    return result;
}

constexpr Destination kDestinations[] = {Destination::onePipe, Destination::oneFile, Destination::twoFiles};

} // namespace

// Each way of ending, each kind of reader: every line arrives, whole, and
// the player ends as it would have.
TEST(LastLines, EveryLineWrittenBeforeTheEndArrives)
{
    struct Case {
        const char* kind;
        std::vector<std::string> lines;
        std::optional<int> status;
        std::optional<int> signal;
    };
    const Case cases[] = {
        {"ends",
         {"stand-in: from a constructor\n", "stand-in: from a global object's destructor\n",
          "stand-in: from a library's destructor\n", "stand-in: a line without its end"},
         0,
         std::nullopt},
        {"exit", {"stand-in: before _exit\n"}, 3, std::nullopt},
        {"segv", {"stand-in: before the fault\n"}, std::nullopt, SIGSEGV},
        {"bus", {"stand-in: before the fault\n"}, std::nullopt, SIGBUS},
        {"fpe", {"stand-in: before the fault\n"}, std::nullopt, SIGFPE},
    };
    for (const auto& c : cases) {
        for (const Destination destination : kDestinations) {
            SCOPED_TRACE(std::string(c.kind) + " into " + nameOf(destination));
            const Ended ended = runPlayer(c.kind, destination, c.lines);
            ASSERT_TRUE(ended.ended);
            EXPECT_EQ(ended.status, c.status);
            EXPECT_EQ(ended.signal, c.signal);
            for (const auto& line : c.lines)
                EXPECT_NE(ended.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << ended.output;
        }
    }
}

// A child the player started (a browser, a helper a library runs) writes to
// the player's outputs after the player has gone: its lines arrive, and it
// lives to write them all.
TEST(LastLines, AChildThatOutlivesThePlayerKeepsItsOutputs)
{
    const std::vector<std::string> lines {"stand-in child: output after the player\n",
                                          "stand-in child: error after the player\n"};
    for (const Destination destination : kDestinations) {
        SCOPED_TRACE(nameOf(destination));
        const Ended ended = runPlayer("child", destination, lines);
        ASSERT_TRUE(ended.ended);
        EXPECT_EQ(ended.status, 0);
        for (const auto& line : lines)
            EXPECT_NE(ended.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << ended.output;
    }
}

// Standard output and error into one pipe (`2>&1 | less`): lines written to
// them in turn arrive in the order written.
TEST(LastLines, LinesToOutputAndErrorSharingAPipeKeepTheirOrder)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 400; ++i)
        expected.push_back("stand-in line " + std::to_string(i) + "\n");
    const Ended ended = runPlayer("alternate", Destination::onePipe, {expected.back()});
    ASSERT_TRUE(ended.ended);
    EXPECT_EQ(ended.status, 0);
    std::vector<std::string> got;
    std::size_t start = 0;
    for (std::size_t end; (end = ended.output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = ended.output.substr(start, end + 1 - start);
        if (line.rfind("stand-in line ", 0) == 0)
            got.push_back(line);
    }
    EXPECT_EQ(got, expected);
}
