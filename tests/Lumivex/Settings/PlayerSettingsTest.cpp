#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/UserDefaults.h"
#include "tests/support/LockHolder.h"
#include "tests/support/PlayerProcessSupport.h"

namespace {

using testsupport::hasSDLAudioThread;
using testsupport::processEventsUntil;

// Runs the player on `file` with its settings in `home` until the file's
// sound plays, then quits it as a session's end does; what it wrote to
// standard error, or a failure. `adjust` may change the environment and the
// folder the player starts in.
void playAndQuit(const QString& home, const QString& file, QByteArray& errors,
                 const std::function<void(QProcessEnvironment&, QProcess&)>& adjust = {})
{
    QProcess player;
    auto environment = testsupport::playerEnvironment(home);
    if (adjust)
        adjust(environment, player);
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::SeparateChannels);
    player.setChildProcessModifier([] {
        testsupport::restoreDefaultSignals();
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


// A folder of the test's own with the clip the player opens, and an empty
// home folder in it for the player's settings.
struct ClipAndHome {
    ClipAndHome()
    {
        if (!dir.isValid())
            return;
        root = QDir(dir.path()).canonicalPath().toStdString();
        home = root / "home";
        std::filesystem::create_directories(home);
        std::filesystem::copy_file(LUMIVEX_TEST_MEDIA_DIR "/an_44k_mono.wav", clip());
    }
    bool valid() const { return !root.empty(); }
    std::filesystem::path clip() const { return root / "clip.wav"; }
    QTemporaryDir dir;
    std::filesystem::path root;
    std::filesystem::path home;
};

// A small tmpfs mounted on `at` and filled to its last byte, taken away at
// the end; `mounted` false (with the reason) where nothing can be mounted.
struct FullFileSystem {
    explicit FullFileSystem(const std::filesystem::path& where)
        : at(where)
    {
        if (::mount("lumivex-full-home", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0755") != 0) {
            why = std::strerror(errno);
            return;
        }
        mounted = true;
        // Whole blocks, then smaller pieces, until nothing more fits.
        QFile file(QString::fromStdString(filler().string()));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        for (qint64 size = block.size(); size > 0;) {
            if (file.write(block.constData(), size) != size)
                size /= 2;
        }
        filled = true;
    }
    ~FullFileSystem()
    {
        if (mounted)
            ::umount2(at.c_str(), MNT_DETACH);
    }
    std::filesystem::path filler() const { return at / "filler"; }
    std::filesystem::path at;
    bool mounted = false;
    bool filled = false;
    std::string why;
};

// The files under `root`, with their paths, in order.
std::vector<std::string> filesUnder(const std::filesystem::path& root)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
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

namespace {

// The lines of `text` that contain `what`.
std::vector<std::string> linesWith(const QByteArray& text, const char* what)
{
    std::vector<std::string> lines;
    for (const QByteArray& line : text.split('\n')) {
        if (line.contains(what))
            lines.push_back(line.toStdString());
    }
    return lines;
}

} // namespace

// Settings the player cannot write, or must set aside, or a config folder it
// must not use: one line says so on standard error in the whole run (the
// recent list is written at the open and again at the quit), the debug log
// has it too, and what sits at the path is left as it was. A relative
// XDG_CONFIG_HOME is ignored, and the settings go to the default folder.
// Permissions do not stop root, who runs CI: those refusals are tried on
// the settings themselves; these are what the system refuses to anyone.
TEST(PlayerSettingsTest, SettingsThatCannotBeWrittenAreToldOnceAndLeftAsTheyWere)
{
    namespace fs = std::filesystem;
    enum class Fixture { configHomeIsAFile, danglingLink, relativeConfigHome };
    const struct {
        const char* name;
        Fixture fixture;
        const char* line;    // what the one line holds, besides the path; none: no line
        const char* reason;
    } cases[] = {
        {"XDG_CONFIG_HOME naming a file", Fixture::configHomeIsAFile, "could not be written", "(Not a directory)"},
        {"a dangling settings link", Fixture::danglingLink, "is not a regular file", ""},
        {"a relative XDG_CONFIG_HOME", Fixture::relativeConfigHome, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipAndHome folder;
        ASSERT_TRUE(folder.valid());
        const fs::path& root = folder.root;
        const fs::path& home = folder.home;
        fs::path settings;
        std::function<void(QProcessEnvironment&, QProcess&)> adjust;
        switch (c.fixture) {
        case Fixture::configHomeIsAFile: {
            const fs::path configHome = root / "config";
            QFile(QString::fromStdString(configHome.string())).open(QIODevice::WriteOnly);
            settings = configHome / "Lumivex" / "Lumivex.ini";
            adjust = [configHome](QProcessEnvironment& environment, QProcess&) {
                environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(configHome.string()));
            };
            break;
        }
        case Fixture::danglingLink:
            settings = home / "Lumivex" / "Lumivex.ini";
            fs::create_directories(settings.parent_path());
            fs::create_symlink(root / "gone.ini", settings);
            break;
        case Fixture::relativeConfigHome:
            settings = home / ".config" / "Lumivex" / "Lumivex.ini";
            fs::create_directories(root / "start");
            adjust = [&root](QProcessEnvironment& environment, QProcess& player) {
                environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative"));
                player.setWorkingDirectory(QString::fromStdString((root / "start").string()));
            };
            break;
        }
        const auto tree = [&root] {
            std::map<std::string, fs::file_type> found;
            for (const auto& entry : fs::recursive_directory_iterator(root))
                found[entry.path().string()] = fs::symlink_status(entry.path()).type();
            return found;
        };
        const auto before = tree();

        QByteArray errors;
        playAndQuit(QString::fromStdString(home.string()), QString::fromStdString((root / "clip.wav").string()), errors,
                    adjust);

        const auto told = linesWith(errors, "The settings file");
        if (c.line == nullptr) {
            EXPECT_TRUE(told.empty()) << errors.toStdString();
            EXPECT_FALSE(fs::exists(root / "start" / "relative"));
            EXPECT_EQ(recentFiles(settings.string()), std::vector<std::string> {(root / "clip.wav").string()});
            continue;
        }
        EXPECT_EQ(told.size(), 1u) << errors.toStdString();
        for (const auto& line : told) {
            EXPECT_NE(line.find(settings.string() + " " + c.line), std::string::npos) << line;
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        }
        // Left as it was: nothing made, changed or taken away.
        EXPECT_EQ(tree(), before);
        if (c.fixture == Fixture::configHomeIsAFile) {
            EXPECT_EQ(fs::file_size(root / "config"), 0u);
            // The debug log has the line too (when the log there is ours to write).
            struct stat log {};
            if (::lstat("/tmp/Lumivex_debug.log", &log) == 0 && S_ISREG(log.st_mode) && log.st_uid == ::geteuid()) {
                QFile debugLog(QStringLiteral("/tmp/Lumivex_debug.log"));
                ASSERT_TRUE(debugLog.open(QIODevice::ReadOnly));
                const auto logged = linesWith(debugLog.readAll(), settings.string().c_str());
                EXPECT_EQ(logged.size(), 1u);
                for (const auto& line : logged) {
                    EXPECT_NE(line.find("[UserDefaults] The settings file " + settings.string() + " could not be written"),
                              std::string::npos)
                        << line;
                }
            }
        }
    }
}

// The holder of the lock in the test below, run by it as a process of its
// own: takes the lock at the path it is given as Qt's QLockFile does (the
// settings' own lock, or the players' turn as a player before this one took
// it), and holds it.
TEST(SettingsLockHolder, HoldsTheLockItIsGiven)
{
    if (qgetenv(testsupport::kLockHolderPath).isEmpty())
        GTEST_SKIP() << "the lock holder of PlayerSettingsTest.ALockAStoppedProcessHoldsNeitherTheWindowNorTheQuit, "
                        "run only by it";
    testsupport::holdQtLockAsAsked();
}

// A lock on the settings file kept by a stopped process (a player stopped
// in its write): the player opens and plays its file, with its window
// reading the settings, and ends at SIGTERM within its bound with status 0;
// one line says the settings are locked, and nothing is written to the
// file without the lock.
TEST(PlayerSettingsTest, ALockAStoppedProcessHoldsNeitherTheWindowNorTheQuit)
{
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* lockSuffix;
    } cases[] = {
        {"the settings' own lock", ".lock"},
        {"the players' turn on the file", ".update.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const fs::path root = QDir(dir.path()).canonicalPath().toStdString();
        const fs::path settings = root / "Lumivex" / "Lumivex.ini";
        fs::create_directories(settings.parent_path());
        fs::copy_file(LUMIVEX_TEST_MEDIA_DIR "/an_44k_mono.wav", root / "clip.wav");
        {
            QFile seed(QString::fromStdString(settings.string()));
            ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
            seed.write("[General]\nshowAudioMeter=false\n");
        }
        testsupport::LockHolder holder(QStringLiteral("SettingsLockHolder.HoldsTheLockItIsGiven"),
                                       QString::fromStdString(settings.string() + c.lockSuffix));
        ASSERT_TRUE(holder.holding()) << holder.said.toStdString();
        ASSERT_TRUE(holder.stop());

        QByteArray errors;
        playAndQuit(QString::fromStdString(root.string()), QString::fromStdString((root / "clip.wav").string()), errors);
        const auto told = linesWith(errors, "is locked by");
        EXPECT_EQ(told.size(), 1u) << errors.toStdString();
        for (const auto& line : told)
            EXPECT_NE(line.find("The settings file " + settings.string() + " is locked by"), std::string::npos) << line;
        // The lock outlived the quit's bound: one more line says which
        // change was not kept.
        const auto lost = linesWith(errors, "stayed locked");
        EXPECT_EQ(lost.size(), 1u) << errors.toStdString();
        for (const auto& line : lost) {
            EXPECT_NE(line.find("The settings file " + settings.string() + " stayed locked"), std::string::npos) << line;
            EXPECT_NE(line.find("added clip.wav"), std::string::npos) << line;
        }
        EXPECT_TRUE(recentFiles(settings.string()).empty());
        platform::UserDefaults stored(settings.string());
        EXPECT_EQ(stored.boolValue("showAudioMeter"), false);
        holder.kill();
    }
}

// Settings on a file system with no room left (a full home, where no
// settings file was made yet): the write's failure is told once, the run
// goes on, and at the quit (SIGTERM) the process ends with the quit's
// status, leaving nothing of its own there (no lock beside the file). The
// file system is a real full one: a small tmpfs mounted for the test (root,
// as CI runs), filled to its last byte.
TEST(PlayerSettingsTest, SettingsOnAFullFileSystemEndTheQuitWithItsStatus)
{
    namespace fs = std::filesystem;
    ClipAndHome folder;
    ASSERT_TRUE(folder.valid());
    const fs::path& home = folder.home;
    FullFileSystem full(home);
    if (!full.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << full.why << "): this needs root";
    ASSERT_TRUE(full.filled);
    const fs::path settings = home / "Lumivex" / "Lumivex.ini";

    QByteArray errors;
    playAndQuit(QString::fromStdString(home.string()), QString::fromStdString(folder.clip().string()), errors);
    const auto told = linesWith(errors, "could not be written");
    EXPECT_EQ(told.size(), 1u) << errors.toStdString();
    for (const auto& line : told)
        EXPECT_NE(line.find(settings.string() + " could not be written (No space left on device)"), std::string::npos)
            << line;
    EXPECT_TRUE(errors.contains("Lumivex ended with status 0")) << errors.toStdString();
    // No file of the player's is left (its settings folder may be).
    EXPECT_EQ(filesUnder(home), std::vector<std::string> {full.filler().string()});
}

// The display goes away (a logout, a dropped `ssh -X`, a crashed X server)
// while a change of the settings waits: on a full home, or behind the lock
// another player holds on. Qt's X11 layer then calls exit(1). The player ends
// promptly with that status, not by a fault and not after the lock's bound;
// one line names the change not kept; nothing of the player's is left beside
// the settings. The display is an X server of the test's own, which the
// test kills; the change is the file the player opens, added to the recent
// list.
TEST(PlayerSettingsTest, AnExitForALostDisplayEndsWithItsStatusAndNamesTheChangesNotKept)
{
    namespace fs = std::filesystem;
    enum class Fixture { fullHome, heldLock };
    const struct {
        const char* name;
        Fixture fixture;
        const char* waiting;  // the line that tells the change waits
        const char* notKept;  // what the line at the end says, after the path
    } cases[] = {
        {"a full home", Fixture::fullHome, "could not be written (No space left on device)",
         " is not written as the process ends with status 1: the changes to recentMediaFiles are not kept"},
        {"a lock another player holds on", Fixture::heldLock, "is locked by",
         " stayed locked: the changes to the recent files are not kept (added clip.wav)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PrivateDisplay display;
        if (!display.start())
            GTEST_SKIP() << "no X display of the test's own (Xvfb)";
        ClipAndHome folder;
        ASSERT_TRUE(folder.valid());
        const fs::path& home = folder.home;
        const fs::path settings = home / "Lumivex" / "Lumivex.ini";
        std::optional<FullFileSystem> full;
        std::optional<testsupport::LockHolder> holder;
        if (c.fixture == Fixture::fullHome) {
            full.emplace(home);
            if (!full->mounted) {
                std::printf("skipped %s: no tmpfs can be mounted here (%s): this needs root\n", c.name,
                            full->why.c_str());
                continue;
            }
            ASSERT_TRUE(full->filled);
        } else {
            fs::create_directories(settings.parent_path());
            holder.emplace(QStringLiteral("SettingsLockHolder.HoldsTheLockItIsGiven"),
                           QString::fromStdString(settings.string() + ".update.lock"));
            ASSERT_TRUE(holder->holding()) << holder->said.toStdString();
        }
        const auto before = filesUnder(home);

        QProcess player;
        auto environment = testsupport::playerEnvironment(QString::fromStdString(home.string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::SeparateChannels);
        player.setChildProcessModifier([] { testsupport::restoreDefaultSignals(); });
        player.start(QStringLiteral(LUMIVEX_PLAYER_PROGRAM), {QString::fromStdString(folder.clip().string())});
        ASSERT_TRUE(player.waitForStarted(60000));
        QByteArray errors;
        EXPECT_TRUE(processEventsUntil([&] {
            player.readAllStandardOutput();
            errors += player.readAllStandardError();
            return player.state() != QProcess::Running || errors.contains(c.waiting);
        }));
        ASSERT_EQ(player.state(), QProcess::Running) << errors.toStdString();

        display.kill();
        const bool ended = player.waitForFinished(60000);
        if (!ended) {
            player.kill();
            player.waitForFinished(60000);
        }
        errors += player.readAllStandardError();
        ASSERT_TRUE(ended) << "the player outlived its display:\n" << errors.toStdString();
        EXPECT_EQ(player.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(player.exitCode(), 1) << errors.toStdString();
        // Qt words it by which of its layers saw the connection go first
        // ("... broke (error 1). Did the X11 server die?" or "... broke: I/O
        // error"); either way the end came from the lost display.
        EXPECT_TRUE(errors.contains("The X11 connection broke")) << errors.toStdString();
        EXPECT_FALSE(errors.contains("Sanitizer")) << errors.toStdString();
        const auto told = linesWith(errors, "the changes to");
        EXPECT_EQ(told.size(), 1u) << errors.toStdString();
        for (const auto& line : told)
            EXPECT_NE(line.find("The settings file " + settings.string() + c.notKept), std::string::npos) << line;
        // Nothing of the player's is left there: no lock, no settings file.
        EXPECT_EQ(filesUnder(home), before);
        if (holder)
            holder->kill();
    }
}
