// The player program quit while a read of its load is held by the kernel: a
// local HLS playlist whose one segment is a FIFO nobody writes. The open of
// the segment never returns; the quit must still end the player, with status
// 0, and with what must be kept written.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/UserDefaults.h"
#include "tests/support/DeadMount.h"
#include "tests/support/PlayerProcessSupport.h"

namespace {

using testsupport::PrivateDisplay;
using testsupport::processEventsUntil;

// Whether one of the process's threads (one named `thread`, when given)
// waits in the kernel for a writer to open a FIFO it is opening for reading.
bool waitsForAFIFOWriter(qint64 pid, const QByteArray& thread = {})
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks.filePath(task + QStringLiteral("/wchan")));
        if (!wchan.open(QIODevice::ReadOnly) || !wchan.readAll().startsWith("wait_for_partner"))
            continue;
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (thread.isEmpty() || (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == thread))
            return true;
    }
    return false;
}

using testsupport::xdotool;

// Gives the player's visible window the keyboard focus.
bool focusPlayerWindow(QProcess& player)
{
    return processEventsUntil([&] {
        if (player.state() != QProcess::Running)
            return false;
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                    QString::number(player.processId())});
        if (!found)
            return false;
        for (const QString& id : found->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}))
                return true;
        }
        return false;
    });
}

enum class Quit { signal, keys };

void preparePlayer(QProcess& player, const QString& home, bool onDisplay)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), onDisplay ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    environment.insert(QStringLiteral("LUMIVEX_LOG"), QStringLiteral("debug"));
    // The user's settings and recent files stay untouched.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::MergedChannels);
    player.setChildProcessModifier([] {
        testsupport::restoreDefaultSignals();
    });
}

// Space until the player reports a start of playback in its output past
// `from` (the file must be ready first).
bool playUntilStarted(QProcess& player, QByteArray& output, qsizetype from)
{
    const auto started = [&] {
        output += player.readAll();
        return output.indexOf("Playback started", from) >= 0;
    };
    return processEventsUntil([&] {
        if (player.state() != QProcess::Running || started())
            return true;
        xdotool({QStringLiteral("key"), QStringLiteral("space")});
        return processEventsUntil(started, 1500);
    }) && player.state() == QProcess::Running;
}

// Ctrl+O, `file` into the Open dialog's file name field, Return; false when
// the dialog did not appear.
bool chooseWithOpen(qint64 pid, const QString& file)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+o")});
    QStringList windows;
    if (!processEventsUntil([&] {
            const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--pid"), QString::number(pid)});
            windows = found ? found->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
            return windows.size() > 1;
        }))
        return false;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.last()});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), file});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    return true;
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

// Passes a check's result through; a failed one prints the player's last
// words first, so the test's log shows where the player stood.
auto failureShowsOutput(QProcess& player, const QByteArray& output)
{
    return [&player, &output](bool ok) {
        if (!ok)
            std::fprintf(stderr, "%s\n", (output + player.readAll()).right(6000).constData());
        return ok;
    };
}

} // namespace

