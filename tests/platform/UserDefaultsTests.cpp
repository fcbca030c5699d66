#include "Platform/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Logger.h"
#include "tests/support/DeadMount.h"
#include "tests/support/LockHolder.h"
#include "tests/support/ThreadNames.h"

namespace {

using platform::Data;
using platform::UserDefaults;

class UserDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }

    // Reads the file back through a fresh path, so nothing comes from the
    // settings cache of this process: what the INI text really holds.
    std::unique_ptr<UserDefaults> reloaded(UserDefaults& written, const char* copyName)
    {
        written.synchronize();
        std::filesystem::copy_file(written.filePath(), path(copyName));
        return std::make_unique<UserDefaults>(path(copyName));
    }
};

TEST_F(UserDefaultsTest, EveryTypeRoundTripsThroughTheFile)
{
    UserDefaults d(path("a.ini"));
    const Data bytes = Data::fromString(std::string("\x00\x01\xFF,=;\"", 7));
    const std::vector<Data> list = {Data::fromString("bookmark-1"), Data(), bytes};
    d.setBool("showTimecodeOverlay", false);
    d.setBool("showAudioMeter", true);
    d.setDouble("waveformHeightRatio", 0.2);
    d.setDouble("negative", -1.5e-7);
    d.setInteger("count", -9000000000LL);
    d.setString("text", "a,b=c;\"x\" \xC3\xA9 [General]");
    d.setData("blob", bytes);
    d.setDataArray("recentMediaFiles", list);
    d.setDataArray("emptyList", {});

    for (UserDefaults* r : {&d, reloaded(d, "b.ini").release()}) {
        std::unique_ptr<UserDefaults> owner(r == &d ? nullptr : r);
        EXPECT_EQ(r->boolValue("showTimecodeOverlay"), false);
        EXPECT_EQ(r->boolValue("showAudioMeter"), true);
        EXPECT_EQ(r->doubleValue("waveformHeightRatio"), 0.2);
        EXPECT_EQ(r->doubleValue("negative"), -1.5e-7);
        EXPECT_EQ(r->integerValue("count"), -9000000000LL);
        EXPECT_EQ(r->stringValue("text"), "a,b=c;\"x\" \xC3\xA9 [General]");
        EXPECT_EQ(r->dataValue("blob"), bytes);
        EXPECT_EQ(r->dataArrayValue("recentMediaFiles"), list);
        // A stored empty list stays a list; it does not turn into a missing key.
        EXPECT_TRUE(r->contains("emptyList"));
        EXPECT_EQ(r->dataArrayValue("emptyList"), std::vector<Data>{});
    }
}

TEST_F(UserDefaultsTest, BooleansWrittenAsTextReadAsBooleansOtherTextsDoNot)
{
    {
        std::ofstream ini(path("hand.ini"));
        ini << "[General]\nyes=true\nno=false\nbad=abc\nnumber=1\nratio=0.25\nlist=@ByteArray(ab), 5\n";
    }
    UserDefaults d(path("hand.ini"));
    EXPECT_EQ(d.boolValue("yes"), true);
    EXPECT_EQ(d.boolValue("no"), false);
    EXPECT_EQ(d.boolValue("bad"), std::nullopt);
    EXPECT_EQ(d.boolValue("number"), std::nullopt);
    EXPECT_EQ(d.boolValue("missing"), std::nullopt);
    EXPECT_EQ(d.doubleValue("ratio"), 0.25);
    EXPECT_EQ(d.doubleValue("bad"), std::nullopt);
    EXPECT_EQ(d.integerValue("ratio"), std::nullopt);
    EXPECT_EQ(d.dataValue("bad"), std::nullopt);
    // A list with an element that is not byte data is not a data list.
    EXPECT_EQ(d.dataArrayValue("list"), std::nullopt);
    EXPECT_EQ(d.dataArrayValue("yes"), std::nullopt);
}

TEST_F(UserDefaultsTest, RemoveAndRedirectTheStandardDefaults)
{
    UserDefaults::setStandardStorageForTesting(path("standard.ini"));
    UserDefaults& s = UserDefaults::standard();
    EXPECT_EQ(s.filePath(), path("standard.ini"));
    s.setBool("flag", true);
    EXPECT_TRUE(s.contains("flag"));
    s.removeObject("flag");
    EXPECT_FALSE(s.contains("flag"));
    s.setInteger("kept", 3);
    s.synchronize();
    EXPECT_TRUE(std::filesystem::exists(path("standard.ini")));
    UserDefaults::setStandardStorageForTesting(path("other.ini"));
    EXPECT_FALSE(UserDefaults::standard().contains("kept"));
}

// Something other than a regular file where the settings file belongs, or a
// link to one, or a link that leads nowhere: it is neither read nor written
// through, never waited on (a FIFO would hold the reader in open() until
// something writes), and left where it is; the settings work in memory from
// the defaults, with one warning.
TEST_F(UserDefaultsTest, SomethingElseAtThePathIsSetAside)
{
    enum class Planted { fifo, directory, device, danglingLink, linkToFifo, linkToDirectory, linkToDevice, linkToItself };
    const struct {
        const char* name;
        Planted planted;
    } cases[] = {
        {"a FIFO", Planted::fifo},
        {"a directory", Planted::directory},
        {"a device", Planted::device},
        {"a dangling link", Planted::danglingLink},
        {"a link to a FIFO", Planted::linkToFifo},
        {"a link to a directory", Planted::linkToDirectory},
        {"a link to a device", Planted::linkToDevice},
        {"a link to itself", Planted::linkToItself},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = c.planted == Planted::device ? std::string("/dev/null") : path(c.name);
        const std::string target = path(c.name) + ".target";
        switch (c.planted) {
        case Planted::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
        case Planted::directory: std::filesystem::create_directory(at); break;
        case Planted::device: break;
        case Planted::danglingLink: std::filesystem::create_symlink(target, at); break;
        case Planted::linkToFifo:
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            std::filesystem::create_symlink(target, at);
            break;
        case Planted::linkToDirectory:
            std::filesystem::create_directory(target);
            std::filesystem::create_symlink(target, at);
            break;
        case Planted::linkToDevice: std::filesystem::create_symlink("/dev/null", at); break;
        case Planted::linkToItself: std::filesystem::create_symlink(at, at); break;
        }
        const bool fifoBehind = c.planted == Planted::fifo || c.planted == Planted::linkToFifo;

        // Should a read wait in open(), a writer opened after a generous
        // bound lets it come back, so that the test fails instead of hanging.
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool released = false;
        int writer = -1;
        std::thread release([&] {
            std::unique_lock lock(mutex);
            if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }) && fifoBehind) {
                writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                ::close(writer);
                released = true;
            }
        });

        platform::LogCapture capture;
        {
            UserDefaults d(at);
            EXPECT_FALSE(d.contains("showAudioMeter"));
            EXPECT_EQ(d.boolValue("showAudioMeter"), std::nullopt);
            // What this run stores it reads back, kept in memory.
            d.setBool("showAudioMeter", true);
            d.setDataArray("recentMediaFiles", {Data::fromString("bookmark")});
            EXPECT_EQ(d.boolValue("showAudioMeter"), true);
            EXPECT_EQ(d.dataArrayValue("recentMediaFiles"), std::vector<Data> {Data::fromString("bookmark")});
            d.removeObject("recentMediaFiles");
            EXPECT_FALSE(d.contains("recentMediaFiles"));
            d.synchronize();
            // Another object over the same path in the same run (as the
            // recent list's writer makes) is not warned about again.
            UserDefaults again(at);
            again.setBool("showAudioMeter", false);
            again.synchronize();
        }
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        release.join();
        EXPECT_FALSE(released) << "the settings waited in open()";

        std::size_t warnings = 0;
        for (const auto& record : capture.records()) {
            if (record.level == platform::LogLevel::Warning && record.message.find(at) != std::string::npos)
                ++warnings;
        }
        EXPECT_EQ(warnings, 1u);
        // Left where it was, as it was, and nothing made where a link leads.
        struct stat info {};
        ASSERT_EQ(::lstat(at.c_str(), &info), 0);
        switch (c.planted) {
        case Planted::fifo: EXPECT_TRUE(S_ISFIFO(info.st_mode)); break;
        case Planted::directory: EXPECT_TRUE(S_ISDIR(info.st_mode)); break;
        case Planted::device: EXPECT_TRUE(S_ISCHR(info.st_mode)); break;
        case Planted::danglingLink:
        case Planted::linkToFifo:
        case Planted::linkToDirectory:
        case Planted::linkToDevice:
        case Planted::linkToItself: EXPECT_TRUE(S_ISLNK(info.st_mode)); break;
        }
        if (c.planted == Planted::danglingLink) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
        }
        if (c.planted == Planted::linkToDirectory) {
            EXPECT_TRUE(std::filesystem::is_empty(target));
        }
    }
}

