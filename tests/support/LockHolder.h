#pragma once

// A real second process that holds a lock on the settings file (the
// settings' own lock, as a player does while it writes, or the players' turn
// on the file), for the tests of what must not wait on it: a holder that is
// stopped, killed, or kept in a PID namespace of its own is the system's,
// not a stand-in's.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLockFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// The environment that hands the holder what to lock.
constexpr const char* kLockHolderPath = "LUMIVEX_LOCK_HOLDER_PATH";

// In the holder process (a test of the test program that runs only for
// LockHolder): says "holding" once it holds, and keeps holding until its
// standard input ends.
inline void sayHoldingAndWait()
{
    std::printf("holding\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
}

// In the holder process: takes the lock file at the path it is given as
// Qt's QLockFile does (so the settings take theirs), and holds it.
inline void holdQtLockAsAsked()
{
    QLockFile lock(QString::fromLocal8Bit(qgetenv(kLockHolderPath)));
    if (!lock.lock()) {
        std::printf("could not lock\n");
        std::fflush(stdout);
        return;
    }
    sayHoldingAndWait();
}

// The state letter of a process ('T' when stopped), or 0 when it is gone.
inline char processState(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

class LockHolder {
public:
    // Runs this test program, only its test `helperTest`, with `path` to
    // lock (and `more` in its environment), through `wrapper` when given (a
    // command that runs the rest, such as unshare); returns once the holder
    // says it holds, or has ended.
    LockHolder(const QString& helperTest, const QString& path, const QProcessEnvironment& more = {},
               const QStringList& wrapper = {})
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kLockHolderPath), path);
        environment.insert(more);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A holder the test stopped reads no end of its input: were the test
        // program ended past its destructors (a sanitizer's report ends it at
        // once), the holder would live on, and the test runner, which waits
        // for the end of the output the holder shares, would wait for good.
        // It is killed as the test program ends.
        process.setChildProcessModifier([parent = ::getpid()] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        });
        QStringList arguments = wrapper;
        arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + helperTest;
        process.start(arguments.takeFirst(), arguments);
        process.waitForStarted(30000);
        QDeadlineTimer bound(60000);
        while (!said.contains("holding\n") && process.state() == QProcess::Running && !bound.hasExpired()) {
            process.waitForReadyRead(100);
            said += process.readAllStandardOutput();
        }
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return said.contains("holding\n") && process.state() == QProcess::Running; }
    qint64 pid() const { return process.processId(); }

    // Stops it (SIGSTOP) and returns once the system shows it stopped.
    bool stop()
    {
        ::kill(static_cast<pid_t>(pid()), SIGSTOP);
        QDeadlineTimer bound(60000);
        while (processState(pid()) != 'T' && !bound.hasExpired())
            QThread::msleep(1);
        return processState(pid()) == 'T';
    }
    void resume() { ::kill(static_cast<pid_t>(pid()), SIGCONT); }
    // Lets it go on, then end its hold: it lets go and ends; whether it
    // ended of itself.
    bool letGo()
    {
        resume();
        process.write("go\n");
        process.closeWriteChannel();
        const bool ended = process.waitForFinished(60000);
        said += process.readAllStandardOutput();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    // Kills it (and what it runs, through the wrapper's own care).
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(pid()), SIGKILL);
        process.waitForFinished(60000);
    }

    QProcess process;
    QByteArray said;
};

} // namespace testsupport