// SIGTERM, Ctrl+C, a closed terminal, Quit and closing the last window each
// end the player while a read waits on the FIFO: its load (the FIFO is the
// playlist's one segment) or, while it plays, its engine (the FIFO follows a
// segment that plays). Status 0, and what must be kept written by the quit:
// the settings' folder is blocked (a file stands in its place) while the run
// stores the recent list, so that store fails, and is freed just before the
// quit, so that only the quit's own write can bring the list to the file.
// The keys and playing need an X display of the test's own, Xvfb and
// xdotool; without them only the signals during the load are tried.
TEST(HeldReadQuit, EveryQuitEndsThePlayerWhileAReadWaitsOnAFIFO)
{
    enum class Held { load, playing };
    struct Case {
        const char* name;
        Held held;
        Quit how;
        int signal;
        const char* keys;
    };
    const Case cases[] = {
        {"SIGTERM during the load", Held::load, Quit::signal, SIGTERM, nullptr},
        {"SIGINT during the load", Held::load, Quit::signal, SIGINT, nullptr},
        {"SIGHUP during the load", Held::load, Quit::signal, SIGHUP, nullptr},
        {"Quit (Ctrl+Q) during the load", Held::load, Quit::keys, 0, "ctrl+q"},
        {"the last window closed (Ctrl+W) during the load", Held::load, Quit::keys, 0, "ctrl+w"},
        {"SIGTERM while playing", Held::playing, Quit::signal, SIGTERM, nullptr},
        {"Quit (Ctrl+Q) while playing", Held::playing, Quit::keys, 0, "ctrl+q"},
        {"the last window closed (Ctrl+W) while playing", Held::playing, Quit::keys, 0, "ctrl+w"},
    };
    PrivateDisplay display;
    const bool canDrive = display.start({"Xvfb", "xdotool"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool onDisplay = c.how == Quit::keys || c.held == Held::playing;
        if (onDisplay && !canDrive) {
            std::printf("%s: skipped, no X display of its own or no xdotool\n", c.name);
            continue;
        }
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home));
        const QString settingsFolder = home + QStringLiteral("/Lumivex");
        {
            QFile blocker(settingsFolder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("held.ts"))).constData(), 0600), 0);
        QByteArray segments;
        if (c.held == Held::playing) {
            // Three seconds of H.264 and AAC that play before the FIFO.
            ASSERT_TRUE(QFile::copy(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/h264_copy.ts"),
                                    dir.filePath(QStringLiteral("plays.ts"))));
            segments += "#EXTINF:3,\nplays.ts\n";
        }
        segments += "#EXTINF:3,\nheld.ts\n";
        const QString playlist = dir.filePath(QStringLiteral("list.m3u8"));
        {
            QFile file(playlist);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("#EXTM3U\n#EXT-X-TARGETDURATION:3\n" + segments + "#EXT-X-ENDLIST\n");
        }

        QProcess player;
        preparePlayer(player, home, onDisplay);
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {playlist});
        ASSERT_TRUE(player.waitForStarted(60000));
        const qint64 pid = player.processId();
        QByteArray output;
        const auto said = [&](const char* text) {
            output += player.readAll();
            return output.contains(text);
        };
        if (onDisplay)
            ASSERT_TRUE(focusPlayerWindow(player));
        if (c.held == Held::playing) {
            // Space until it plays (the file must be ready first).
            ASSERT_TRUE(processEventsUntil([&] {
                if (player.state() != QProcess::Running || said("Playback started"))
                    return true;
                xdotool({QStringLiteral("key"), QStringLiteral("space")});
                return processEventsUntil([&] { return said("Playback started"); }, 1500);
            }));
        }
        ASSERT_TRUE(processEventsUntil([&] { return player.state() != QProcess::Running || waitsForAFIFOWriter(pid); }));
        // The recent list's store at the open has failed (and said so).
        ASSERT_TRUE(processEventsUntil([&] { return player.state() != QProcess::Running || said("could not be written"); }));
        ASSERT_EQ(player.state(), QProcess::Running) << "the player ended before its quit";
        ASSERT_TRUE(QFile::remove(settingsFolder));
        ASSERT_TRUE(QDir().mkpath(settingsFolder));

        if (c.how == Quit::signal)
            ::kill(static_cast<pid_t>(pid), c.signal);
        else
            xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QString::fromLatin1(c.keys)});
        // Generous, for a loaded machine: a player held by the read never ends.
        const bool ended = player.waitForFinished(60000);
        if (!ended) {
            player.kill();
            player.waitForFinished(60000);
        }
        output += player.readAll();
        if (!ended || player.exitCode() != 0)
            std::fprintf(stderr, "%s\n", output.right(6000).constData());
        // Nobody ever wrote to the FIFO: the read was held to the end.
        ASSERT_TRUE(ended) << "the player outlived its quit";
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player.exitCode(), 0);
        QFile settings(settingsFolder + QStringLiteral("/Lumivex.ini"));
        ASSERT_TRUE(settings.open(QIODevice::ReadOnly)) << "no settings file written at the quit";
        EXPECT_TRUE(settings.readAll().contains("recentMediaFiles"));
    }
}