// A settings file kept as a link to a file elsewhere, as dotfile managers
// keep it: read through the link, and what a run changes reaches the link's
// target and is read back at the next start, while the link stays the link
// it was and nothing else appears beside it.
TEST_F(UserDefaultsTest, ALinkToARegularFileIsReadAndWrittenThrough)
{
    enum class Shape { absolute, relative, chain };
    const struct {
        const char* name;
        Shape shape;
    } cases[] = {
        {"absolute", Shape::absolute},
        {"relative", Shape::relative},
        {"chain", Shape::chain},
    };
    const Data bookmark = Data::fromString("bookmark-of-a-recent-file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        namespace fs = std::filesystem;
        const fs::path root = path(c.name);
        const fs::path config = root / "config";
        const fs::path elsewhere = root / "dotfiles";
        fs::create_directories(config);
        fs::create_directories(elsewhere);
        const fs::path target = elsewhere / "Lumivex.ini";
        std::ofstream(target) << "[General]\nshowAudioMeter=false\n";
        const fs::path at = config / "Lumivex.ini";
        fs::path linkText;
        switch (c.shape) {
        case Shape::absolute: linkText = target; break;
        case Shape::relative: linkText = "../dotfiles/Lumivex.ini"; break;
        case Shape::chain:
            linkText = elsewhere / "current.ini";
            fs::create_symlink("Lumivex.ini", linkText);
            break;
        }
        fs::create_symlink(linkText, at);

        platform::LogCapture capture;
        {
            UserDefaults run(at.string());
            EXPECT_EQ(run.boolValue("showAudioMeter"), false);  // read through the link
            run.setBool("showAudioWaveform", false);
            run.setDataArray("recentMediaFiles", {bookmark});
        }  // the end of the run writes what is pending
        for (const auto& record : capture.records())
            EXPECT_NE(record.level, platform::LogLevel::Warning) << record.message;

        // The link is the same link; the target took the changes.
        EXPECT_TRUE(fs::is_symlink(at));
        EXPECT_EQ(fs::read_symlink(at), linkText);
        if (c.shape == Shape::chain) {
            EXPECT_TRUE(fs::is_symlink(elsewhere / "current.ini"));
        }
        EXPECT_FALSE(fs::is_symlink(target));
        std::vector<fs::path> beside;
        for (const auto& entry : fs::directory_iterator(config))
            beside.push_back(entry.path().filename());
        EXPECT_EQ(beside, std::vector<fs::path> {"Lumivex.ini"});
        {
            UserDefaults inTarget(target.string());
            EXPECT_EQ(inTarget.boolValue("showAudioWaveform"), false);
            EXPECT_EQ(inTarget.dataArrayValue("recentMediaFiles"), std::vector<Data> {bookmark});
            EXPECT_EQ(inTarget.boolValue("showAudioMeter"), false);
        }

        // The next start reads them back through the link.
        UserDefaults next(at.string());
        EXPECT_EQ(next.boolValue("showAudioWaveform"), false);
        EXPECT_EQ(next.dataArrayValue("recentMediaFiles"), std::vector<Data> {bookmark});
        EXPECT_EQ(next.boolValue("showAudioMeter"), false);
        EXPECT_EQ(next.filePath(), at.string());
    }
}

// Sets HOME and XDG_CONFIG_HOME (nothing: unset) for the life of the object.
class ScopedConfigEnvironment {
public:
    ScopedConfigEnvironment(std::optional<std::string> home, std::optional<std::string> configHome)
    {
        set("HOME", home);
        set("XDG_CONFIG_HOME", configHome);
    }
    ~ScopedConfigEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            apply(it->first, it->second);
    }
    ScopedConfigEnvironment(const ScopedConfigEnvironment&) = delete;
    ScopedConfigEnvironment& operator=(const ScopedConfigEnvironment&) = delete;

