#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <string>
#include <vector>
#include "tests/support/PlayerProcessSupport.h"

namespace {

using testsupport::hasSDLAudioThread;
using testsupport::processEventsUntil;

// The environment of a player started from a shell, its settings in `home`,
// its sound going nowhere.
QProcessEnvironment playerEnvironment(const QString& home)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    return environment;
}

// SIGTERM ends the player with status 0.
void endsOnSIGTERM(QProcess& player)
{
    ::kill(static_cast<pid_t>(player.processId()), SIGTERM);
    const bool ended = player.waitForFinished(60000);
    if (!ended) {
        player.kill();
        player.waitForFinished(60000);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);
}

} // namespace

// Everything after "--" is a file name, also one that looks like an option of
// the toolkit's: the player opens it (and only the first file named) and
// plays it.
TEST(CommandLineTest, NamesAfterADoubleDashAreFiles)
{
    struct Case {
        std::vector<const char*> arguments;
        const char* opened;
    };
    const Case cases[] = {
        {{"--", "-reverse"}, "-reverse"},
        {{"--", "-reverse.wav"}, "-reverse.wav"},
        {{"--", "--"}, "--"},
        {{"first.wav", "--", "-reverse"}, "first.wav"},
        {{"--", "first.wav", "-reverse"}, "first.wav"},
    };
    for (const auto& c : cases) {
        QStringList arguments;
        for (const char* argument : c.arguments)
            arguments << QString::fromUtf8(argument);
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = QDir(dir.path()).canonicalPath();
        for (const char* name : {"-reverse", "-reverse.wav", "--", "first.wav"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/an_44k_mono.wav"), folder + "/" + name));

        QProcess player;
        auto environment = playerEnvironment(folder);
        if (!environment.contains(QStringLiteral("DISPLAY")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        player.setProcessEnvironment(environment);
        player.setWorkingDirectory(folder);
        player.setProcessChannelMode(QProcess::SeparateChannels);
        player.setChildProcessModifier([] {
            testsupport::restoreDefaultSignals();
        });
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), arguments);
        ASSERT_TRUE(player.waitForStarted(60000));
        const qint64 pid = player.processId();

        QByteArray printed;
        const QByteArray loading = "PlayerWindowView: Loading media from ";
        ASSERT_TRUE(processEventsUntil([&] {
            printed += player.readAllStandardOutput();
            return printed.contains(loading) || player.state() != QProcess::Running;
        }));
        const qsizetype from = printed.indexOf(loading) + loading.size();
        const qsizetype to = printed.indexOf('\n', from);
        ASSERT_GE(from, loading.size()) << printed.toStdString();
        EXPECT_EQ(QString::fromUtf8(printed.mid(from, to - from)), folder + "/" + c.opened);
        // It plays.
        EXPECT_TRUE(processEventsUntil([&] { return player.state() != QProcess::Running || hasSDLAudioThread(pid); }));
        EXPECT_EQ(player.state(), QProcess::Running);

        endsOnSIGTERM(player);
    }
}

// With no display to open, the player says so on one line and ends with
// status 1, instead of aborting with the toolkit's advice to reinstall it.
TEST(CommandLineTest, WithoutADisplayThePlayerSaysSoAndEnds)
{
    struct Case {
        const char* name;
        const char* display;  // nothing: unset
    };
    const Case cases[] = {
        {"no display named", nullptr},
        {"a display nobody serves", ":4242"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        auto environment = playerEnvironment(home.path());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            environment.remove(QString::fromLatin1(name));
        if (c.display != nullptr)
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
        QProcess player;
        player.setProcessEnvironment(environment);
        player.setChildProcessModifier([] {
            testsupport::restoreDefaultSignals();
            // No core file, should the player abort after all.
            const struct rlimit none {0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        });
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM),
                     {QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/an_44k_mono.wav")});
        ASSERT_TRUE(player.waitForStarted(60000));
        const bool ended = player.waitForFinished(60000);
        if (!ended) {
            player.kill();
            player.waitForFinished(60000);
        }
        ASSERT_TRUE(ended);
        const QString errors = QString::fromUtf8(player.readAllStandardError());
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(player.exitCode(), 1) << errors.toStdString();
        const QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const auto said = lines.filter(QStringLiteral("lumivex: cannot open a display: "));
        ASSERT_EQ(said.size(), 1) << errors.toStdString();
        EXPECT_TRUE(said.front().startsWith(QStringLiteral("lumivex: cannot open a display: "))) << errors.toStdString();
        if (c.display == nullptr) {
            EXPECT_EQ(lines.size(), 1) << errors.toStdString();
        }
        EXPECT_FALSE(errors.contains(QStringLiteral("Reinstalling"))) << errors.toStdString();
    }
}

// A file name may carry a terminal's control sequences (an archive from
// anywhere can hold one named so): they reach no output raw. Standard output,
// standard error and the debug log file get escapes instead ("\x1b", "\a"
// as "\x07", "\n"), so the name sets no title and no colour, and a name with a
// line break in it leaves every line one line.
TEST(CommandLineTest, ControlCharactersInAFileNameReachNoOutputRaw)
{
    struct Case {
        const char* name;
        // The name as every line shows it.
        const char* escaped;
    };
    const Case cases[] = {
        {"esc\x1b]0;PWNED-TITLE\a\x1b[31mRED\x1b[0m.mp4", "esc\\x1b]0;PWNED-TITLE\\x07\\x1b[31mRED\\x1b[0m.mp4"},
        {"two\nlines.mp4", "two\\nlines.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = QDir(dir.path()).canonicalPath();
        // The folder's name tells this run's lines from any other's in the
        // debug log file, which every player of the machine shares.
        const QByteArray mark = QDir(folder).dirName().toUtf8();
        const QString file = folder + QLatin1Char('/') + QString::fromUtf8(c.name);
        ASSERT_TRUE(QFile::copy(QStringLiteral(LUMIVEX_TEST_MEDIA_DIR "/h264_aac_25fps_tc.mp4"), file));

        QProcess player;
        auto environment = playerEnvironment(folder);
        if (!environment.contains(QStringLiteral("DISPLAY")))
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LUMIVEX_LOG"), QStringLiteral("debug"));
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::SeparateChannels);
        player.setChildProcessModifier([] {
            testsupport::restoreDefaultSignals();
        });
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {file});
        ASSERT_TRUE(player.waitForStarted(60000));

        QByteArray printed;
        QByteArray logged;
        EXPECT_TRUE(processEventsUntil([&] {
            printed += player.readAllStandardOutput();
            logged += player.readAllStandardError();
            return player.state() != QProcess::Running
                || (printed.contains("PlayerWindowView: Loading media from ") && logged.contains("initialized for: "));
        }));
        endsOnSIGTERM(player);
        printed += player.readAllStandardOutput();
        logged += player.readAllStandardError();

        QFile debugLog(QStringLiteral("/tmp/Lumivex_debug.log"));
        QByteArray traced;
        if (debugLog.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : debugLog.readAll().split('\n'))
                if (line.contains(mark))
                    traced += line + '\n';
        }

        const QByteArray escaped(c.escaped);
        struct Output {
            const char* name;
            const QByteArray& bytes;
            // A line that names the file, whole on one line.
            const char* naming;
        };
        const Output outputs[] = {
            {"standard output", printed, "PlayerWindowView: Loading media from "},
            {"standard error", logged, "MediaPlayerEngine initialized for: "},
            {"the debug log file", traced, "[AppState] loadMedia called with: "},
        };
        for (const auto& output : outputs) {
            SCOPED_TRACE(output.name);
            if (&output.bytes == &traced && traced.isEmpty()) {
                // Another user's file at that path is left alone.
                EXPECT_NE(QFileInfo(debugLog).ownerId(), ::geteuid()) << "the load was not traced";
                continue;
            }
            EXPECT_FALSE(output.bytes.contains('\x1b')) << output.bytes.toStdString();
            EXPECT_FALSE(output.bytes.contains('\a')) << output.bytes.toStdString();
            bool named = false;
            for (const QByteArray& line : output.bytes.split('\n')) {
                if (line.contains(output.naming)) {
                    named = true;
                    EXPECT_TRUE(line.endsWith(escaped)) << line.toStdString();
                }
                // Nothing of the name begins a line of its own.
                EXPECT_FALSE(line.startsWith("lines.mp4") || line.startsWith("]0;")) << line.toStdString();
            }
            EXPECT_TRUE(named) << output.bytes.toStdString();
        }
    }
}

// `--help` and `--version` are answered on standard output with status 0,
// an option neither the player nor Qt knows is refused on one line of
// standard error with status 2: at once, without a window (there is no
// display to open: a player that tried would say so, with status 1). Qt's
// own options, and names after "--", go on to the window. An answer its
// standard output refuses (/dev/full) ends with status 1 and says why on
// standard error, as a command-line tool does.
TEST(CommandLineTest, HelpVersionAndUnknownOptionsAreAnsweredWithoutAWindow)
{
    struct Case {
        std::vector<const char*> arguments;
        int status;
        std::vector<const char*> printed; // lines on standard output
        const char* refused;              // the one line on standard error
        bool outputFull = false;          // standard output is /dev/full
    };
    const std::string version = "Lumivex " LUMIVEX_VERSION " (" LUMIVEX_BUILD_NUMBER ")";
    const char* const usage = "Usage: lumivex [FILE]";
    const char* const usageAfterDashes = "       lumivex -- FILE";
    const char* const noDisplay = "lumivex: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    const char* const outputFull = "lumivex: write error: No space left on device";
    const Case cases[] = {
        {{"--help"}, 1, {}, outputFull, true},
        {{"--version"}, 1, {}, outputFull, true},
        {{"--help"}, 0, {usage, usageAfterDashes}, nullptr},
        {{"--version"}, 0, {version.c_str()}, nullptr},
        {{"-style", "fusion", "--help", "clip.wav"}, 0, {usage, usageAfterDashes}, nullptr},
        {{"clip.wav", "--version"}, 0, {version.c_str()}, nullptr},
        {{"--bogus"}, 2, {}, "lumivex: unknown option '--bogus' (lumivex --help tells the usage)"},
        {{"-x", "clip.wav"}, 2, {}, "lumivex: unknown option '-x' (lumivex --help tells the usage)"},
        {{"clip.wav", "-platform=xcb"}, 2, {}, "lumivex: unknown option '-platform=xcb' (lumivex --help tells the usage)"},
        {{"-style"}, 2, {}, "lumivex: option '-style' needs a value"},
        // Not options: on to the window, which cannot open.
        {{"--", "--help"}, 1, {}, noDisplay},
        {{"--", "--bogus"}, 1, {}, noDisplay},
        {{"-"}, 1, {}, noDisplay},
        {{"-style", "fusion", "--stylesheet=a.qss", "-reverse", "--widgetcount", "-qwindowtitle", "t", "clip.wav"},
         1, {}, noDisplay},
    };
    for (const auto& c : cases) {
        QStringList arguments;
        for (const char* argument : c.arguments)
            arguments << QString::fromUtf8(argument);
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        auto environment = playerEnvironment(home.path());
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            environment.remove(QString::fromLatin1(name));
        QProcess player;
        player.setProcessEnvironment(environment);
        player.setChildProcessModifier([] { testsupport::restoreDefaultSignals(); });
        if (c.outputFull)
            player.setStandardOutputFile(QStringLiteral("/dev/full"));
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), arguments);
        ASSERT_TRUE(player.waitForFinished(60000));
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player.exitCode(), c.status);
        const QList<QByteArray> printed = player.readAllStandardOutput().split('\n');
        const QByteArray error = player.readAllStandardError();
        for (const char* line : c.printed)
            EXPECT_TRUE(printed.contains(QByteArray(line))) << "missing: " << line;
        if (c.printed.empty()) {
            EXPECT_EQ(printed, QList<QByteArray> {QByteArray()});
        }
        EXPECT_EQ(error, c.refused != nullptr ? QByteArray(c.refused) + '\n' : QByteArray());
    }
}