// Another file opened in the window while the playing file's reads wait on the
// FIFO (playback has reached the held segment: the picture's read on the
// display link's thread waits, and so do the sound's and the keyframe
// index's): the window drops the old engine, giving up those reads, and plays
// the new file, and SIGTERM still ends the player with status 0. Needs an X
// display of the test's own, Xvfb and xdotool, to drive the Open dialog.
TEST(HeldReadQuit, AnotherFileOpensAndPlaysWhileAReadWaitsOnAFIFO)
{
    PrivateDisplay display;
    if (!display.start({"Xvfb", "xdotool"}))
        GTEST_SKIP() << "no X display of its own or no xdotool";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/h264_copy.ts"), dir.filePath(QStringLiteral("seg1.ts"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("seg2.ts"))).constData(), 0600), 0);
    const QString other = dir.filePath(QStringLiteral("other.mp4"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/pb_gop25_tone_8s.mp4"), other));
    const QString playlist = dir.filePath(QStringLiteral("two.m3u8"));
    {
        QFile file(playlist);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3,\nseg1.ts\n#EXTINF:10,\nseg2.ts\n#EXT-X-ENDLIST\n");
    }

    QProcess player;
    preparePlayer(player, home, true);
    player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {playlist});
    ASSERT_TRUE(player.waitForStarted(60000));
    const qint64 pid = player.processId();
    QByteArray output;
    const auto ending = failureShowsOutput(player, output);
    ASSERT_TRUE(focusPlayerWindow(player));
    ASSERT_TRUE(ending(playUntilStarted(player, output, 0)));
    ASSERT_TRUE(processEventsUntil([&] {
        return player.state() != QProcess::Running || waitsForAFIFOWriter(pid, "DisplayLink");
    }));
    ASSERT_EQ(player.state(), QProcess::Running);

    ASSERT_TRUE(chooseWithOpen(pid, other)) << "the Open dialog did not appear";
    const QByteArray loading = "PlayerWindowView: Loading media from " + QFile::encodeName(other);
    ASSERT_TRUE(ending(processEventsUntil([&] {
        output += player.readAll();
        return output.contains(loading);
    }))) << "the other file was not opened";
    ASSERT_TRUE(focusPlayerWindow(player));
    // Dropping the old engine must not hold the window: the new file plays.
    ASSERT_TRUE(ending(playUntilStarted(player, output, output.indexOf(loading)))) << "the other file did not play";

    ASSERT_TRUE(ending(endsOnSIGTERM(player))) << "the player outlived its quit";
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);
}