private:
    void set(const char* name, const std::optional<std::string>& value)
    {
        const char* was = std::getenv(name);
        saved_.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
        apply(name, value);
    }
    static void apply(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// What a folder holds, file by file with its bytes, to see that nothing in
// it changed.
std::map<std::string, std::string> contentsOf(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> contents;
    std::error_code error;
    if (!std::filesystem::exists(folder, error))
        return contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) {
            contents[entry.path().string()] = "(a folder)";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        contents[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return contents;
}

} // namespace

// Where the standard settings live: a relative XDG_CONFIG_HOME is ignored,
// as the XDG base directory rules say, and a HOME that is unset, empty or
// relative gives way to the home the password database gives this user.
TEST(UserDefaultsStandardPath, FollowsTheXDGRules)
{
    const struct passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string ownHome = user->pw_dir;
    ASSERT_EQ(ownHome.front(), '/');
    const std::string fromThePasswordDatabase =
        (ownHome.back() == '/' ? ownHome : ownHome + "/") + ".config/Lumivex/Lumivex.ini";
    const struct {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> configHome;
        std::string expected;
    } cases[] = {
        {"an absolute XDG_CONFIG_HOME", "/home/u", "/elsewhere/config", "/elsewhere/config/Lumivex/Lumivex.ini"},
        {"a relative XDG_CONFIG_HOME", "/home/u", "relative/config", "/home/u/.config/Lumivex/Lumivex.ini"},
        {"an empty XDG_CONFIG_HOME", "/home/u", "", "/home/u/.config/Lumivex/Lumivex.ini"},
        {"no XDG_CONFIG_HOME", "/home/u", std::nullopt, "/home/u/.config/Lumivex/Lumivex.ini"},
        {"neither HOME nor XDG_CONFIG_HOME", std::nullopt, std::nullopt, fromThePasswordDatabase},
        {"an empty HOME", "", std::nullopt, fromThePasswordDatabase},
        {"a relative HOME", "relative/home", std::nullopt, fromThePasswordDatabase},
        {"a relative HOME and XDG_CONFIG_HOME", "relative/home", "relative/config", fromThePasswordDatabase},
        {"an empty HOME, an absolute XDG_CONFIG_HOME", "", "/elsewhere/config", "/elsewhere/config/Lumivex/Lumivex.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConfigEnvironment environment(c.home, c.configHome);
        EXPECT_EQ(UserDefaults::standardFilePath(), c.expected);
    }
}

// Changes reach the file in the background soon after they are made,
// without a call to synchronize() and without a turn of the caller's event
// loop: the caller never makes the write itself.
TEST_F(UserDefaultsTest, ChangesAreWrittenInTheBackgroundWithoutACall)
{
    UserDefaults d(path("turn.ini"));
    d.setBool("showAudioMeter", false);
    const auto text = [&] {
        std::ifstream in(path("turn.ini"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_TRUE(testsupport::eventually([&] { return text().find("showAudioMeter=false") != std::string::npos; }))
        << text();
}

namespace {

// What the lock holders of the tests below are asked to do, and with what.
constexpr const char* kHolderKind = "LUMIVEX_LOCK_HOLDER_KIND";
// The umask a holder makes its lock under (octal), when set.
constexpr const char* kHolderUmask = "LUMIVEX_LOCK_HOLDER_UMASK";
const Data kHoldersEntry = Data::fromString("the holder's entry");
const Data kTakersEntry = Data::fromString("the taker's entry");

// The two locks a write takes, each kept by a stopped process: the settings'
// own lock (a writer stopped in its write) and the turn on the file (a
// player stopped in its turn).
struct StoppedLock {
    const char* name;
    const char* kind;
    const char* lockSuffix;
};
constexpr StoppedLock kStoppedLocks[] = {
    {"the settings' own lock, held by a stopped writer", "qt", ".lock"},
    {"the turn on the file, held by a stopped player", "turn", ".update.lock"},
};

// A settings file at `file` (its folder made) with a ratio of 0.25 in it,
// and a holder of `lock` on it, started; the caller checks that it holds and
// stops it.
std::unique_ptr<testsupport::LockHolder> holdStopped(const StoppedLock& lock, const std::string& file)
{
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << "[General]\nwaveformHeightRatio=0.25\n";
    const bool turn = std::string(lock.kind) == "turn";
    QProcessEnvironment kind;
    kind.insert(QString::fromLatin1(kHolderKind), QString::fromLatin1(lock.kind));
    return std::make_unique<testsupport::LockHolder>(QStringLiteral("UserDefaultsLockHolder.HoldsWhatItIsAsked"),
                                                     QString::fromStdString(turn ? file : file + lock.lockSuffix), kind);
}

// The list under "recentMediaFiles" with `entry` in front.
std::vector<Data> withInFront(std::optional<std::vector<Data>> stored, const Data& entry)
{
    std::vector<Data> list = stored.value_or(std::vector<Data> {});
    list.insert(list.begin(), entry);
    return list;
}

std::string textOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The list stored in `file`, read afresh (through a copy, so that nothing
// comes from what this process has in memory).
std::vector<Data> storedList(const std::string& file, const std::string& copy)
{
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    return UserDefaults(copy).dataArrayValue("recentMediaFiles").value_or(std::vector<Data> {});
}

const QStringList kOwnPidNamespace {QStringLiteral("unshare"), QStringLiteral("-fp"), QStringLiteral("--mount-proc"),
                                    QStringLiteral("--kill-child")};

} // namespace

// A lock holder of the tests below, run as a process of its own by them:
// Qt's own lock at the path ("qt"), or a player's turn on the settings file
// at the path, during which it puts its entry in front of the list ("turn"),
// or the players' lock at the path, taken alone ("lock"), or as older
// players took it, a flock on the file as it was made ("flock"); or a player
// that puts its entry in front, taking its turn, and says whether the file
// took it or a lock kept it out ("store").
TEST(UserDefaultsLockHolder, HoldsWhatItIsAsked)
{
    const QByteArray kind = qgetenv(kHolderKind);
    if (kind.isEmpty())
        GTEST_SKIP() << "a lock holder of the settings' lock tests, run only by them";
    const std::string at = qgetenv(testsupport::kLockHolderPath).toStdString();
    if (const QByteArray mask = qgetenv(kHolderUmask); !mask.isEmpty())
        ::umask(static_cast<mode_t>(mask.toUInt(nullptr, 8)));
    if (kind == "qt") {
        testsupport::holdQtLockAsAsked();
    } else if (kind == "lock") {
        platform::FileLock lock(at);
        if (lock.lock([] { return std::chrono::steady_clock::now(); }) == platform::FileLock::Outcome::taken)
            testsupport::sayHoldingAndWait();
    } else if (kind == "flock") {
        const int fd = ::open(at.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        const std::string record = std::to_string(::getpid()) + "\nlumivex\nhost\n";
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()))
            testsupport::sayHoldingAndWait();
    } else if (kind == "turn") {
        UserDefaults player(at);
        player.updateDataArray("recentMediaFiles", [](std::optional<std::vector<Data>> stored) {
            testsupport::sayHoldingAndWait();
            return withInFront(std::move(stored), kHoldersEntry);
        });
    } else {
        UserDefaults player(at);
        const auto update = player.updateDataArray("recentMediaFiles", [](std::optional<std::vector<Data>> stored) {
            return withInFront(std::move(stored), kTakersEntry);
        });
        if (update == UserDefaults::Update::written)
            std::printf("stored\n");
        else if (update == UserDefaults::Update::locked)
            std::printf("locked\n");
    }
}

// A lock beside the settings file that no live process of this user holds
// (a link, an empty or damaged file, another user's file, one left by a
// holder that was killed, in this PID namespace or in one of its own) is
// taken over at once: the change is stored, nothing is left where the lock
// was, and a file a link led to is left as it was. Both locks a write takes
// are tried: the players' turn on the file and the settings' own.
TEST_F(UserDefaultsTest, ALockNoLiveProcessHoldsIsTakenOver)
{
    enum class Left { danglingLink, linkToAFile, empty, damaged, anotherUsers, killedHolder, killedHolderInItsOwnPidNamespace };
    const struct {
        const char* name;
        const char* lockSuffix;
        Left left;
    } cases[] = {
        {"the turn: a dangling link", ".update.lock", Left::danglingLink},
        {"the turn: a link to another file", ".update.lock", Left::linkToAFile},
        {"the turn: an empty file", ".update.lock", Left::empty},
        {"the turn: a damaged file", ".update.lock", Left::damaged},
        {"the turn: another user's file", ".update.lock", Left::anotherUsers},
        {"the turn: left by a killed holder", ".update.lock", Left::killedHolder},
        {"the turn: left by a holder killed in a PID namespace of its own", ".update.lock",
         Left::killedHolderInItsOwnPidNamespace},
        {"the settings' own: a dangling link", ".lock", Left::danglingLink},
        {"the settings' own: a link to another file", ".lock", Left::linkToAFile},
        {"the settings' own: an empty file", ".lock", Left::empty},
        {"the settings' own: a damaged file", ".lock", Left::damaged},
        {"the settings' own: left by a killed holder", ".lock", Left::killedHolder},
    };
    std::vector<std::string> skipped;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        namespace fs = std::filesystem;
        const fs::path folder = path("case") + std::to_string(++n);
        fs::create_directories(folder);
        const std::string file = (folder / "Lumivex.ini").string();
        std::ofstream(file) << "[General]\nshowAudioMeter=false\n";
        const std::string lock = file + c.lockSuffix;
        const std::string elsewhere = (folder / "elsewhere.txt").string();
        std::ofstream(elsewhere) << "not a lock\n";
        const bool turn = std::string(c.lockSuffix) == ".update.lock";
        bool ownNamespace = false;
        switch (c.left) {
        case Left::danglingLink: fs::create_symlink(folder / "gone", lock); break;
        case Left::linkToAFile: fs::create_symlink(elsewhere, lock); break;
        case Left::empty: std::ofstream {lock}; break;
        case Left::damaged: std::ofstream(lock) << "\x01\x02 not a record\n"; break;
        case Left::anotherUsers:
            if (::geteuid() != 0) {
                skipped.push_back(std::string(c.name) + ": only root can make a file of another user");
                continue;
            }
            std::ofstream(lock) << "not a record\n";
            ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
            break;
        case Left::killedHolderInItsOwnPidNamespace: ownNamespace = true; [[fallthrough]];
        case Left::killedHolder: {
            QProcessEnvironment kind;
            kind.insert(QString::fromLatin1(kHolderKind), turn ? QStringLiteral("turn") : QStringLiteral("qt"));
            testsupport::LockHolder holder(QStringLiteral("UserDefaultsLockHolder.HoldsWhatItIsAsked"),
                                           QString::fromStdString(turn ? file : lock), kind,
                                           ownNamespace ? kOwnPidNamespace : QStringList {});
            if (!holder.holding() && ownNamespace) {
                skipped.push_back(std::string(c.name) + ": no PID namespace can be made here (" + holder.said.toStdString() + ")");
                continue;
            }
            ASSERT_TRUE(holder.holding()) << holder.said.toStdString();
            holder.kill();
            // Gone for good once the kernel has let its flock go.
            ASSERT_TRUE(testsupport::eventually([&] {
                const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                if (fd >= 0)
                    ::close(fd);
                return free;
            }));
            break;
        }
        }
        ASSERT_TRUE(fs::exists(fs::symlink_status(lock)));

        platform::LogCapture capture;
        if (ownNamespace) {
            // The taker is in a PID namespace of its own too, where the dead
            // holder's PID is its own.
            QProcess taker;
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(kHolderKind), QStringLiteral("store"));
            environment.insert(QString::fromLatin1(testsupport::kLockHolderPath), QString::fromStdString(file));
            taker.setProcessEnvironment(environment);
            taker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QStringList arguments = kOwnPidNamespace;
            arguments << QCoreApplication::applicationFilePath()
                      << QStringLiteral("--gtest_filter=UserDefaultsLockHolder.HoldsWhatItIsAsked");
            taker.start(arguments.takeFirst(), arguments);
            ASSERT_TRUE(taker.waitForFinished(60000));
            const QByteArray said = taker.readAllStandardOutput();
            EXPECT_TRUE(said.contains("stored\n")) << said.toStdString();
        } else {
            UserDefaults taker(file);
            taker.updateDataArray("recentMediaFiles", [](std::optional<std::vector<Data>> stored) {
                return withInFront(std::move(stored), kTakersEntry);
            });
        }
        for (const auto& record : capture.records())
            EXPECT_NE(record.level, platform::LogLevel::Warning) << record.message;
        const auto stored = storedList(file, (folder / "copy.ini").string());
        EXPECT_FALSE(stored.empty());
        if (!stored.empty()) {
            EXPECT_EQ(stored.front(), kTakersEntry);
        }
        EXPECT_EQ(UserDefaults((folder / "copy.ini").string()).boolValue("showAudioMeter"), false);
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock))) << "the lock left behind is still there";
        EXPECT_EQ(textOf(elsewhere), "not a lock\n");
        EXPECT_FALSE(fs::exists(folder / "gone"));
    }
    if (!skipped.empty())
        GTEST_SKIP() << ::testing::PrintToString(skipped);
}

