// What the tests that start the player program share: a virtual display of
// their own, waiting on the event loop for a condition, and a look at the
// player's threads.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <csignal>
#include <initializer_list>
#include <optional>
#include <unistd.h>

namespace testsupport {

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

// The environment a player under test starts with: its settings in `home`,
// the offscreen platform where no display is given, and sound on a driver
// that needs no card.
inline QProcessEnvironment playerEnvironment(const QString& home)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("DISPLAY")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    return environment;
}

// In the player's child process before it runs: the signals a test runner
// may ignore or block (a closed pipe, an interrupt, a hang-up) take their
// default action again, as they do for a user's shell.
inline void restoreDefaultSignals()
{
    for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
        ::signal(number, SIG_DFL);
}

// Runs a tool to its end; its standard output, or nothing when it failed or
// did not end within the bound.
inline std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments, int boundMs = 30000)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(boundMs)) {
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// Runs xdotool; its standard output, or nothing when it failed.
inline std::optional<QString> xdotool(const QStringList& arguments, int boundMs = 10000)
{
    const auto out = runTool(QStringLiteral("xdotool"), arguments, boundMs);
    if (!out)
        return std::nullopt;
    return QString::fromUtf8(*out);
}

// Whether one of the process's threads is SDL's audio thread, which exists
// once a file's audio output is open (and SDL's audio is set up).
inline bool hasSDLAudioThread(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("SDLAudio"))
            return true;
    }
    return false;
}

// A virtual display of the test process's own: tests of several programs run
// at the same time, and a key pressed for one player must reach no other.
// `start` points DISPLAY (its own, the player's and xdotool's) at it.
class PrivateDisplay {
public:
    // `tools`: programs the test needs, all of which must be found. The
    // server picks a free display number itself and tells it when it is
    // ready: tests that start servers side by side never pick the same one
    // (a number seen free here may be taken by another test before its
    // server locks it).
    bool start(std::initializer_list<const char*> tools = {"Xvfb"})
    {
        for (const char* tool : tools)
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return false;
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        // Without -noreset the server starts over each time its last client
        // leaves, and a player started in the next round may find it
        // refusing connections meanwhile (a loaded machine makes that long).
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-noreset"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1280x800x24")});
        if (!server_.waitForStarted(10000))
            return false;
        QByteArray told;
        QDeadlineTimer deadline(30000);
        while (server_.state() == QProcess::Running && !told.contains('\n') && !deadline.hasExpired()) {
            server_.waitForReadyRead(20);
            told += server_.readAllStandardOutput();
        }
        bool isNumber = false;
        const int number = told.trimmed().toInt(&isNumber);
        if (server_.state() != QProcess::Running || !isNumber || number < 0) {
            stop();
            return false;
        }
        qputenv("DISPLAY", QStringLiteral(":%1").arg(number).toLatin1());
        return true;
    }
    ~PrivateDisplay() { stop(); }
    // The server dies (as a crashed one does, or one a logout ends): its
    // clients' connections break. Returns once it has gone.
    void kill()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.kill();
        server_.waitForFinished(30000);
    }

private:
    void stop()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(10000)) {
                server_.kill();
                server_.waitForFinished(10000);
            }
        }
    }
    QProcess server_;
};

} // namespace testsupport
