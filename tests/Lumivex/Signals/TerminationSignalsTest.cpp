#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "Lumivex/TerminationSignals.h"
#include "tests/support/PlayerProcessSupport.h"

namespace {

using testsupport::hasSDLAudioThread;
using testsupport::processEventsUntil;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A quit taken leaves the signals ignored for the rest of the process: what
// follows in this process starts from the defaults again.
void restoreDefaultActions()
{
    for (int number : kSignals)
        std::signal(number, SIG_DFL);
}

void (*actionOf(int number))(int)
{
    struct sigaction action {};
    ::sigaction(number, nullptr, &action);
    return action.sa_handler;
}

// Waits, polling closely, until the process runs the player's own image
// (while its libraries are still being loaded, long before its main).
bool waitUntilRunningThePlayerImage(qint64 pid)
{
    const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
    const QString image = QFileInfo(QStringLiteral(LUMIVEX_PLAYER_IMAGE_PATH)).canonicalFilePath();
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        const QString running = QFileInfo(exe).symLinkTarget();
        if (running.isEmpty() || running == image)
            return true;  // ended, or running the player
        ::usleep(100);
    }
    return false;
}

// A handle on the process that stays its own after the process has ended (a
// plain pid may then name another process): -1 when the kernel has none.
int processHandle(qint64 pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

void sendSignal(int handle, qint64 pid, int number)
{
    if (handle >= 0)
        ::syscall(SYS_pidfd_send_signal, handle, number, nullptr, 0);
    else
        ::kill(static_cast<pid_t>(pid), number);
}

} // namespace

TEST(TerminationSignalsTest, EachSignalRunsTheQuitOnTheEventLoop)
{
    for (int number : kSignals) {
        SCOPED_TRACE(number);
        int quits = 0;
        Lumivex::TerminationSignals signals([&] { ++quits; });
        ASSERT_TRUE(signals.isActive());
        std::raise(number);
        // The handler only notes the signal; the quit waits for the loop.
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(processEventsUntil([&] { return quits == 1; }));
    }
}