// A lock beside the settings file that a live process keeps (here stopped:
// a player stopped in its write of the settings, or in its turn on the
// file) holds up no read: the object answers from memory while a write of
// its own and a list's change wait on it on other threads. The write waits
// only a while, with one warning, changes nothing while the lock is held,
// and goes out by itself once the holder has let go.
TEST_F(UserDefaultsTest, ALockALiveProcessKeepsHoldsNoReadAndLeavesTheWriteForLater)
{
    int n = 0;
    for (const auto& c : kStoppedLocks) {
        SCOPED_TRACE(c.name);
        namespace fs = std::filesystem;
        const fs::path folder = path("held") + std::to_string(++n);
        const std::string file = (folder / "Lumivex.ini").string();
        const bool turn = std::string(c.kind) == "turn";
        const auto held = holdStopped(c, file);
        testsupport::LockHolder& holder = *held;
        ASSERT_TRUE(holder.holding()) << holder.said.toStdString();
        ASSERT_TRUE(holder.stop());
        const std::string before = textOf(file);

        platform::LogCapture capture;
        {
            UserDefaults d(file);
            d.setBool("showAudioMeter", false);
            std::atomic<bool> changed {false};
            std::atomic<bool> readsDone {false};
            std::atomic<int> reads {0};
            std::atomic<int> wrongReads {0};
            std::thread change([&] {
                d.updateDataArray("recentMediaFiles", [](std::optional<std::vector<Data>> stored) {
                    return withInFront(std::move(stored), kTakersEntry);
                });
                changed = true;
            });
            std::thread reader([&] {
                while (!changed || reads == 0) {
                    if (d.doubleValue("waveformHeightRatio") != 0.25 || d.boolValue("showAudioMeter") != false)
                        ++wrongReads;
                    ++reads;
                }
                readsDone = true;
            });
            const bool over = testsupport::eventually([&] { return changed && readsDone; });
            if (!over)
                holder.kill();  // lets what waits on it go, so that the test ends
            change.join();
            reader.join();
            ASSERT_TRUE(over) << "reads waited on the lock";
            EXPECT_EQ(wrongReads, 0);
            // Nothing was written while the lock was held.
            EXPECT_EQ(textOf(file), before);
            std::vector<std::string> warnings;
            for (const auto& record : capture.records()) {
                if (record.level == platform::LogLevel::Warning)
                    warnings.push_back(record.message);
            }
            ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
            EXPECT_NE(warnings[0].find("The settings file " + file + " is locked by "), std::string::npos) << warnings[0];

            // Once the holder lets go, the waiting write goes out by itself.
            ASSERT_TRUE(holder.letGo()) << holder.said.toStdString();
            EXPECT_TRUE(testsupport::eventually([&] { return textOf(file).find("showAudioMeter=false") != std::string::npos; }))
                << textOf(file);
        }
        const auto stored = storedList(file, (folder / "copy.ini").string());
        // The holder's own change is there; the list's change that found
        // the file locked was not made (its caller tries again).
        EXPECT_EQ(stored, turn ? std::vector<Data> {kHoldersEntry} : std::vector<Data> {});
        EXPECT_EQ(UserDefaults((folder / "copy.ini").string()).doubleValue("waveformHeightRatio"), 0.25);
    }
}

