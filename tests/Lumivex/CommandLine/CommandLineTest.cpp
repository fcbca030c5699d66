#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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
            for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
                ::signal(number, SIG_DFL);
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

        ::kill(static_cast<pid_t>(pid), SIGTERM);
        const bool ended = player.waitForFinished(60000);
        if (!ended) {
            player.kill();
            player.waitForFinished(60000);
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(player.exitCode(), 0);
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
            for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
                ::signal(number, SIG_DFL);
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
