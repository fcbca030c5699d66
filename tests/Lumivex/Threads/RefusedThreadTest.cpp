// The player program when the system refuses it a thread: run as a plain
// user whose task limit (RLIMIT_NPROC, which counts every thread of the
// user) is reached at some point of its start, or reached later, while a
// file plays. The refusal is the kernel's own. At start the player says why
// in one line and ends with status 1; later it works on with the threads it
// has, and SIGTERM still ends it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/PlainUser.h"
#include "tests/support/PlayerProcessSupport.h"

namespace {

using testsupport::PrivateDisplay;
using testsupport::processEventsUntil;

constexpr const char* kStarted = "PlayerWindowView: Received openMediaFile for";
constexpr const char* kReady = "loadMedia: hasAudio=";
constexpr const char* kCannotStart = "lumivex: cannot start: a thread could not be made (";

// A user of the test's own, owning no other task on the machine: tests that
// run side by side, each with a user of its own, do not share a task count.
uid_t testUser()
{
    return static_cast<uid_t>(61000 + ::getpid() % 3000);
}

// A home the test user may write, in a folder it may pass through.
struct UserHome {
    QTemporaryDir dir;
    QString home;

    bool make()
    {
        if (!dir.isValid())
            return false;
        home = dir.filePath(QStringLiteral("home"));
        return QDir().mkpath(home) && ::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0
               && ::chown(QFile::encodeName(home).constData(), testUser(), testUser()) == 0;
    }
};

// Lowers the task limit of the running `pid` to `limit`, from a child
// running as the test user (the owner of a process may lower its limits).
bool lowerTaskLimit(pid_t pid, rlim_t limit)
{
    const uid_t user = testUser();
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit tasks {limit, limit};
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(1);
        ::_exit(::prlimit(pid, RLIMIT_NPROC, &tasks, nullptr) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The player's debug log has one path for every user. Run as the test user,
// a player that found none there would make it the test user's, and every
// later player of the machine's own user would be refused it (and say so).
// Made beforehand, it stays ours: the test user's player skips it.
void keepDebugLogOurs()
{
    const int fd = ::open("/tmp/Lumivex_debug.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// `program` with `arguments` as the test user, on the Qt platform
// `platform`, with a limit of tasks of `limit` from the start (none when 0).
void startAsTestUser(QProcess& process, const QString& home, const QString& platform, rlim_t limit,
                     const QString& program, const QStringList& arguments)
{
    auto environment = testsupport::playerEnvironment(home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // The leak checker stops the process's threads with a task of its own,
    // which the limit refuses as well.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(home);
    const uid_t user = testUser();
    process.setChildProcessModifier([user, limit] {
        testsupport::restoreDefaultSignals();
        if (limit != 0) {
            const rlimit tasks {limit, limit};
            if (::setrlimit(RLIMIT_NPROC, &tasks) != 0)
                ::_exit(120);
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(121);
    });
    process.start(program, arguments);
}

// The test user runs the programs and reads the media from where it reaches
// them, wherever the build tree is (see PlacedForUser): their places, empty
// when they have none (`placed.failure()` says why).
QString place(testsupport::PlacedForUser& placed, const char* path, bool program = false)
{
    return QString::fromStdString(placed.place(path, program));
}

// The player program: the launcher, with the player it runs beside it.
QString placePlayer(testsupport::PlacedForUser& placed)
{
    place(placed, LUMIVEX_PLAYER_IMAGE_PROGRAM, true);
    return place(placed, LUMIVEX_PLAYER_PROGRAM, true);
}

// The player `program` as the test user, whose limit of tasks is `limit`
// from the start (none when 0), on `file`.
void startPlayer(QProcess& player, const QString& program, const QString& home, rlim_t limit, const QString& file)
{
    keepDebugLogOurs();
    startAsTestUser(player, home, QStringLiteral("xcb"), limit, program, {file});
}

// SIGTERM, then the end waited for (generously, for a loaded machine); a
// player still running then is killed. Whether it ended by itself.
bool endsOnSIGTERM(QProcess& player)
{
    ::kill(static_cast<pid_t>(player.processId()), SIGTERM);
    if (player.waitForFinished(60000))
        return true;
    player.kill();
    player.waitForFinished(60000);
    return false;
}

// One of the test's probe programs as the test user, on the offscreen
// platform, with `arguments`.
void startProbe(QProcess& probe, const QString& home, const QString& program, const QStringList& arguments = {})
{
    startAsTestUser(probe, home, QStringLiteral("offscreen"), 0, program, arguments);
}

using testsupport::xdotool;

// The player's visible windows, by id.
QStringList visibleWindows(qint64 pid)
{
    const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                QString::number(pid)});
    return found ? found->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

bool focus(const QString& window)
{
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).has_value();
}

} // namespace

// From no thread at all up to the first few that let it start, every count
// of tasks the user may have ends the start in one of two ways: the player
// says it cannot make a thread and ends with status 1, or it starts, and
// SIGTERM ends it with status 0. Never an abort, never a hang.
TEST(RefusedThreads, ATaskLimitAtAnyPointOfTheStartEndsItWithAReason)
{
    PrivateDisplay display;
    if (!display.start())
        GTEST_SKIP() << "no X display of the test's own (Xvfb)";
    testsupport::PlacedForUser placed(testUser());
    const QString program = placePlayer(placed);
    const QString file = place(placed, LUMIVEX_TEST_MEDIA_DIR "/h264_aac_25fps_tc.mp4");
    if (!placed.failure().empty())
        GTEST_SKIP() << "no place the test user reaches: " << placed.failure();

    int refused = 0;
    int started = 0;
    for (rlim_t limit = 1; limit < 400 && started < 4; ++limit) {
        SCOPED_TRACE("task limit " + std::to_string(limit));
        UserHome home;
        ASSERT_TRUE(home.make());
        QProcess player;
        startPlayer(player, program, home.home, limit, file);
        ASSERT_TRUE(player.waitForStarted(60000));
        QByteArray output;
        const bool settled = processEventsUntil([&] {
            output += player.readAll();
            return player.state() != QProcess::Running || output.contains(kStarted);
        });
        ASSERT_TRUE(settled) << "the start neither ended nor went on\n" << output.right(4000).toStdString();
        const bool ran = player.state() == QProcess::Running;
        const bool ended = !ran || endsOnSIGTERM(player);
        output += player.readAll();
        const std::string said = output.right(4000).toStdString();
        ASSERT_TRUE(ended) << "SIGTERM did not end the player\n" << said;
        ASSERT_EQ(player.exitStatus(), QProcess::NormalExit) << said;
        if (ran || output.contains(kStarted)) {
            ++started;
            EXPECT_EQ(player.exitCode(), 0) << said;
            continue;
        }
        ++refused;
        EXPECT_EQ(player.exitCode(), 1) << said;
        EXPECT_EQ(output.count(kCannotStart), 1) << said;
    }
    // Some limits were too low for a start, and some high enough.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(started, 4);
}

// A load the kernel holds gives up its place among the workers while it
// waits. The window paints meanwhile (the loading overlay), and Qt splits a
// large fill across the shared workers and waits for every piece: with no
// thread to be had any more, every piece still finds a worker made at start,
// and the paint ends.
TEST(RefusedThreads, APaintWhileAHeldLoadWaitsEndsWithNoThreadToBeHad)
{
    testsupport::PlacedForUser placed(testUser());
    const QString program = place(placed, LUMIVEX_PAINT_PROBE_PROGRAM, true);
    if (!placed.failure().empty())
        GTEST_SKIP() << "no place the test user reaches: " << placed.failure();
    UserHome home;
    ASSERT_TRUE(home.make());
    QProcess probe;
    startProbe(probe, home.home, program);
    ASSERT_TRUE(probe.waitForStarted(60000));
    const bool ended = probe.waitForFinished(60000);
    if (!ended) {
        probe.kill();
        probe.waitForFinished(60000);
    }
    const std::string said = probe.readAll().right(4000).toStdString();
    ASSERT_TRUE(ended) << "the paint waited for good\n" << said;
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(probe.exitCode(), 0) << said;
    EXPECT_NE(said.find("painted"), std::string::npos) << said;
}

// A program that begins as the player does and then takes every task its
// user may have, as a player's start may before its first line: that line
// and those after it still come out at once (the output helper has the
// threads it writes them on before the program makes any of its own). At a
// limit too low for the helper's threads, the program keeps its streams and
// the refusal that ends its start is told.
TEST(RefusedThreads, LinesWrittenOnceEveryTaskIsTakenComeOut)
{
    struct Case {
        const char* name;
        int limit;
        const char* said; // while every task is taken, or at the end
        int status;
    };
    const Case cases[] = {
        {"a limit the start fits in", 12, "every task taken after ", 0},
        {"a limit too low for the output helper", 2, "cannot start: a thread could not be made (", 1},
    };
    testsupport::PlacedForUser placed(testUser());
    const QString program = place(placed, LUMIVEX_TASK_LIMIT_PROBE_PROGRAM, true);
    if (!placed.failure().empty())
        GTEST_SKIP() << "no place the test user reaches: " << placed.failure();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserHome home;
        ASSERT_TRUE(home.make());
        QProcess probe;
        startProbe(probe, home.home, program, {QString::number(c.limit)});
        ASSERT_TRUE(probe.waitForStarted(60000));
        QByteArray output;
        processEventsUntil([&] {
            output += probe.readAll();
            return probe.state() != QProcess::Running || output.contains(c.said);
        });
        const bool said = output.contains(c.said);
        // Lets the threads go. A probe refused at its start may have ended
        // already, and waiting for the end of a process that has ended says
        // false.
        probe.closeWriteChannel();
        const bool ended = probe.state() == QProcess::NotRunning || probe.waitForFinished(60000);
        if (!ended) {
            probe.kill();
            probe.waitForFinished(60000);
        }
        output += probe.readAll();
        const std::string told = output.right(4000).toStdString();
        EXPECT_TRUE(said) << "the line did not come while every task was taken\n" << told;
        ASSERT_TRUE(ended) << "the probe did not end\n" << told;
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << told;
        EXPECT_EQ(probe.exitCode(), c.status) << told;
        EXPECT_EQ(output.count(c.said), 1) << told;
    }
}

// Once the player has its file, its user's task limit drops to what it has: every
// thread it asks for from then on is refused. What needed one fails, the
// window still takes keys, and SIGTERM ends the player with status 0.
TEST(RefusedThreads, ATaskLimitReachedLaterLeavesTheWindowUsableAndTheQuitBounded)
{
    struct Case {
        const char* name;
        const char* key;         // pressed after the limit is reached
        bool openAnother;        // Ctrl+O and another file
    };
    const Case cases[] = {
        {"the quit alone", nullptr, false},
        {"a play", "space", false},
        {"a step", "Right", false},
        {"another file opened", nullptr, true},
    };
    PrivateDisplay display;
    if (!display.start({"Xvfb", "xdotool"}))
        GTEST_SKIP() << "no X display of the test's own, or no xdotool";
    testsupport::PlacedForUser placed(testUser());
    const QString program = placePlayer(placed);
    const QString file = place(placed, LUMIVEX_TEST_MEDIA_DIR "/pb_gop25_tone_8s.mp4");
    const QString another = place(placed, LUMIVEX_TEST_MEDIA_DIR "/h264_aac_25fps_tc.mp4");
    if (!placed.failure().empty())
        GTEST_SKIP() << "no place the test user reaches: " << placed.failure();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserHome home;
        ASSERT_TRUE(home.make());
        QProcess player;
        startPlayer(player, program, home.home, 0, file);
        ASSERT_TRUE(player.waitForStarted(60000));
        const qint64 pid = player.processId();
        QByteArray output;
        const auto said = [&](const char* text) {
            output += player.readAll();
            return output.contains(text);
        };
        QStringList windows;
        ASSERT_TRUE(processEventsUntil([&] {
            windows = visibleWindows(pid);
            return player.state() != QProcess::Running || !windows.isEmpty();
        }));
        ASSERT_EQ(player.state(), QProcess::Running) << output.toStdString();
        ASSERT_TRUE(focus(windows.first()));
        // The file is ready, its engine made.
        ASSERT_TRUE(processEventsUntil([&] { return player.state() != QProcess::Running || said(kReady); }));
        ASSERT_EQ(player.state(), QProcess::Running) << output.toStdString();

        // From here the kernel refuses every new task of the user.
        ASSERT_TRUE(lowerTaskLimit(static_cast<pid_t>(pid), 1));
        const qsizetype from = output.size();
        if (c.key != nullptr)
            xdotool({QStringLiteral("key"), QString::fromLatin1(c.key)});
        if (c.openAnother) {
            xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+o")});
            QStringList now;
            ASSERT_TRUE(processEventsUntil([&] {
                now = visibleWindows(pid);
                return player.state() != QProcess::Running || now.size() > 1;
            }));
            ASSERT_EQ(player.state(), QProcess::Running) << output.mid(from).toStdString();
            focus(now.last());
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), another});
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            // The load ends, one way or the other, with the window still there.
            ASSERT_TRUE(processEventsUntil([&] {
                return player.state() != QProcess::Running || said("loadMedia: Failed to load")
                       || output.indexOf("Loading media from " + QFile::encodeName(another), from) >= 0;
            }));
        }
        // Whatever was asked, the window answers: a new window opens on Ctrl+N.
        const int before = static_cast<int>(visibleWindows(pid).size());
        focus(windows.first());
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+n")});
        EXPECT_TRUE(processEventsUntil([&] {
            return player.state() != QProcess::Running || visibleWindows(pid).size() > before;
        }));
        ASSERT_EQ(player.state(), QProcess::Running) << output.mid(from).toStdString();

        const bool ended = endsOnSIGTERM(player);
        output += player.readAll();
        const std::string told = output.mid(from).right(6000).toStdString();
        ASSERT_TRUE(ended) << "SIGTERM did not end the player\n" << told;
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit) << told;
        EXPECT_EQ(player.exitCode(), 0) << told;
    }
}