// The copy of the file that a list's change reads, and the one read when
// the object is made, have no name: nothing appears in the temporary folder
// that a process killed meanwhile could leave there, with the paths of the
// recent files in it.
TEST_F(UserDefaultsTest, TheFileIsReadThroughACopyWithoutAName)
{
    const QByteArray temporary = dir.path().toLocal8Bit() + "/tmp";
    std::filesystem::create_directories(temporary.toStdString());
    const QByteArray was = qgetenv("TMPDIR");
    qputenv("TMPDIR", temporary);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, temporary.constData(), IN_CREATE | IN_MOVED_TO), 0);
    {
        std::ofstream(path("tmp.ini")) << "[General]\nshowAudioMeter=false\n";
        UserDefaults d(path("tmp.ini"));
        EXPECT_EQ(d.boolValue("showAudioMeter"), false);
        d.updateDataArray("recentMediaFiles", [](std::optional<std::vector<Data>> stored) {
            return withInFront(std::move(stored), kTakersEntry);
        });
        EXPECT_EQ(d.dataArrayValue("recentMediaFiles"), std::vector<Data> {kTakersEntry});
    }
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    std::vector<std::string> made;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        made.emplace_back(event->len > 0 ? event->name : "");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    ::close(watch);
    if (was.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", was);
    EXPECT_TRUE(made.empty()) << ::testing::PrintToString(made);
    EXPECT_EQ(storedList(path("tmp.ini"), path("tmp copy.ini")), std::vector<Data> {kTakersEntry});
}

namespace {

// The environment that hands a write-failure case to the child that runs it.
constexpr const char* kCaseFile = "LUMIVEX_WRITE_FAILURE_FILE";
constexpr const char* kCaseRoot = "LUMIVEX_WRITE_FAILURE_ROOT";
constexpr const char* kCaseReason = "LUMIVEX_WRITE_FAILURE_REASON";
// Set when the case's file is the standard one, as the child finds it.
constexpr const char* kCaseStandard = "LUMIVEX_WRITE_FAILURE_STANDARD";
// What the child prints once every check of its case has run.
constexpr const char* kCaseChecked = "write-failure case checked";
// The user a root test runs a case as, for whom permissions hold.
constexpr uid_t kNobody = 65534;

// Whether a user who is neither the owner nor in the group reaches `file`:
// every folder on its way searchable, the file itself readable (and
// runnable when asked). A test program in a root-only folder is not.
bool reachableByOthers(const std::filesystem::path& file, bool run)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || (info.st_mode & S_IROTH) == 0 || (run && (info.st_mode & S_IXOTH) == 0))
        return false;
    for (auto folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (folder == folder.root_path())
            break;
    }
    return true;
}

// Whether this test program can run as another user: the program, and the
// leak checker's suppressions it reads at start.
bool runnableByOthers()
{
    if (!reachableByOthers(QCoreApplication::applicationFilePath().toStdString(), true))
        return false;
    const std::string options = std::getenv("LSAN_OPTIONS") != nullptr ? std::getenv("LSAN_OPTIONS") : "";
    const auto at = options.find("suppressions=");
    if (at == std::string::npos)
        return true;
    const auto from = at + std::strlen("suppressions=");
    return reachableByOthers(options.substr(from, options.find(':', from) - from), false);
}

// Between fork and exec, for a root test: the process keeps its user but
// loses, for good (across exec too), the capabilities that pass over a
// file's permissions, so a file or folder without write permission refuses
// it as it refuses any user.
bool dropPermissionOverride()
{
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
            return false;
    }
    return true;
}

// Makes `folder` (in this process's own mount namespace) a small file
// system of its own holding a settings file, filled to the last byte.
// Between fork and exec: system calls only.
bool mountFullFileSystem(const char* folder, const char* file)
{
    if (::mount("lumivex-full", folder, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
        return false;
    int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char text[] = "[General]\nshowAudioMeter=true\n";
    const bool written = ::write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1);
    ::close(fd);
    if (!written)
        return false;
    char filler[4096];
    std::memset(filler, 'f', sizeof filler);
    char fillerPath[4096];
    std::snprintf(fillerPath, sizeof fillerPath, "%s/filler", folder);
    fd = ::open(fillerPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Whole blocks, then what is left of the last one.
    for (std::size_t size = sizeof filler; size > 0;) {
        if (::write(fd, filler, size) < 0) {
            if (errno != ENOSPC) {
                ::close(fd);
                return false;
            }
            size /= 2;
        }
    }
    ::close(fd);
    return true;
}

} // namespace

// One write-failure case, run in a process of its own by the test below,
// where the system itself refuses the write: what one run of the player does
// with its settings, written through two objects (the recent list's writer
// has its own), and what it reports.
TEST(UserDefaultsWriteFailure, RunsOneCase)
{
    const char* file = std::getenv(kCaseFile);
    if (file == nullptr)
        GTEST_SKIP() << "a case of UserDefaultsTest.AWriteTheSystemRefusesIsReportedOnceAndLeavesTheFileAsItWas, "
                        "run only by it";
    namespace fs = std::filesystem;
    const fs::path root = std::getenv(kCaseRoot);
    const std::string reason = std::getenv(kCaseReason);
    if (std::getenv(kCaseStandard) != nullptr) {
        EXPECT_EQ(UserDefaults::standardFilePath(), file);
    }
    const auto before = contentsOf(root);
    const bool existedBefore = fs::exists(file);
    std::vector<std::string> told;
    UserDefaults::setWriteFailureListener([&told](const std::string& line) { told.push_back(line); });

    const Data bookmark = Data::fromString("bookmark-of-a-recent-file");
    platform::LogCapture capture;
    {
        UserDefaults run(file);
        run.setBool("showAudioMeter", false);
        run.setDataArray("recentMediaFiles", {bookmark});
        run.synchronize();
        QCoreApplication::sendPostedEvents();
        run.setDouble("waveformHeightRatio", 0.3);
        run.synchronize();
        // What the run changed it reads back.
        EXPECT_EQ(run.boolValue("showAudioMeter"), false);
        EXPECT_EQ(run.dataArrayValue("recentMediaFiles"), std::vector<Data> {bookmark});
        EXPECT_EQ(run.doubleValue("waveformHeightRatio"), 0.3);
        // As the recent list's writer does, through an object of its own.
        UserDefaults writer(file);
        writer.updateDataArray("recentMediaFiles", [&](std::optional<std::vector<Data>>) {
            return std::vector<Data> {bookmark, bookmark};
        });
    }
    UserDefaults::setWriteFailureListener({});

    std::vector<std::string> warnings;
    for (const auto& record : capture.records()) {
        if (record.level == platform::LogLevel::Warning)
            warnings.push_back(record.message);
    }
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find(file), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("(" + reason + ")"), std::string::npos) << warnings[0];
    EXPECT_EQ(told, warnings);
    EXPECT_EQ(contentsOf(root), before);
    EXPECT_EQ(fs::exists(file), existedBefore);
    if (!::testing::Test::HasFailure())
        std::printf("%s\n", kCaseChecked);
}

