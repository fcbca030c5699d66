#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <vector>

#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/UnreadPipe.h"
#include "tests/support/PlayerProcessSupport.h"

// The player program with its standard error, or its standard output and
// error together (`lumivex FILE 2>&1 | less`), going to a pipe nobody reads,
// full before the player writes a byte. The native core logs every picture,
// and nothing of that may hold up playback: a file on the FFmpeg route plays,
// its pictures keep coming, and SIGTERM ends the player within the bound a
// quit always has, with status 0.

namespace {

// Generous: a loaded machine and the sanitizers' exit checks, not a timing.
constexpr int kEndBoundMs = 60000;

using testsupport::runTool;

std::optional<QByteArray> xdotool(const QStringList& arguments)
{
    return runTool(QStringLiteral("xdotool"), arguments);
}

using testsupport::PrivateDisplay;

// The pixels of the upper part of the window, where the picture is (the
// controls and their time read-outs are below it).
std::optional<QByteArray> pictureArea(const QString& window)
{
    const auto shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!shell)
        return std::nullopt;
    int x = -1, y = -1, width = -1, height = -1;
    for (const QByteArray& line : shell->split('\n')) {
        const auto value = [&](const char* key) { return line.mid(static_cast<int>(qstrlen(key))).toInt(); };
        if (line.startsWith("X="))
            x = value("X=");
        else if (line.startsWith("Y="))
            y = value("Y=");
        else if (line.startsWith("WIDTH="))
            width = value("WIDTH=");
        else if (line.startsWith("HEIGHT="))
            height = value("HEIGHT=");
    }
    if (x < 0 || y < 0 || width < 16 || height < 16)
        return std::nullopt;
    const QString crop = QStringLiteral("%1x%2+%3+%4").arg(width).arg(height * 3 / 5).arg(x).arg(y);
    return runTool(QStringLiteral("import"), {QStringLiteral("-silent"), QStringLiteral("-window"), QStringLiteral("root"),
                                          QStringLiteral("-crop"), crop, QStringLiteral("+repage"),
                                          QStringLiteral("rgb:-")});
}

// Waits until the picture area has shown `changes` pictures different from
// the one before; false when it stopped changing (a bound for a frozen
// picture, not a timing).
bool picturesKeepComing(const QString& window, int changes, int boundMs = 60000)
{
    QDeadlineTimer deadline(boundMs);
    auto previous = pictureArea(window);
    int seen = 0;
    while (seen < changes && !deadline.hasExpired()) {
        const auto now = pictureArea(window);
        if (now && previous && *now != *previous)
            ++seen;
        previous = now;
    }
    return seen >= changes;
}

} // namespace

TEST(UnreadOutput, PlaysOnAndQuitsWhilePipedOutputIsNotRead)
{
    struct Case {
        const char* name;
        std::vector<int> streams;
    };
    const Case cases[] = {
        {"standard error", {STDERR_FILENO}},
        {"standard output and error", {STDOUT_FILENO, STDERR_FILENO}},
    };
    PrivateDisplay display;
    if (!display.start(2400, {"Xvfb", "xdotool", "import"}))
        GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::UnreadPipe pipe;
        ASSERT_TRUE(pipe.valid());
        ASSERT_TRUE(pipe.fill());

        QTemporaryDir home;
        QProcess player;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        // The user's settings and recent files stay untouched.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        const int writeEnd = pipe.writeEnd();
        const std::vector<int> streams = c.streams;
        player.setChildProcessModifier([writeEnd, streams] {
            // Started as from a shell.
            for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
                ::signal(number, SIG_DFL);
            for (int stream : streams)
                ::dup2(writeEnd, stream);
        });
        // Pictures only (no sound to lead), every one a key frame, 22 s long.
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/many_keyframes.mkv")});
        ASSERT_TRUE(player.waitForStarted(60000));

        // The player's window, focused.
        QString window;
        QDeadlineTimer shown(120000);
        while (window.isEmpty() && !shown.hasExpired() && player.state() == QProcess::Running) {
            const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                        QString::number(player.processId())});
            for (const QByteArray& id : found.value_or(QByteArray()).split('\n')) {
                if (!id.isEmpty() && xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(id)})) {
                    window = QString::fromLatin1(id);
                    break;
                }
            }
            if (window.isEmpty())
                QThread::msleep(100);
        }
        ASSERT_FALSE(window.isEmpty()) << "the player showed no window";

        // Space plays once the file is ready: pressed until pictures move.
        // A press is given long enough to show on a loaded machine: pressed
        // again too soon, Space would pause the playing it had started.
        bool playing = false;
        QDeadlineTimer ready(120000);
        while (!playing && !ready.hasExpired() && player.state() == QProcess::Running) {
            xdotool({QStringLiteral("key"), QStringLiteral("space")});
            playing = picturesKeepComing(window, 1, 20000);
        }
        ASSERT_TRUE(playing) << "Space did not start playback";
        EXPECT_TRUE(picturesKeepComing(window, 5)) << "the pictures froze";
        ASSERT_EQ(player.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(player.processId()), SIGTERM);
        const bool ended = player.waitForFinished(kEndBoundMs);
        if (!ended) {
            player.kill();
            player.waitForFinished(kEndBoundMs);
        }
        EXPECT_TRUE(ended) << "the player outlived SIGTERM";
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player.exitCode(), 0);
    }
}
