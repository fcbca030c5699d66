#include <gtest/gtest.h>

#include <csignal>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "Lumivex/TerminationSignals.h"

namespace {

// Runs the event loop until the condition holds; false when it still does
// not after a generous bound (the machine may be loaded; this is no timing).
template <class Condition>
bool processEventsUntil(Condition condition, int boundMs = 60000)
{
    QDeadlineTimer deadline(boundMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

// Whether one of the process's threads is SDL's audio thread, which exists
// once a file's audio output is open (and SDL's audio is set up).
bool hasSDLAudioThread(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("SDLAudio"))
            return true;
    }
    return false;
}

const int kSignals[] = {SIGINT, SIGTERM};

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

// The player program, with a file whose audio output is open, ends on its
// own with a normal exit on SIGTERM and on SIGINT.
TEST(TerminationSignalsTest, PlayerQuitsCleanlyOnSignals)
{
    for (int number : kSignals) {
        SCOPED_TRACE(number);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcess player;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        // The user's settings and recent files stay untouched.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM),
                     {QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/an_44k_mono.wav")});
        ASSERT_TRUE(player.waitForStarted(60000));
        const qint64 pid = player.processId();
        const bool audioOpen = processEventsUntil([&] {
            return player.state() != QProcess::Running || hasSDLAudioThread(pid);
        });
        ASSERT_TRUE(audioOpen);
        ASSERT_EQ(player.state(), QProcess::Running) << "the player ended before its audio output opened";

        ::kill(static_cast<pid_t>(pid), number);
        const bool ended = player.waitForFinished(60000);
        if (!ended) {
            player.kill();
            player.waitForFinished(60000);
        }
        EXPECT_TRUE(ended) << "the player outlived the signal";
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player.exitCode(), 0);
    }
}