// A write of the settings that the system refuses: one warning a run names
// the file and the system's reason, as a warning and to the listener (the
// debug log), however often the run writes and through however many objects;
// the file and its folder are left as they were, and the run reads its own
// changes back. Each case runs in a child process where the system itself
// refuses: root passes every permission, so a root test runs the cases of a
// read-only file and folder without the capabilities that allow it, and the
// case of HOME unset (whose settings go to the home the password database
// gives, which only a plain user without one there cannot make) as that
// user; the read-only and the full file system
// are mounts of the child's own mount namespace, seen by nothing else; where
// such a namespace cannot be made, those cases are skipped, saying so.
TEST_F(UserDefaultsTest, AWriteTheSystemRefusesIsReportedOnceAndLeavesTheFileAsItWas)
{
    namespace fs = std::filesystem;
    // Where the settings file is, and what stands in the way of its write.
    enum class Fixture { readOnlyFile, readOnlyFolder, readOnlyFileSystem, fullFileSystem, homeUnset, configHomeIsAFile };
    const struct {
        const char* name;
        Fixture fixture;
        std::string reason;
    } cases[] = {
        {"a read-only settings file", Fixture::readOnlyFile, "Permission denied"},
        {"a read-only folder", Fixture::readOnlyFolder, "Permission denied"},
        {"a read-only file system", Fixture::readOnlyFileSystem, "Read-only file system"},
        {"a full file system", Fixture::fullFileSystem, "No space left on device"},
        // The settings go to the password database's home, which this plain
        // user has not and may not make.
        {"HOME unset, a home that cannot be made", Fixture::homeUnset, "Permission denied"},
        {"XDG_CONFIG_HOME naming a file", Fixture::configHomeIsAFile, "Not a directory"},
    };
    // A root test's cases run as a plain user, who must reach the fixtures.
    fs::permissions(dir.path().toStdString(), fs::perms::all, fs::perm_options::add);
    const bool asRoot = ::geteuid() == 0;
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = path(c.name);
        const fs::path folder = root / "Lumivex";
        fs::create_directories(root);
        fs::permissions(root, fs::perms::all, fs::perm_options::add);
        std::string file = (folder / "Lumivex.ini").string();
        auto environment = QProcessEnvironment::systemEnvironment();
        bool unprivileged = false;
        bool withoutOverride = false;
        bool mounted = false;
        switch (c.fixture) {
        case Fixture::readOnlyFile:
        case Fixture::readOnlyFolder:
        case Fixture::readOnlyFileSystem:
            fs::create_directories(folder);
            std::ofstream(file) << "[General]\nshowAudioMeter=true\n";
            if (c.fixture == Fixture::readOnlyFileSystem) {
                mounted = true;
                break;
            }
            withoutOverride = true;
            if (c.fixture == Fixture::readOnlyFile)
                fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            else
                fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                            | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            break;
        case Fixture::fullFileSystem:
            // The folder is made a full file system in the child.
            fs::create_directories(folder);
            mounted = true;
            break;
        case Fixture::homeUnset: {
            // Only as root, for a plain user without a home: this user's own
            // is where its real settings live.
            const struct passwd* plain = asRoot ? ::getpwuid(kNobody) : nullptr;
            if (plain == nullptr || plain->pw_dir[0] != '/' || fs::exists(plain->pw_dir)) {
                skipped.push_back(std::string(c.name) + ": needs root and a plain user whose home does not exist");
                continue;
            }
            if (!runnableByOthers()) {
                skipped.push_back(std::string(c.name) + ": this test program is in a folder only root reaches");
                continue;
            }
            unprivileged = true;
            environment.remove(QStringLiteral("HOME"));
            environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
            // The child finds it itself, as that user.
            file = std::string(plain->pw_dir) + "/.config/Lumivex/Lumivex.ini";
            environment.insert(QString::fromLatin1(kCaseStandard), QStringLiteral("1"));
            break;
        }
        case Fixture::configHomeIsAFile:
            std::ofstream(root / "config") << "not a folder\n";
            environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent-home"));
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((root / "config").string()));
            {
                ScopedConfigEnvironment named("/nonexistent-home", (root / "config").string());
                file = UserDefaults::standardFilePath();
            }
            break;
        }
        const auto before = contentsOf(root);
        environment.insert(QString::fromLatin1(kCaseFile), QString::fromStdString(file));
        environment.insert(QString::fromLatin1(kCaseRoot), QString::fromStdString(root.string()));
        environment.insert(QString::fromLatin1(kCaseReason), QString::fromStdString(c.reason));

        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const std::string rootText = root.string();
        const std::string folderText = folder.string();
        const std::string fileText = file;
        const Fixture fixture = c.fixture;
        child.setChildProcessModifier([&, unprivileged, withoutOverride, mounted, fixture] {
            if (mounted) {
                if (!testsupport::deadmount::enterPrivateNamespace())
                    ::_exit(testsupport::kNoDeadMount);
                if (fixture == Fixture::readOnlyFileSystem) {
                    if (::mount(rootText.c_str(), rootText.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0
                        || ::mount(nullptr, rootText.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                        ::_exit(testsupport::kNoDeadMount);
                } else if (!mountFullFileSystem(folderText.c_str(), fileText.c_str())) {
                    ::_exit(testsupport::kNoDeadMount);
                }
            }
            if (withoutOverride && ::geteuid() == 0 && !dropPermissionOverride())
                ::_exit(1);
            if (unprivileged && ::geteuid() == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    ::_exit(1);
            }
        });
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=UserDefaultsWriteFailure.RunsOneCase")});
        ASSERT_TRUE(child.waitForStarted(30000));
        const bool ended = child.waitForFinished(60000);
        if (!ended) {
            child.kill();
            child.waitForFinished(30000);
        }
        const std::string said = child.readAll().toStdString();
        ASSERT_TRUE(ended) << said;
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == testsupport::kNoDeadMount) {
            skipped.push_back(std::string(c.name) + ": no mount namespace of its own can be made here");
        } else {
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << said;
            EXPECT_EQ(child.exitCode(), 0) << said;
            EXPECT_NE(said.find(kCaseChecked), std::string::npos) << said;
        }
        // Nothing reached the fixture as the parent sees it either.
        EXPECT_EQ(contentsOf(root), before);
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(folder))
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    }
    if (!skipped.empty())
        GTEST_SKIP() << ::testing::PrintToString(skipped);
}

// Another player that replaces the settings file by rename (as an atomic
// save does), again and again, while objects over the file are made: each
// reads and writes the file by the path it was given, and nothing else
// appears beside it (no file named after the replaced one). The other player
// is a real second process.
TEST_F(UserDefaultsTest, AFileReplacedByRenameMeanwhileIsUsedByItsPath)
{
    namespace fs = std::filesystem;
    const fs::path folder = path("replaced");
    fs::create_directories(folder);
    const std::string file = (folder / "Lumivex.ini").string();
    const std::string saving = (folder / "Lumivex.ini.saving").string();
    std::ofstream(file) << "[General]\nshowAudioMeter=false\n";
    const pid_t renamer = ::fork();
    ASSERT_GE(renamer, 0);
    if (renamer == 0) {
        // System calls only, until killed.
        const char text[] = "[General]\nshowAudioMeter=false\n";
        for (;;) {
            const int fd = ::open(saving.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t put = ::write(fd, text, sizeof text - 1);
                ::close(fd);
            }
            ::rename(saving.c_str(), file.c_str());
        }
    }
    const auto strays = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "Lumivex.ini" && name != "Lumivex.ini.saving")
                found.push_back(name);
        }
        return found;
    };
    std::vector<std::string> found;
    for (int run = 0; run < 150 && found.empty(); ++run) {
        UserDefaults d(file);
        EXPECT_EQ(d.boolValue("showAudioMeter"), false);
        d.setInteger("run", run);
        d.synchronize();
        found = strays();
    }
    ::kill(renamer, SIGKILL);
    ::waitpid(renamer, nullptr, 0);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    // With the other player gone, a change reaches the file at the path.
    {
        UserDefaults d(file);
        d.setBool("showAudioWaveform", false);
    }
    EXPECT_NE(textOf(file).find("showAudioWaveform=false"), std::string::npos) << textOf(file);
    EXPECT_EQ(strays(), std::vector<std::string> {});
}