// From the start of the program: a signal that comes before anything reads
// the pipe is held until the event loop runs, a write to a pipe nobody reads
// fails instead of ending the process, and a closing terminal's further
// hang-ups after the first change nothing.
TEST(TerminationSignalsTest, SignalsFromTheStartAreHeldUntilTheEventLoopRuns)
{
    restoreDefaultActions();
    Lumivex::TerminationSignals::installAtStart();
    std::raise(SIGHUP);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const char byte = 'x';
    EXPECT_EQ(::write(ends[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);

    int quits = 0;
    Lumivex::TerminationSignals signals([&] { ++quits; });
    ASSERT_TRUE(signals.isActive());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(processEventsUntil([&] { return quits == 1; }));

    std::raise(SIGHUP);
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 1);
}

// Once a quit has begun, each further signal is ignored, while the quit runs
// and after the handler has gone, up to the process's end.
TEST(TerminationSignalsTest, OnceTheQuitHasBegunFurtherSignalsAreIgnored)
{
    for (int first : kSignals) {
        SCOPED_TRACE(first);
        restoreDefaultActions();
        Lumivex::TerminationSignals::installAtStart();
        int quits = 0;
        {
            Lumivex::TerminationSignals signals([&] { ++quits; });
            ASSERT_TRUE(signals.isActive());
            std::raise(first);
            ASSERT_TRUE(processEventsUntil([&] { return quits == 1; }));
            for (int number : kSignals) {
                std::raise(number);
                EXPECT_EQ(actionOf(number), SIG_IGN) << number;
            }
            QCoreApplication::processEvents();
            EXPECT_EQ(quits, 1);
        }
        for (int number : kSignals) {
            std::raise(number);
            EXPECT_EQ(actionOf(number), SIG_IGN) << number;
        }
    }

    // However the application began to end, the same from then on.
    restoreDefaultActions();
    Lumivex::TerminationSignals::installAtStart();
    {
        Lumivex::TerminationSignals signals([] {});
        Lumivex::TerminationSignals::ignoreFromNowOn();
    }
    for (int number : kSignals) {
        std::raise(number);
        EXPECT_EQ(actionOf(number), SIG_IGN) << number;
    }
    restoreDefaultActions();
}

// Started under `nohup`, the program outlives its terminal.
TEST(TerminationSignalsTest, ASignalIgnoredAtTheStartStaysIgnored)
{
    const auto hangUpAction = [] {
        struct sigaction action {};
        ::sigaction(SIGHUP, nullptr, &action);
        return action.sa_handler;
    };
    restoreDefaultActions();
    std::signal(SIGHUP, SIG_IGN);
    Lumivex::TerminationSignals::installAtStart();
    EXPECT_EQ(hangUpAction(), SIG_IGN);
    int quits = 0;
    {
        Lumivex::TerminationSignals signals([&] { ++quits; });
        ASSERT_TRUE(signals.isActive());
        EXPECT_EQ(hangUpAction(), SIG_IGN);
        std::raise(SIGTERM);
        EXPECT_TRUE(processEventsUntil([&] { return quits == 1; }));
    }
    EXPECT_EQ(hangUpAction(), SIG_IGN);

    // Back to the defaults for what follows in this process.
    std::signal(SIGHUP, SIG_DFL);
    Lumivex::TerminationSignals::installAtStart();
    { Lumivex::TerminationSignals reset([] {}); }
    EXPECT_EQ(hangUpAction(), SIG_DFL);
}

// How many threads the process runs.
int threadCount(qint64 pid)
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The player program, started with a file, ends on its own with a normal exit
// on each signal that asks it to end: once the file's audio output has opened,
// while it is still starting (its first thread beside the main one has
// started, long before its event loop runs), and while the player's libraries
// are still being loaded, before any code of its own has run. Its output going to a pipe that
// nobody reads any more, as in `lumivex FILE | true`, changes nothing. Once
// the quit has begun, further signals (a closing terminal's hang-ups, the
// SIGHUP a session's end sends after its SIGTERM, an impatient second
// Ctrl+C), coming again and again until the player has ended, change nothing
// either.
TEST(TerminationSignalsTest, PlayerQuitsCleanlyOnSignals)
{
    enum class Moment { audioOpen, starting, loading };
    enum class Output { read, stdoutToClosedPipe, stderrToClosedPipe };
    struct Case {
        const char* name;
        int number;
        Moment moment;
        Output output;
        // Sent again and again after the first, until the player has ended.
        int following = 0;
        // A FIFO where the settings file belongs.
        bool settingsFifo = false;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, Moment::audioOpen, Output::read},
        {"SIGTERM", SIGTERM, Moment::audioOpen, Output::read},
        {"SIGHUP", SIGHUP, Moment::audioOpen, Output::read},
        {"SIGTERM while starting", SIGTERM, Moment::starting, Output::read},
        {"SIGHUP while starting", SIGHUP, Moment::starting, Output::read},
        {"SIGTERM while its libraries load", SIGTERM, Moment::loading, Output::read},
        {"SIGINT while its libraries load", SIGINT, Moment::loading, Output::read},
        {"printed lines to a closed pipe", SIGTERM, Moment::audioOpen, Output::stdoutToClosedPipe},
        {"log lines to a closed pipe", SIGTERM, Moment::audioOpen, Output::stderrToClosedPipe},
        {"a burst of SIGHUPs", SIGHUP, Moment::audioOpen, Output::read, SIGHUP},
        {"SIGTERM, then SIGHUPs", SIGTERM, Moment::audioOpen, Output::read, SIGHUP},
        {"SIGINT, then SIGINTs", SIGINT, Moment::audioOpen, Output::read, SIGINT},
        {"SIGTERM, then SIGTERMs", SIGTERM, Moment::audioOpen, Output::read, SIGTERM},
        {"SIGHUP while starting, then SIGHUPs", SIGHUP, Moment::starting, Output::read, SIGHUP},
        {"a FIFO in place of the settings file", SIGTERM, Moment::audioOpen, Output::read, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcess player;
        auto environment = QProcessEnvironment::systemEnvironment();
        // On the display when there is one (as under xvfb-run).
        if (!environment.contains(QStringLiteral("DISPLAY")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        // The user's settings and recent files stay untouched.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        if (c.settingsFifo) {
            ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Lumivex")));
            ASSERT_EQ(::mkfifo(QFile::encodeName(home.filePath(QStringLiteral("Lumivex/Lumivex.ini"))).constData(), 0600),
                      0);
        }
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);

        // A pipe whose reading end is closed before the player starts.
        int ends[2] = {-1, -1};
        int target = -1;
        if (c.output != Output::read) {
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            ::close(ends[0]);
            target = c.output == Output::stdoutToClosedPipe ? STDOUT_FILENO : STDERR_FILENO;
        }
        const int writeEnd = ends[1];
        player.setChildProcessModifier([writeEnd, target] {
            // Started as from a shell: what this process ignores is not
            // ignored there.
            testsupport::restoreDefaultSignals();
            if (target >= 0)
                ::dup2(writeEnd, target);
        });
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM),
                     {QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/an_44k_mono.wav")});
        const bool started = player.waitForStarted(60000);
        if (ends[1] >= 0)
            ::close(ends[1]);
        ASSERT_TRUE(started);
        const qint64 pid = player.processId();
        const int handle = processHandle(pid);
        const bool ready = c.moment == Moment::loading ? waitUntilRunningThePlayerImage(pid) : processEventsUntil([&] {
            if (player.state() != QProcess::Running)
                return true;
            return c.moment == Moment::starting ? threadCount(pid) > 1 : hasSDLAudioThread(pid);
        });
        ASSERT_TRUE(ready);
        ASSERT_EQ(player.state(), QProcess::Running)
            << "the player ended before the signal: " << (player.exitStatus() == QProcess::CrashExit ? "signal " : "status ")
            << player.exitCode();

        sendSignal(handle, pid, c.number);
        if (c.following != 0) {
            QDeadlineTimer bound(60000);
            while (!player.waitForFinished(1) && !bound.hasExpired())
                sendSignal(handle, pid, c.following);
        }
        const bool ended = player.state() == QProcess::NotRunning || player.waitForFinished(60000);
        if (handle >= 0)
            ::close(handle);
        if (!ended) {
            player.kill();
            player.waitForFinished(60000);
        }
        EXPECT_TRUE(ended) << "the player outlived the signal";
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player.exitCode(), 0);
    }
}