// A recent file on a network share that never answers (a FUSE mount in the
// player's own mount namespace whose daemon never replies; the player holds
// its device unread). Either held from the start (a plain start with the entry
// in the stored list, and a file named on the command line) or held while the
// player runs (the share goes away after the start, then a file is opened with
// Open...): the window shows, the file opened is stored in front of the entry,
// which stays as it was, and SIGTERM ends the player in its orderly way with
// status 0. Needs an X display of the test's own, Xvfb and xdotool, and a FUSE
// device with the right to make a mount namespace.
TEST(HeldReadQuit, ARecentFileOnAShareThatNeverAnswersHoldsNeitherTheWindowNorTheListNorTheQuit)
{
    enum class Held { fromTheStart, whileRunning };
    const std::pair<const char*, Held> cases[] = {
        {"held from the start", Held::fromTheStart},
        {"held while the player runs", Held::whileRunning},
    };
    PrivateDisplay display;
    if (!display.start({"Xvfb", "xdotool"}))
        GTEST_SKIP() << "no X display of its own or no xdotool";
    for (const auto& [name, held] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home"));
        // Deeper than the folder of the file opened: the Open dialog lists
        // that folder, and Qt's dialog waits on a look at the share itself.
        const QString share = dir.filePath(QStringLiteral("net/share"));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Lumivex")));
        ASSERT_TRUE(QDir().mkpath(share));
        const std::string mountPoint = QFile::encodeName(share).toStdString();
        if (!testsupport::deadMountPossible(mountPoint))
            GTEST_SKIP() << "no FUSE device, or no right to make a mount namespace";
        // The entry, stored while its share still answered.
        const QString onShare = share + QStringLiteral("/clip.mp4");
        ASSERT_TRUE(QFile::copy(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/pb_gop25_tone_8s.mp4"), onShare));
        const QString opened = dir.filePath(QStringLiteral("opened.mp4"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/pb_gop25_tone_8s.mp4"), opened));
        const std::string settingsPath = QFile::encodeName(home + QStringLiteral("/Lumivex/Lumivex.ini")).toStdString();
        const platform::Data entry = platform::Bookmark::create(platform::Url::fromFilePath(onShare.toStdString()));
        {
            platform::UserDefaults settings(settingsPath);
            settings.setDataArray("recentMediaFiles", {entry});
            settings.synchronize();
        }

        QProcess player;
        preparePlayer(player, home, true);
        {
            // A checked build's leak check at the end stops every thread
            // first, which a thread waiting on the share never does: the
            // check would wait for good where the plain player ends.
            auto environment = player.processEnvironment();
            const QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               (options.isEmpty() ? QString() : options + QLatin1Char(':'))
                                   + QStringLiteral("detect_leaks=0"));
            player.setProcessEnvironment(environment);
        }
        const char* mountAtStart = held == Held::fromTheStart ? mountPoint.c_str() : nullptr;
        player.setChildProcessModifier([mountAtStart] {
            testsupport::restoreDefaultSignals();
            testsupport::enterNamespaceWithDeadMount(mountAtStart);
        });
        QStringList arguments;
        if (held == Held::fromTheStart)
            arguments << opened;
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), arguments);
        ASSERT_TRUE(player.waitForStarted(60000));
        const qint64 pid = player.processId();
        QByteArray output;
        const auto ending = failureShowsOutput(player, output);
        pid_t mountHolder = -1;
        const auto endMountHolder = [&] {
            if (mountHolder > 0) {
                ::kill(mountHolder, SIGKILL);
                ::waitpid(mountHolder, nullptr, 0);
                mountHolder = -1;
            }
        };
        // Whatever fails, neither the player nor the share outlives the case.
        const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
            if (player.state() != QProcess::NotRunning) {
                player.kill();
                player.waitForFinished(60000);
            }
            endMountHolder();
        });
        ASSERT_TRUE(ending(focusPlayerWindow(player))) << "no window shows";

        if (held == Held::whileRunning) {
            mountHolder = testsupport::mountNeverAnsweringIn(static_cast<pid_t>(pid), mountPoint);
            ASSERT_GT(mountHolder, 0) << "the share could not be made to stop answering";
            ASSERT_TRUE(chooseWithOpen(pid, opened)) << "the Open dialog did not appear";
        }
        const QByteArray loading = "PlayerWindowView: Loading media from " + QFile::encodeName(opened);
        ASSERT_TRUE(ending(processEventsUntil([&] {
            output += player.readAll();
            return output.contains(loading);
        }))) << "the file was not opened";
        ASSERT_TRUE(ending(focusPlayerWindow(player)));
        ASSERT_TRUE(ending(playUntilStarted(player, output, output.indexOf(loading)))) << "the file did not play";

        const bool ended = endsOnSIGTERM(player);
        endMountHolder();
        ASSERT_TRUE(ending(ended)) << "the player outlived its quit";
        output += player.readAll();
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player.exitCode(), 0);
        // Ended in order, not by the quit's bound giving up on a held thread.
        EXPECT_TRUE(ending(output.contains("Lumivex ended with status 0") && !output.contains("did not end within")));

        // The file opened leads the stored list; the entry that never
        // answered keeps the bookmark it had.
        platform::UserDefaults stored(settingsPath);
        const auto list = stored.dataArrayValue("recentMediaFiles");
        ASSERT_TRUE(list.has_value());
        std::vector<std::string> paths;
        for (const auto& bookmark : *list)
            paths.push_back(platform::Bookmark::storedUrl(bookmark).path());
        EXPECT_EQ(paths, (std::vector<std::string>{std::filesystem::canonical(opened.toStdString()).string(),
                                                   std::filesystem::canonical(onShare.toStdString()).string()}));
        EXPECT_EQ(list->back(), entry);
    }
}