namespace {

constexpr const char* kUnopenableLockFile = "LUMIVEX_UNOPENABLE_LOCK_FILE";
constexpr const char* kUnopenableLockChecked = "unopenable-lock case checked";

} // namespace

// One case of the test below, run in a process of its own where the
// permissions of the lock hold for its own user: a change and a list's
// change are written at once, with no warning.
TEST(UserDefaultsUnopenableLock, RunsOneCase)
{
    const char* file = std::getenv(kUnopenableLockFile);
    if (file == nullptr)
        GTEST_SKIP() << "a case of UserDefaultsTest.ALockFileOfThisUserThatCannotBeOpenedIsTakenOver, run only by it";
    platform::LogCapture capture;
    {
        UserDefaults d(file);
        d.setBool("showAudioMeter", false);
        d.synchronize();
        EXPECT_EQ(d.updateDataArray("recentMediaFiles",
                                    [](std::optional<std::vector<Data>> stored) {
                                        return withInFront(std::move(stored), kTakersEntry);
                                    }),
                  UserDefaults::Update::written);
    }
    for (const auto& record : capture.records())
        EXPECT_NE(record.level, platform::LogLevel::Warning) << record.message;
    if (!::testing::Test::HasFailure())
        std::printf("%s\n", kUnopenableLockChecked);
}

// A lock file beside the settings that belongs to this user but that this
// user may not open (mode 000): nobody of this user can hold it, so it is
// left over like any stale lock, and is taken over. Both locks a write takes
// are tried. Root passes every permission, so a root test runs the case
// without the capabilities that allow it.
TEST_F(UserDefaultsTest, ALockFileOfThisUserThatCannotBeOpenedIsTakenOver)
{
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* lockSuffix;
    } cases[] = {
        {"the turn on the file", ".update.lock"},
        {"the settings' own lock", ".lock"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = path("unopenable") + std::to_string(++n);
        fs::create_directories(folder);
        const std::string file = (folder / "Lumivex.ini").string();
        std::ofstream(file) << "[General]\nwaveformHeightRatio=0.25\n";
        const std::string lock = file + c.lockSuffix;
        std::ofstream(lock) << "123\nlumivex\nhost\n";
        fs::permissions(lock, fs::perms::none);

        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kUnopenableLockFile), QString::fromStdString(file));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setChildProcessModifier([] {
            if (::geteuid() == 0 && !dropPermissionOverride())
                ::_exit(1);
        });
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=UserDefaultsUnopenableLock.RunsOneCase")});
        ASSERT_TRUE(child.waitForStarted(30000));
        const bool ended = child.waitForFinished(60000);
        if (!ended) {
            child.kill();
            child.waitForFinished(30000);
        }
        const std::string said = child.readAll().toStdString();
        ASSERT_TRUE(ended) << said;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << said;
        EXPECT_EQ(child.exitCode(), 0) << said;
        EXPECT_NE(said.find(kUnopenableLockChecked), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock))) << "the lock nobody can hold is still there";
        EXPECT_EQ(storedList(file, (folder / "copy.ini").string()), std::vector<Data> {kTakersEntry});
        const UserDefaults stored((folder / "copy.ini").string());
        EXPECT_EQ(stored.boolValue("showAudioMeter"), false);
        EXPECT_EQ(stored.doubleValue("waveformHeightRatio"), 0.25);
    }
}

// A lock that a live process keeps to the end of the object (here a
// stopped one, on either lock a write takes): the changes that waited for
// it are lost, and one more warning names them; the file is left as it was.
TEST_F(UserDefaultsTest, ChangesALockKeepsOutToTheEndAreNamedAsNotKept)
{
    int n = 0;
    for (const auto& c : kStoppedLocks) {
        SCOPED_TRACE(c.name);
        namespace fs = std::filesystem;
        const fs::path folder = path("kept out") + std::to_string(++n);
        const std::string file = (folder / "Lumivex.ini").string();
        const auto held = holdStopped(c, file);
        testsupport::LockHolder& holder = *held;
        ASSERT_TRUE(holder.holding()) << holder.said.toStdString();
        ASSERT_TRUE(holder.stop());
        const std::string before = textOf(file);

        platform::LogCapture capture;
        const auto warnings = [&] {
            std::vector<std::string> found;
            for (const auto& record : capture.records()) {
                if (record.level == platform::LogLevel::Warning)
                    found.push_back(record.message);
            }
            return found;
        };
        {
            UserDefaults d(file);
            d.setBool("showAudioMeter", false);
            d.setDouble("waveformHeightRatio", 0.5);
            ASSERT_TRUE(testsupport::eventually([&] { return !warnings().empty(); }));
        }
        const auto told = warnings();
        ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
        EXPECT_NE(told[0].find("The settings file " + file + " is locked by "), std::string::npos) << told[0];
        EXPECT_NE(told[1].find("The settings file " + file + " stayed locked by "), std::string::npos) << told[1];
        EXPECT_NE(told[1].find(": the changes to showAudioMeter, waveformHeightRatio are not kept"), std::string::npos)
            << told[1];
        EXPECT_EQ(textOf(file), before);
        holder.kill();
    }
}

namespace {

// Another player of this user, a process of its own, that puts its entry in
// front of the list of the settings file at `file`: what it said ("stored",
// or "locked" when a lock kept it out), or all it printed. Root passes every
// permission, so a root test runs it without the capabilities that allow it.
std::string storeAsAnotherPlayer(const std::string& file)
{
    QProcess player;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kHolderKind), QStringLiteral("store"));
    environment.insert(QString::fromLatin1(testsupport::kLockHolderPath), QString::fromStdString(file));
    player.setProcessEnvironment(environment);
    player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player.setChildProcessModifier([] {
        if (::geteuid() == 0 && !dropPermissionOverride())
            ::_exit(1);
    });
    player.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=UserDefaultsLockHolder.HoldsWhatItIsAsked")});
    if (!player.waitForFinished(60000)) {
        player.kill();
        player.waitForFinished(30000);
        return "(did not end)";
    }
    const std::string said = player.readAllStandardOutput().toStdString();
    for (const char* answer : {"stored", "locked"}) {
        if (said.find(std::string("\n") + answer + "\n") != std::string::npos)
            return answer;
    }
    return said;
}

} // namespace

