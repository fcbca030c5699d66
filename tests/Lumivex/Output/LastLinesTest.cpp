#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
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

// How the player is run, besides the stand-in's kind and the destination.
struct PlayerRun {
    // Lines that may come after the player has gone (a child's, those of a
    // library's own `_exit`): files are read until `expected` is there (or
    // the bound passed), as a pipe's reader waits for its end. Otherwise they
    // are read as the player's parent learns of its end.
    bool late = false;
    // The player is the first process of a process namespace of its own.
    bool firstOfNamespace = false;
    // Done while the player runs, and just after it has ended.
    std::function<void(pid_t player, const std::string& home)> meanwhile;
    std::function<void(const std::string& home)> afterEnd;
    // Signals the player is started ignoring, as under nohup or as a
    // script's background job.
    std::vector<int> ignored;
};

// Runs the player with the stand-in doing `kind`, its output going to
// `destination`, to its end, and gathers what reached the reader(s).
Ended runPlayer(const char* kind, Destination destination, const std::vector<std::string>& expected,
                const PlayerRun& run = {})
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
    if (!run.firstOfNamespace)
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
    // An ignored signal stays ignored in the program spawned: ignored here
    // for the spawn only.
    std::vector<std::pair<int, struct sigaction>> before;
    for (int number : run.ignored) {
        sigdelset(&defaults, number);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        before.push_back({number, {}});
        ::sigaction(number, &ignore, &before.back().second);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> words {LUMIVEX_PLAYER_PROGRAM};
    if (run.firstOfNamespace)
        words = {"/usr/bin/unshare", "--fork", "--pid", "--mount-proc", "/usr/bin/env",
                 "LD_PRELOAD=" LUMIVEX_OUTPUT_STAND_IN, LUMIVEX_PLAYER_PROGRAM};
    std::vector<char*> arguments;
    for (auto& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    pid_t player = -1;
    const int spawned = ::posix_spawn(&player, arguments[0], &actions, &attributes, arguments.data(), envp.data());
    for (const auto& [number, action] : before)
        ::sigaction(number, &action, nullptr);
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
    if (run.meanwhile)
        run.meanwhile(player, dir);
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
    const auto gathered = [&] {
        std::string text = readFile(dir + "/out.txt");
        if (destination == Destination::twoFiles)
            text += readFile(dir + "/err.txt");
        return text;
    };
    // As the parent learns of the end.
    if (!reader.joinable())
        result.output = gathered();
    if (run.afterEnd)
        run.afterEnd(dir);
    if (reader.joinable()) {
        reader.join();
        return result;
    }
    while (run.late) {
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

// The player's output helper: its child named "lumivex.output"; -1 while
// there is none.
pid_t outputHelperOf(pid_t player)
{
    pid_t found = -1;
    DIR* processes = ::opendir("/proc");
    while (processes != nullptr && found < 0) {
        const dirent* entry = ::readdir(processes);
        if (entry == nullptr)
            break;
        const std::string stat = readFile(std::string("/proc/") + entry->d_name + "/stat");
        const std::size_t named = stat.rfind(')');
        if (named != std::string::npos && stat.find("(lumivex.output)") != std::string::npos
            && std::atoi(stat.c_str() + named + 4) == player)
            found = std::atoi(entry->d_name);
    }
    if (processes != nullptr)
        ::closedir(processes);
    return found;
}

// Waits (within the bound) until `path` exists.
bool appears(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (::access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

// Whether this system lets the tests make a process namespace.
bool namespacesCanBeMade()
{
    static const bool can = std::system("unshare --fork --pid --mount-proc true >/dev/null 2>&1") == 0;
    return can;
}

// Each way of ending, each kind of reader: every line arrives, whole, and
// the player ends as it would have. What the player wrote before it ended by
// its own hand or by a signal is there as its parent learns of the end, also
// when the player is the first process of its own process namespace (whose
// end ends every other process in it, the output helper too); what a
// library's own `_exit` leaves behind follows just after.
TEST(LastLines, EveryLineWrittenBeforeTheEndArrives)
{
    struct Case {
        const char* kind;
        std::vector<std::string> lines;
        std::optional<int> status;
        std::optional<int> signal;
        bool late = false;
        bool firstOfNamespace = false;
    };
    const std::vector<std::string> endLines {"stand-in: from a constructor\n",
                                             "stand-in: from a global object's destructor\n",
                                             "stand-in: from a library's destructor\n",
                                             "stand-in: a line without its end"};
    const Case cases[] = {
        {"ends", endLines, 0, std::nullopt},
        {"exit", {"stand-in: before _exit\n"}, 3, std::nullopt, true},
        {"segv", {"stand-in: before the fault\n"}, std::nullopt, SIGSEGV},
        {"bus", {"stand-in: before the fault\n"}, std::nullopt, SIGBUS},
        {"fpe", {"stand-in: before the fault\n"}, std::nullopt, SIGFPE},
        {"ends", endLines, 0, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        if (c.firstOfNamespace && !namespacesCanBeMade()) {
            std::printf("skipped: no process namespace can be made here (unshare --fork --pid --mount-proc failed)\n");
            continue;
        }
        for (const Destination destination : kDestinations) {
            SCOPED_TRACE(std::string(c.kind) + " into " + nameOf(destination)
                         + (c.firstOfNamespace ? ", first process of its namespace" : ""));
            PlayerRun run;
            run.late = c.late;
            run.firstOfNamespace = c.firstOfNamespace;
            const Ended ended = runPlayer(c.kind, destination, c.lines, run);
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
        PlayerRun run;
        run.late = true;
        const Ended ended = runPlayer("child", destination, lines, run);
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

// A program the player (or a library in it) starts gets the signals a shell
// would give it (SIGPIPE at its default: `yes | head -1` in it ends), and what
// it writes reaches the player's outputs byte for byte: control characters, a
// carriage return, bytes that begin like the player's own framing, and a
// prompt that ends no line, at once.
TEST(LastLines, AChildGetsTheSignalsAShellWouldGiveAndItsBytesPassAsTheyAre)
{
    const std::string bytes = std::string("\x1b[1mbold\x1b[m\rback") + std::string("\0L\x05\0\0P\xff\xff", 8) + "prompt> ";
    for (const Destination destination : kDestinations) {
        SCOPED_TRACE(nameOf(destination));
        const Ended ended = runPlayer("child-bytes", destination, {bytes});
        ASSERT_TRUE(ended.ended);
        EXPECT_EQ(ended.status, 0);
        const std::size_t ignored = ended.output.find("SigIgn:\t");
        ASSERT_NE(ignored, std::string::npos) << ended.output;
        const unsigned long long mask = std::strtoull(ended.output.c_str() + ignored + 8, nullptr, 16);
        EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored in the child: " << std::hex << mask;
        EXPECT_NE(ended.output.find(bytes), std::string::npos) << "not as written in:\n" << ended.output;
    }
}

// The output helper is told from the player by `ps` and `pgrep -f`: it has a
// name and a command line of its own. A signal meant for the player that
// reaches the helper (SIGTERM to the newest "lumivex" found by name) ends the
// player, as it would have.
TEST(LastLines, TheOutputHelperHasACommandLineOfItsOwnAndPassesSignalsOn)
{
    // A command line as `ps` and `pgrep -f` show it.
    const auto shown = [](std::string line) {
        line.erase(line.find_last_not_of('\0') + 1);
        std::replace(line.begin(), line.end(), '\0', ' ');
        return line;
    };
    for (const Destination destination : {Destination::onePipe, Destination::oneFile}) {
        SCOPED_TRACE(nameOf(destination));
        pid_t player = -1;
        pid_t helper = -1;
        std::string playerLine;
        std::string helperLine;
        std::string helperName;
        PlayerRun run;
        run.meanwhile = [&](pid_t started, const std::string&) {
            player = started;
            const auto deadline = std::chrono::steady_clock::now() + kBound;
            while ((helper = outputHelperOf(player)) < 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            playerLine = shown(readFile("/proc/" + std::to_string(player) + "/cmdline"));
            helperLine = shown(readFile("/proc/" + std::to_string(helper) + "/cmdline"));
            helperName = readFile("/proc/" + std::to_string(helper) + "/comm");
            if (helper > 0)
                ::kill(helper, SIGTERM);
        };
        const Ended ended = runPlayer("play", destination, {}, run);
        ASSERT_GT(helper, 0) << "no output helper";
        EXPECT_TRUE(ended.ended) << "SIGTERM to the helper did not end the player";
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(helperName, "lumivex.output\n");
        EXPECT_EQ(helperLine, "lumivex.output: the output helper of process " + std::to_string(player));
        EXPECT_EQ(playerLine, LUMIVEX_PLAYER_PROGRAM);
    }
}

// Killed, the output helper takes the player's output with it no more: the
// player reaps it, says so once, and what is written after reaches the
// outputs the player was given.
TEST(LastLines, WhenTheOutputHelperIsKilledThePlayerWritesToItsOutputsItself)
{
    const std::vector<std::string> lines {"stand-in: output after the helper\n", "stand-in: error after the helper\n",
                                          "Lumivex ended with status 0"};
    for (const Destination destination : kDestinations) {
        SCOPED_TRACE(nameOf(destination));
        const Ended ended = runPlayer("helper-killed", destination, lines);
        ASSERT_TRUE(ended.ended);
        // 4: no helper found, 5: the helper was not reaped.
        EXPECT_EQ(ended.status, 0);
        for (const auto& line : lines)
            EXPECT_NE(ended.output.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << ended.output;
        const std::string notice = "[Lumivex.Log] [warning] The output helper (process ";
        const std::size_t first = ended.output.find(notice);
        EXPECT_NE(first, std::string::npos) << ended.output;
        EXPECT_EQ(ended.output.find(notice, first + 1), std::string::npos) << "said more than once:\n" << ended.output;
        EXPECT_NE(ended.output.find("was ended by signal 9: standard output and error are written directly from now on"),
                  std::string::npos)
            << ended.output;
    }
}

// With its output helper stopped and more written to standard error than
// the pipe to it holds, the player still quits on SIGTERM, and ends.
TEST(LastLines, AStoppedOutputHelperHoldsUpNeitherTheQuitNorTheEnd)
{
    for (const Destination destination : {Destination::onePipe, Destination::oneFile}) {
        SCOPED_TRACE(nameOf(destination));
        PlayerRun run;
        bool ready = false;
        run.meanwhile = [&](pid_t player, const std::string& home) {
            ready = appears(home + "/ready");
            ::kill(player, SIGTERM);
        };
        run.afterEnd = [](const std::string& home) {
            const pid_t helper = std::atoi(readFile(home + "/helper").c_str());
            if (helper > 0)
                ::kill(helper, SIGKILL);
        };
        const Ended ended = runPlayer("helper-stopped", destination, {}, run);
        EXPECT_TRUE(ready) << "the stand-in did not get ready";
        EXPECT_TRUE(ended.ended) << "the player did not end";
        EXPECT_EQ(ended.status, 0);
    }
}

// A child the player started keeps the player's outputs after the player has
// gone, and with them its output helper: a signal that asks for an end
// (SIGTERM, Ctrl+C's SIGINT, a hang-up) then ends the helper, by that signal,
// once what it holds is passed on; the child is left alone. (While the
// player lives the helper passes such signals on: see above.)
TEST(LastLines, AnOutputHelperLeftWithAChildEndsOnASignalOnceThePlayerHasGone)
{
    const struct {
        const char* name;
        int number;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    const std::string line = "stand-in holder: a line of the child\n";
    // The helper and the child are handed to this process as the player
    // ends, and reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t helper = -1;
        bool helperEnded = false;
        int helperStatus = 0;
        bool childLived = false;
        PlayerRun run;
        run.afterEnd = [&](const std::string& home) {
            helper = std::atoi(readFile(home + "/helper").c_str());
            const pid_t child = std::atoi(readFile(home + "/child").c_str());
            if (helper > 0) {
                ::kill(helper, c.number);
                const auto deadline = std::chrono::steady_clock::now() + kBound;
                while (!(helperEnded = ::waitpid(helper, &helperStatus, WNOHANG) == helper)
                       && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(10ms);
            }
            if (child > 0) {
                childLived = ::kill(child, 0) == 0;
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
            if (helper > 0 && !helperEnded) {
                ::kill(helper, SIGKILL);
                ::waitpid(helper, nullptr, 0);
            }
        };
        const Ended ended = runPlayer("holder", Destination::onePipe, {line}, run);
        ASSERT_TRUE(ended.ended);
        // 4: no helper found.
        EXPECT_EQ(ended.status, 0);
        ASSERT_GT(helper, 0) << "no output helper named";
        EXPECT_TRUE(helperEnded) << "the helper outlived " << c.name;
        EXPECT_TRUE(helperEnded && WIFSIGNALED(helperStatus) && WTERMSIG(helperStatus) == c.number)
            << "ended otherwise: status " << helperStatus;
        EXPECT_TRUE(childLived) << "the child did not live on";
        EXPECT_NE(ended.output.find(line), std::string::npos) << ended.output;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// Started ignoring SIGINT and SIGHUP (under nohup, as a script's background
// job), the player keeps them ignored, and so does its output helper: once
// the player has gone, a Ctrl+C or a hang-up that reaches the helper leaves
// it passing on what the child that kept the player's outputs still writes.
// A signal the player was not started ignoring still ends it, by that signal.
TEST(LastLines, AnOutputHelperKeepsIgnoredWhatThePlayerWasStartedIgnoring)
{
    const std::string later = "stand-in holder: a later line of the child\n";
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    pid_t helper = -1;
    bool childWrote = false;
    bool helperEnded = false;
    int helperStatus = 0;
    std::string output;
    PlayerRun run;
    run.ignored = {SIGINT, SIGHUP};
    run.afterEnd = [&](const std::string& home) {
        helper = std::atoi(readFile(home + "/helper").c_str());
        const pid_t child = std::atoi(readFile(home + "/child").c_str());
        if (helper <= 0 || child <= 0)
            return;
        ::kill(helper, SIGINT);
        ::kill(helper, SIGHUP);
        // The child writes its later line once its FIFO is opened.
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        int go = -1;
        while ((go = ::open((home + "/go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0
               && ::waitpid(child, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (go >= 0)
            ::close(go);
        // Until it is there, or the child died of its write.
        while (!(childWrote = readFile(home + "/out.txt").find(later) != std::string::npos)
               && ::waitpid(child, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        output = readFile(home + "/out.txt");
        ::kill(helper, SIGTERM);
        while (!(helperEnded = ::waitpid(helper, &helperStatus, WNOHANG) == helper)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (!helperEnded) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, nullptr, 0);
        }
    };
    const Ended ended = runPlayer("holder", Destination::oneFile, {}, run);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    ASSERT_TRUE(ended.ended);
    // 4: no helper found.
    EXPECT_EQ(ended.status, 0);
    ASSERT_GT(helper, 0) << "no output helper named";
    EXPECT_TRUE(childWrote) << "the child's later line did not arrive:\n" << output;
    EXPECT_TRUE(helperEnded) << "the helper outlived SIGTERM";
    EXPECT_TRUE(helperEnded && WIFSIGNALED(helperStatus) && WTERMSIG(helperStatus) == SIGTERM)
        << "the helper ended otherwise: "
        << (WIFSIGNALED(helperStatus) ? "by signal " + std::to_string(WTERMSIG(helperStatus))
                                      : "with status " + std::to_string(WEXITSTATUS(helperStatus)));
}
