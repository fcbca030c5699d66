#include <gtest/gtest.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/UserDefaults.h"
#include "tests/support/PlayerProcessSupport.h"

namespace {

using testsupport::hasSDLAudioThread;
using testsupport::processEventsUntil;

// Runs the player on `file` with its settings in `home` until the file's
// sound plays, then quits it as a session's end does; what it wrote to
// standard error, or a failure.
void playAndQuit(const QString& home, const QString& file, QByteArray& errors)
{
    QProcess player;
    auto environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("DISPLAY")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::SeparateChannels);
    player.setChildProcessModifier([] {
        for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            ::signal(number, SIG_DFL);
    });
    player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {file});
    ASSERT_TRUE(player.waitForStarted(60000));
    const qint64 pid = player.processId();
    EXPECT_TRUE(processEventsUntil([&] {
        player.readAllStandardOutput();
        errors += player.readAllStandardError();
        return player.state() != QProcess::Running || hasSDLAudioThread(pid);
    }));
    ASSERT_EQ(player.state(), QProcess::Running) << errors.toStdString();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const bool ended = player.waitForFinished(60000);
    if (!ended) {
        player.kill();
        player.waitForFinished(60000);
    }
    errors += player.readAllStandardError();
    EXPECT_TRUE(ended);
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);
}

// The files of the recent list stored in the settings file at `path`.
std::vector<std::string> recentFiles(const std::string& path)
{
    std::vector<std::string> files;
    platform::UserDefaults stored(path);
    for (const auto& bookmark : stored.dataArrayValue("recentMediaFiles").value_or(std::vector<platform::Data> {}))
        files.push_back(platform::Bookmark::resolve(bookmark).url.path());
    return files;
}

} // namespace

// A settings file kept as a link to a file elsewhere, as dotfile managers
// keep it: what one run of the player adds to the recent list reaches the
// link's target when it quits, and the next run starts from it, adding its
// own file in front; the link stays a link all along.
TEST(LinkedSettingsTest, ChangesReachTheLinksTargetAndAreReadBackAtTheNextStart)
{
    namespace fs = std::filesystem;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = QDir(dir.path()).canonicalPath();
    const fs::path root = home.toStdString();
    fs::create_directories(root / "Lumivex");
    fs::create_directories(root / "dotfiles");
    const fs::path target = root / "dotfiles" / "Lumivex.ini";
    const fs::path at = root / "Lumivex" / "Lumivex.ini";
    fs::copy_file(LUMIVEX_TEST_MEDIA_DIR "/an_44k_mono.wav", root / "first.wav");
    fs::copy_file(LUMIVEX_TEST_MEDIA_DIR "/an_44k_mono.wav", root / "second.wav");
    QFile seed(QString::fromStdString(target.string()));
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write("[General]\nshowAudioMeter=false\n");
    seed.close();
    fs::create_symlink("../dotfiles/Lumivex.ini", at);

    const struct {
        const char* file;
        std::vector<std::string> recentAfterQuit;
    } runs[] = {
        {"first.wav", {(root / "first.wav").string()}},
        {"second.wav", {(root / "second.wav").string(), (root / "first.wav").string()}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.file);
        QByteArray errors;
        playAndQuit(home, QString::fromStdString((root / run.file).string()), errors);
        EXPECT_FALSE(errors.contains("is not a regular file")) << errors.toStdString();
        EXPECT_TRUE(fs::is_symlink(at));
        EXPECT_EQ(fs::read_symlink(at), fs::path("../dotfiles/Lumivex.ini"));
        EXPECT_EQ(recentFiles(target.string()), run.recentAfterQuit);
        platform::UserDefaults stored(target.string());
        EXPECT_EQ(stored.boolValue("showAudioMeter"), false);
    }
}