// A lock beside the settings file that a live player holds, made under a
// strict umask (0222 makes it 0400, 0777 makes it 000), so that another
// player of the same user may not open it for writing, or at all: it is no
// lock left behind, and the other player's change waits for it. Once the
// holder has died, the lock it left is taken over. Both locks a write takes
// are tried, the players' own as this player makes it (the owner's to read
// and write whatever the umask) and as older players made it (with the
// umask's mode).
TEST_F(UserDefaultsTest, ALockALiveHolderMadeUnderAStrictUmaskIsNotTaken)
{
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* kind;
        const char* lockSuffix;
        mode_t umask;
        mode_t mode;  // the lock file's, as made
    } cases[] = {
        {"the turn, taken under umask 0222", "lock", ".update.lock", 0222, 0600},
        {"the turn, as an older player took it under umask 0222", "flock", ".update.lock", 0222, 0400},
        {"the turn, as an older player took it under umask 0777", "flock", ".update.lock", 0777, 0},
        {"the settings' own lock, under umask 0777", "qt", ".lock", 0777, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = path("umask") + std::to_string(++n);
        fs::create_directories(folder);
        const std::string file = (folder / "Lumivex.ini").string();
        std::ofstream(file) << "[General]\nwaveformHeightRatio=0.25\n";
        const std::string lock = file + c.lockSuffix;

        QProcessEnvironment holding;
        holding.insert(QString::fromLatin1(kHolderKind), QString::fromLatin1(c.kind));
        holding.insert(QString::fromLatin1(kHolderUmask), QString::number(c.umask, 8));
        testsupport::LockHolder holder(QStringLiteral("UserDefaultsLockHolder.HoldsWhatItIsAsked"),
                                       QString::fromStdString(lock), holding);
        ASSERT_TRUE(holder.holding()) << holder.said.toStdString();
        struct stat made {};
        ASSERT_EQ(::lstat(lock.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, c.mode);

        // While the holder lives, the other player's change waits for it.
        EXPECT_EQ(storeAsAnotherPlayer(file), "locked") << "a live holder's lock was taken";
        struct stat still {};
        EXPECT_EQ(::lstat(lock.c_str(), &still), 0);
        EXPECT_EQ(still.st_ino, made.st_ino) << "a live holder's lock was taken away";
        EXPECT_EQ(textOf(file), "[General]\nwaveformHeightRatio=0.25\n");

        // Once it has died (and with it its flock), what it left is taken
        // over.
        holder.kill();
        EXPECT_EQ(storeAsAnotherPlayer(file), "stored");
        EXPECT_FALSE(fs::exists(fs::symlink_status(lock))) << "the lock left behind is still there";
        EXPECT_EQ(storedList(file, (folder / "copy.ini").string()), std::vector<Data> {kTakersEntry});
    }
}

// The settings file replaced during the run, after the object read it: by a
// link to a device, a FIFO, a link to a FIFO, a folder. Each write looks at
// the path again, as the start does: what sits there now is set aside with
// the start's one warning, nothing is written into it or through it (a
// device node stays a device), no write waits on it, and no lock is left
// beside it; the run's values live on in memory. A link to a regular file
// made meanwhile is written through, and stays a link.
TEST_F(UserDefaultsTest, WhatReplacesTheFileDuringTheRunIsSetAsideByTheNextWrite)
{
    namespace fs = std::filesystem;
    enum class Replaced { linkToDevice, fifo, linkToFifo, folder, linkToFile };
    const struct {
        const char* name;
        Replaced replaced;
    } cases[] = {
        {"a link to a device", Replaced::linkToDevice},
        {"a FIFO", Replaced::fifo},
        {"a link to a FIFO", Replaced::linkToFifo},
        {"a folder", Replaced::folder},
        {"a link to a regular file", Replaced::linkToFile},
    };
    const Data bookmark = Data::fromString("bookmark-of-a-recent-file");
    std::vector<std::string> skipped;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = path("replaced-by") + std::to_string(++n);
        fs::create_directories(folder);
        const std::string file = (folder / "Lumivex.ini").string();
        std::ofstream(file) << "[General]\nwaveformHeightRatio=0.25\n";
        const fs::path target = folder / "target";
        const bool fifoBehind = c.replaced == Replaced::fifo || c.replaced == Replaced::linkToFifo;

        platform::LogCapture capture;
        std::optional<UserDefaults> d(std::in_place, file);
        EXPECT_EQ(d->doubleValue("waveformHeightRatio"), 0.25);
        fs::remove(file);
        switch (c.replaced) {
        case Replaced::linkToDevice:
            // A twin of /dev/null, so that nothing of the system is at stake.
            if (::mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                skipped.push_back(std::string(c.name) + ": no device node can be made here (" + std::strerror(errno) + ")");
                continue;
            }
            fs::create_symlink("target", file);
            break;
        case Replaced::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
        case Replaced::linkToFifo:
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            fs::create_symlink("target", file);
            break;
        case Replaced::folder: fs::create_directory(file); break;
        case Replaced::linkToFile:
            std::ofstream(target) << "[General]\nshowAudioMeter=false\n";
            fs::create_symlink("target", file);
            break;
        }

        // A change, and a list's change, each written at once. Should a
        // write wait on a FIFO, it is let go after a generous bound (with a
        // reader and a writer, again and again, whatever it waits for), so
        // that the test fails instead of hanging.
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::thread writes([&] {
            d->setBool("showAudioMeter", true);
            d->synchronize();
            d->updateDataArray("recentMediaFiles", [&](std::optional<std::vector<Data>>) { return std::vector<Data> {bookmark}; });
            d->synchronize();
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_all();
        });
        bool released = false;
        {
            std::unique_lock lock(mutex);
            if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
                released = true;
                while (fifoBehind && !cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; })) {
                    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    for (char drained[4096]; reader >= 0 && ::read(reader, drained, sizeof drained) > 0;) {
                    }
                    if (reader >= 0)
                        ::close(reader);
                    if (const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
                        ::close(writer);
                }
            }
        }
        writes.join();
        EXPECT_FALSE(released) << "a write waited on what replaced the file";
        // What the run changed it reads back.
        EXPECT_EQ(d->boolValue("showAudioMeter"), true);
        EXPECT_EQ(d->dataArrayValue("recentMediaFiles"), std::vector<Data> {bookmark});
        d.reset();

        std::vector<std::string> warnings;
        for (const auto& record : capture.records()) {
            if (record.level == platform::LogLevel::Warning)
                warnings.push_back(record.message);
        }
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(folder))
            beside.insert(entry.path().filename().string());
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        if (c.replaced == Replaced::linkToFile) {
            // Written through the link, which stays as it was.
            EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
            const UserDefaults inTarget(target.string());
            EXPECT_EQ(inTarget.boolValue("showAudioMeter"), true);
            EXPECT_EQ(inTarget.dataArrayValue("recentMediaFiles"), std::vector<Data> {bookmark});
        } else {
            EXPECT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
            if (!warnings.empty()) {
                EXPECT_NE(warnings[0].find("The settings file " + file + " is not a regular file: it is set aside"),
                          std::string::npos)
                    << warnings[0];
            }
            // Left where it was, as it was.
            struct stat behind {};
            EXPECT_EQ(::stat(file.c_str(), &behind), 0);
            switch (c.replaced) {
            case Replaced::linkToDevice:
                EXPECT_TRUE(S_ISLNK(info.st_mode));
                EXPECT_TRUE(S_ISCHR(behind.st_mode)) << "the device became a file";
                break;
            case Replaced::fifo: EXPECT_TRUE(S_ISFIFO(info.st_mode)); break;
            case Replaced::linkToFifo:
                EXPECT_TRUE(S_ISLNK(info.st_mode));
                EXPECT_TRUE(S_ISFIFO(behind.st_mode));
                break;
            case Replaced::folder:
                EXPECT_TRUE(S_ISDIR(info.st_mode));
                EXPECT_TRUE(fs::is_empty(file));
                break;
            case Replaced::linkToFile: break;
            }
        }
        // No lock left beside it, and nothing else made.
        std::set<std::string> expected {"Lumivex.ini"};
        if (fs::exists(fs::symlink_status(target)))
            expected.insert("target");
        EXPECT_EQ(beside, expected);
    }
    if (!skipped.empty())
        GTEST_SKIP() << ::testing::PrintToString(skipped);
}
