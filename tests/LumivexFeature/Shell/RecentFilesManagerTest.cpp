#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "LumivexFeature/Views/RecentFilesManager.h"
#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Logger.h"
#include "tests/support/LockHolder.h"
#include "tests/support/ThreadNames.h"

using LumivexFeature::RecentFilesManager;
using platform::Url;

namespace {

class RecentFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string iniPath() const { return dir_.filePath(QStringLiteral("defaults.ini")).toStdString(); }

    Url makeFile(int n)
    {
        const QString path = dir_.filePath(QStringLiteral("clip %1.mp4").arg(n));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return Url::fromFilePath(path.toStdString());
    }

    static QByteArray bytes(const platform::Data& d)
    {
        return QByteArray(reinterpret_cast<const char*>(d.data()), qsizetype(d.size()));
    }

    static std::vector<std::string> names(const RecentFilesManager& m)
    {
        std::vector<std::string> out;
        for (const auto& url : m.recentFiles())
            out.push_back(url.lastPathComponent());
        return out;
    }

    QTemporaryDir dir_;
};

TEST_F(RecentFilesTest, AddingKeepsNewestFirstWithoutDuplicatesAndAtMostTen)
{
    platform::UserDefaults defaults(iniPath());
    RecentFilesManager m(defaults);
    std::vector<Url> files;
    for (int i = 0; i < 11; ++i)
        files.push_back(makeFile(i));
    for (int i = 0; i < 3; ++i)
        m.addRecentFile(files[i]);
    m.addRecentFile(files[0]);  // already listed: moves to the front
    EXPECT_EQ(names(m), (std::vector<std::string> {"clip 0.mp4", "clip 2.mp4", "clip 1.mp4"}));

    for (int i = 3; i < 11; ++i)
        m.addRecentFile(files[i]);
    ASSERT_EQ(m.recentFiles().size(), 10u);
    EXPECT_EQ(m.recentFiles().front(), files[10]);
    // 11 distinct files were added; the oldest (clip 1) fell off.
    EXPECT_EQ(m.recentFiles().back(), files[2]);

    // A new launch reads the same list back.
    m.waitForPendingWrites();
    RecentFilesManager again(defaults);
    EXPECT_EQ(again.recentFiles(), m.recentFiles());
}

TEST_F(RecentFilesTest, AnUnreadableElementCostsOnlyThatElement)
{
    const Url a = makeFile(1), b = makeFile(2);
    {
        QSettings settings(QString::fromStdString(iniPath()), QSettings::IniFormat);
        QVariantList list {QVariant(bytes(platform::Bookmark::create(a))), QVariant(QStringLiteral("not bookmark data")),
                           QVariant(QByteArray("garbage bytes")), QVariant(bytes(platform::Bookmark::create(b)))};
        settings.setValue(QString::fromLatin1(RecentFilesManager::userDefaultsKey),
                          QVariantMap {{QStringLiteral("dataArray"), list}});
    }
    platform::UserDefaults defaults(iniPath());
    RecentFilesManager m(defaults);
    EXPECT_EQ(m.recentFiles(), (std::vector<Url> {a, b}));
}

TEST_F(RecentFilesTest, TwelveStoredEntriesLoadAndTheNextAddCutsToTen)
{
    platform::UserDefaults defaults(iniPath());
    std::vector<platform::Data> stored;
    for (int i = 0; i < 12; ++i)
        stored.push_back(platform::Bookmark::create(makeFile(i)));
    defaults.setDataArray(RecentFilesManager::userDefaultsKey, stored);

    RecentFilesManager m(defaults);
    EXPECT_EQ(m.recentFiles().size(), 12u);
    m.addRecentFile(makeFile(99));
    EXPECT_EQ(m.recentFiles().size(), 10u);
    EXPECT_EQ(m.recentFiles().front().lastPathComponent(), "clip 99.mp4");
}

TEST_F(RecentFilesTest, ClearStoresAnEmptyListAndAVanishedFileIsDropped)
{
    platform::UserDefaults defaults(iniPath());
    const Url keep = makeFile(1), gone = makeFile(2);
    {
        RecentFilesManager m(defaults);
        m.addRecentFile(keep);
        m.addRecentFile(gone);
    }
    ASSERT_TRUE(QFile::remove(QString::fromStdString(gone.path())));
    // The stored list is taken as it reads, looking at no file on this
    // thread (a file may sit on a share that never answers); the vanished
    // file is dropped once its check answers, on this thread.
    platform::ManualExecutor answers;
    RecentFilesManager m(defaults, {}, nullptr, &answers);
    EXPECT_EQ(m.recentFiles(), (std::vector<Url> {gone, keep}));
    ASSERT_TRUE(testsupport::eventually([&] { return answers.pendingCount() == 1; }));
    answers.runAll();
    EXPECT_EQ(m.recentFiles(), (std::vector<Url> {keep}));
    // Loading never rewrites the stored list.
    EXPECT_EQ(defaults.dataArrayValue(RecentFilesManager::userDefaultsKey)->size(), 2u);

    int changes = 0;
    QObject::connect(&m, &RecentFilesManager::recentFilesChanged, [&] { ++changes; });
    m.clearRecentFiles();
    EXPECT_EQ(changes, 1);
    m.clearRecentFiles();  // observers hear of a clear even when already empty
    EXPECT_EQ(changes, 2);
    m.waitForPendingWrites();
    auto stored = defaults.dataArrayValue(RecentFilesManager::userDefaultsKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->empty());
    EXPECT_TRUE(RecentFilesManager(defaults).recentFiles().empty());
}

// The checks of the loaded entries outlive a manager that goes at once:
// each lets go of what it was given on its own thread, and the answer of a
// check whose file is gone, run after the manager went, does nothing.
TEST_F(RecentFilesTest, ChecksThatOutliveTheirManagerLeaveItAlone)
{
    platform::UserDefaults defaults(iniPath());
    std::vector<Url> files;
    {
        RecentFilesManager m(defaults);
        for (int n = 1; n <= 10; ++n) {
            files.push_back(makeFile(n));
            m.addRecentFile(files.back());
        }
    }
    // The store given to a manager goes last as the manager goes: this one
    // waits there until the checks have ended, so that they end as the
    // manager is going.
    struct WaitForTheChecks {
        ~WaitForTheChecks()
        {
            EXPECT_TRUE(testsupport::eventually([] { return testsupport::threadsNamed("recentcheck") == 0; }));
        }
    };
    for (int i = 0; i < 20; ++i)
        RecentFilesManager(defaults, [wait = std::make_shared<WaitForTheChecks>()](const std::vector<Url>&) {});

    // Half the files are gone: their checks answer, once their manager has gone.
    for (int n = 0; n < 10; n += 2)
        ASSERT_TRUE(QFile::remove(QString::fromStdString(files[static_cast<std::size_t>(n)].path())));
    platform::ManualExecutor answers;
    {
        RecentFilesManager m(defaults, {}, nullptr, &answers);
        ASSERT_TRUE(testsupport::eventually([&] { return answers.pendingCount() == 5; }));
    }
    answers.runAll();
    EXPECT_EQ(defaults.dataArrayValue(RecentFilesManager::userDefaultsKey)->size(), 10u);
}

// A check that answers after the user opened the file again, or cleared the
// list, changes nothing.
TEST_F(RecentFilesTest, ALateCheckLeavesAFileOpenedSinceAndAClearedList)
{
    platform::UserDefaults defaults(iniPath());
    const Url a = makeFile(1), b = makeFile(2);
    defaults.setDataArray(RecentFilesManager::userDefaultsKey,
                          {platform::Bookmark::create(b), platform::Bookmark::create(a)});
    ASSERT_TRUE(QFile::remove(QString::fromStdString(a.path())));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(b.path())));

    platform::ManualExecutor answers;
    {
        RecentFilesManager m(defaults, [](const std::vector<Url>&) {}, nullptr, &answers);
        ASSERT_EQ(m.recentFiles(), (std::vector<Url> {b, a}));
        m.addRecentFile(a);
        ASSERT_TRUE(testsupport::eventually([&] { return answers.pendingCount() == 2; }));
        answers.runAll();
        EXPECT_EQ(m.recentFiles(), (std::vector<Url> {a}));
    }
    {
        RecentFilesManager m(defaults, [](const std::vector<Url>&) {}, nullptr, &answers);
        ASSERT_EQ(m.recentFiles(), (std::vector<Url> {b, a}));
        m.clearRecentFiles();
        ASSERT_TRUE(testsupport::eventually([&] { return answers.pendingCount() == 2; }));
        answers.runAll();
        EXPECT_TRUE(m.recentFiles().empty());
    }
}

TEST_F(RecentFilesTest, ObserversHearOnlyRealChanges)
{
    platform::UserDefaults defaults(iniPath());
    RecentFilesManager m(defaults);
    const Url a = makeFile(1);
    int changes = 0;
    QObject::connect(&m, &RecentFilesManager::recentFilesChanged, [&] { ++changes; });
    m.addRecentFile(a);  // removal changes nothing, insertion does
    EXPECT_EQ(changes, 1);
    m.setRecentFiles({a});
    EXPECT_EQ(changes, 1);
    m.addRecentFile(a);  // removal, then insertion
    EXPECT_EQ(changes, 3);
}

// A store that records each list it is given and the thread it ran on, and
// that holds any call made off the test's thread until opened.
class RecordingStore {
public:
    RecentFilesManager::Store store()
    {
        return [this](const std::vector<Url>& files) {
            std::unique_lock lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
            ++entered_;
            changed_.notify_all();
            if (std::this_thread::get_id() != testThread_)
                changed_.wait(lock, [this] { return open_; });
            lists_.push_back(files);
        };
    }
    void waitUntilEntered(int calls)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= calls; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::vector<Url>> lists()
    {
        std::lock_guard lock(mutex_);
        return lists_;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    const std::thread::id testThread_ = std::this_thread::get_id();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    std::vector<std::vector<Url>> lists_;
    std::vector<std::thread::id> threads_;
};

TEST_F(RecentFilesTest, AHeldStoreNeitherHoldsTheCallerNorWritesAnOlderListLast)
{
    platform::UserDefaults defaults(iniPath());
    RecordingStore store;
    RecentFilesManager m(defaults, store.store());
    std::vector<std::vector<Url>> made;
    m.addRecentFile(makeFile(1));
    made.push_back(m.recentFiles());
    store.waitUntilEntered(1);
    // The first list is still being stored: the caller goes on regardless.
    for (int i = 2; i <= 4; ++i) {
        m.addRecentFile(makeFile(i));
        made.push_back(m.recentFiles());
    }
    m.clearRecentFiles();
    m.addRecentFile(makeFile(5));
    made.push_back(m.recentFiles());
    EXPECT_EQ(store.lists().size(), 0u);
    store.open();
    m.waitForPendingWrites();

    for (const auto& thread : store.threads())
        EXPECT_NE(thread, store.testThread_);
    const auto lists = store.lists();
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back(), m.recentFiles());
    // Each stored list is a later one than the list stored before it.
    std::ptrdiff_t previous = -1;
    for (const auto& list : lists) {
        const auto at = std::find(made.begin(), made.end(), list) - made.begin();
        ASSERT_LT(at, std::ptrdiff_t(made.size()));
        EXPECT_GT(at, previous);
        previous = at;
    }
}

// Counts the settings flushes the calling thread is asked to make (a
// settings object flushes its file on a later turn of its own thread).
class SettingsFlushCounter : public QObject {
public:
    SettingsFlushCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~SettingsFlushCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && receiver->inherits("QSettings"))
            ++flushes;
        return false;
    }
    int flushes = 0;
};

TEST_F(RecentFilesTest, StoringTheListLeavesNoFileWriteToTheCallingThread)
{
    platform::UserDefaults defaults(iniPath());
    RecentFilesManager m(defaults);
    SettingsFlushCounter counter;
    m.addRecentFile(makeFile(1));
    m.clearRecentFiles();
    m.addRecentFile(makeFile(2));
    m.waitForPendingWrites();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(counter.flushes, 0);
    // The main thread's defaults read what the writer stored.
    EXPECT_EQ(defaults.dataArrayValue(RecentFilesManager::userDefaultsKey)->size(), 1u);
}

TEST_F(RecentFilesTest, ListsNotYetStoredAreStoredBeforeTheManagerGoes)
{
    platform::UserDefaults defaults(iniPath());
    RecordingStore store;
    const Url a = makeFile(1), b = makeFile(2);
    {
        RecentFilesManager m(defaults, store.store());
        m.addRecentFile(a);
        store.waitUntilEntered(1);
        m.addRecentFile(b);
        store.open();
    }
    ASSERT_FALSE(store.lists().empty());
    EXPECT_EQ(store.lists().back(), (std::vector<Url> {b, a}));

    // The same through the defaults file: a new launch finds the last list.
    {
        RecentFilesManager m(defaults);
        m.addRecentFile(a);
        m.addRecentFile(b);
    }
    EXPECT_EQ(RecentFilesManager(defaults).recentFiles(), (std::vector<Url> {b, a}));
}

} // namespace

// At quit the list is stored and the writer thread ends, joined: none of it
// outlives the application. A later change starts the writer again.
TEST_F(RecentFilesTest, FinishingTheWritesStoresTheListAndEndsTheWriter)
{
    using testsupport::threadsNamed;
    platform::UserDefaults defaults(iniPath());
    RecentFilesManager m(defaults);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        m.addRecentFile(makeFile(round));
        // The writer names itself once it runs.
        EXPECT_TRUE(testsupport::eventually([] { return threadsNamed("recentfiles") == 1; }));
        m.finishWrites();
        EXPECT_EQ(threadsNamed("recentfiles"), 0);
        EXPECT_EQ(RecentFilesManager(defaults).recentFiles(), m.recentFiles());
    }
}

// Only files are recorded: a FIFO, a folder or a device that was chosen,
// dropped or named (its load refuses it) leaves the list shown as soon as it
// is found to be one, and is in no list stored; the files beside it stay.
TEST_F(RecentFilesTest, AFifoAFolderOrADeviceIsNotRecorded)
{
    const QString fifo = dir_.filePath(QStringLiteral("a fifo.mkv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir_.filePath(QStringLiteral("a folder.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"a FIFO", fifo},
        {"a folder", folder},
        {"a device", QStringLiteral("/dev/null")},
    };
    const Url file = makeFile(1);
    const std::vector<std::string> onlyTheFile {file.lastPathComponent()};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults defaults(dir_.filePath(QStringLiteral("refused %1.ini").arg(++n)).toStdString());
        const Url refused = Url::fromFilePath(c.path.toStdString());
        {
            platform::ManualExecutor answers;
            RecentFilesManager m(defaults, {}, nullptr, &answers);
            m.addRecentFile(file);
            m.addRecentFile(refused);
            EXPECT_TRUE(testsupport::eventually([&] {
                answers.runAll();
                return names(m) == onlyTheFile;
            })) << ::testing::PrintToString(names(m));
            m.waitForPendingWrites();
            answers.runAll();
            EXPECT_EQ(names(m), onlyTheFile);
        }
        EXPECT_EQ(names(RecentFilesManager(defaults)), onlyTheFile);
    }
}

// A settings file that takes nothing (something else sits at its path, or
// its folder cannot be made): the list of the run stays whole in memory,
// each add on top of the ones before, although none reaches the file.
TEST_F(RecentFilesTest, ASettingsFileThatTakesNothingLeavesTheRunItsWholeList)
{
    const QString blocker = dir_.filePath(QStringLiteral("blocker"));
    QFile(blocker).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("a folder.ini"))));
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"a folder at the file's path", dir_.filePath(QStringLiteral("a folder.ini"))},
        {"a file where its folder should be", blocker + QStringLiteral("/defaults.ini")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults defaults(c.path.toStdString());
        platform::ManualExecutor answers;
        RecentFilesManager m(defaults, {}, nullptr, &answers);
        std::vector<std::string> added;
        for (int i = 1; i <= 3; ++i) {
            const Url file = makeFile(i);
            added.insert(added.begin(), file.lastPathComponent());
            m.addRecentFile(file);
            // Each list stored, and told back, before the next add.
            m.waitForPendingWrites();
            answers.runAll();
            EXPECT_EQ(names(m), added);
        }
    }
}

// One of the players of the test below, started by it as a process of its
// own: over the settings file it is given, its list loads, says so, waits
// for the word, then adds the files it is given, one after the other, and
// stores them before it ends.
TEST(RecentFilesPlayer, AddsTheFilesItIsGiven)
{
    const QByteArray settings = qgetenv("LUMIVEX_RECENT_PLAYER_SETTINGS");
    if (settings.isEmpty())
        GTEST_SKIP() << "a player of RecentFilesTest.PlayersThatAddAtOnceKeepEachOthersFiles, started only by it";
    platform::UserDefaults defaults(settings.toStdString());
    RecentFilesManager m(defaults);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string word;
    std::getline(std::cin, word);
    for (const QByteArray& file : qgetenv("LUMIVEX_RECENT_PLAYER_FILES").split('\n'))
        m.addRecentFile(Url::fromFilePath(file.toStdString()));
    m.finishWrites();
}

// Players started side by side on one settings folder, each adding files at
// the same moment: the stored list holds every file either added, each
// player's in the order it added them, newest first; none drops the other's.
TEST_F(RecentFilesTest, PlayersThatAddAtOnceKeepEachOthersFiles)
{
    constexpr int filesEach = 3;
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const QString folder = dir_.filePath(QStringLiteral("round %1").arg(round));
        ASSERT_TRUE(QDir().mkpath(folder));
        // The settings folder does not exist yet, as at a first start.
        const QString ini = folder + QStringLiteral("/config/Lumivex/Lumivex.ini");
        std::vector<std::unique_ptr<QProcess>> players;
        std::vector<std::vector<std::string>> added;
        for (char player : {'a', 'b'}) {
            QStringList files;
            added.emplace_back();
            for (int i = 1; i <= filesEach; ++i) {
                const QString path = folder + QStringLiteral("/%1%2.mp4").arg(QLatin1Char(player)).arg(i);
                QFile f(path);
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("x");
                files << path;
                added.back().push_back(path.toStdString());
            }
            auto process = std::make_unique<QProcess>();
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LUMIVEX_RECENT_PLAYER_SETTINGS"), ini);
            environment.insert(QStringLiteral("LUMIVEX_RECENT_PLAYER_FILES"), files.join(QLatin1Char('\n')));
            process->setProcessEnvironment(environment);
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=RecentFilesPlayer.AddsTheFilesItIsGiven")});
            ASSERT_TRUE(process->waitForStarted(30000));
            players.push_back(std::move(process));
        }
        // Both have loaded the (empty) list before either adds.
        for (auto& player : players) {
            QByteArray said;
            while (!said.contains("ready\n") && player->state() == QProcess::Running) {
                player->waitForReadyRead(100);
                said += player->readAllStandardOutput();
            }
            ASSERT_TRUE(said.contains("ready\n")) << said.toStdString();
        }
        for (auto& player : players) {
            player->write("go\n");
            player->closeWriteChannel();
        }
        for (auto& player : players) {
            ASSERT_TRUE(player->waitForFinished(60000));
            EXPECT_EQ(player->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(player->exitCode(), 0) << player->readAllStandardOutput().toStdString();
        }

        std::vector<std::string> stored;
        platform::UserDefaults settings(ini.toStdString());
        for (const auto& bookmark : settings.dataArrayValue(RecentFilesManager::userDefaultsKey).value_or(
                 std::vector<platform::Data> {}))
            stored.push_back(platform::Bookmark::storedUrl(bookmark).path());
        EXPECT_EQ(stored.size(), std::size_t(2 * filesEach)) << ::testing::PrintToString(stored);
        for (const auto& files : added) {
            // Newest first: each player's files in the reverse of the order added.
            std::ptrdiff_t previous = std::ptrdiff_t(stored.size());
            for (const auto& file : files) {
                const auto at = std::find(stored.begin(), stored.end(), file) - stored.begin();
                ASSERT_LT(at, std::ptrdiff_t(stored.size())) << file << " lost: " << ::testing::PrintToString(stored);
                EXPECT_LT(at, previous) << ::testing::PrintToString(stored);
                previous = at;
            }
        }
    }
}

// A player of the test below, started by it as a process of its own: it
// takes its turn on the settings file it is given to put its file in front
// of the stored list, and holds the turn, having read the list, until told.
TEST(RecentFilesPlayer, HoldsItsTurnWhileItAddsItsFile)
{
    const QByteArray settings = qgetenv(testsupport::kLockHolderPath);
    if (settings.isEmpty())
        GTEST_SKIP() << "a player of RecentFilesTest.AStoreTheLockKeepsOutIsTriedAgainAndNeverWrittenWithoutIt, "
                        "started only by it";
    const platform::Data bookmark =
        platform::Bookmark::create(Url::fromFilePath(qgetenv("LUMIVEX_RECENT_PLAYER_FILES").toStdString()));
    platform::UserDefaults defaults(settings.toStdString());
    defaults.updateDataArray(RecentFilesManager::userDefaultsKey, [&](std::optional<std::vector<platform::Data>> stored) {
        testsupport::sayHoldingAndWait();
        auto list = stored.value_or(std::vector<platform::Data> {});
        list.insert(list.begin(), bookmark);
        return list;
    });
}

// Another player holds its turn on the settings file, stopped (SIGSTOP) in
// the middle of its change: this player's store cannot have the turn, says
// so once, and is never written without it, over the other's change. It is
// tried again later and lands on top of the other's list once that player
// lets go; if the quit comes first, its last try gives up, and the file
// keeps what the other player wrote.
TEST_F(RecentFilesTest, AStoreTheLockKeepsOutIsTriedAgainAndNeverWrittenWithoutIt)
{
    const struct {
        const char* name;
        bool quitWhileHeld;
    } cases[] = {
        {"the other player lets go first", false},
        {"the quit comes while the other player holds the turn", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir_.filePath(QStringLiteral("held %1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString ini = folder + QStringLiteral("/Lumivex.ini");
        const Url theirs = makeFile(100 + n);
        const Url mine = makeFile(200 + n);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("LUMIVEX_RECENT_PLAYER_FILES"), QString::fromStdString(theirs.path()));
        testsupport::LockHolder other(QStringLiteral("RecentFilesPlayer.HoldsItsTurnWhileItAddsItsFile"), ini,
                                      environment);
        ASSERT_TRUE(other.holding()) << other.said.toStdString();
        ASSERT_TRUE(other.stop());

        const auto storedNames = [&] {
            std::vector<std::string> names;
            if (!QFile::exists(ini))
                return names;
            const QString copy = folder + QStringLiteral("/copy.ini");
            QFile::remove(copy);
            QFile::copy(ini, copy);
            platform::UserDefaults stored(copy.toStdString());
            for (const auto& bookmark :
                 stored.dataArrayValue(RecentFilesManager::userDefaultsKey).value_or(std::vector<platform::Data> {}))
                names.push_back(platform::Bookmark::storedUrl(bookmark).lastPathComponent());
            return names;
        };
        platform::LogCapture capture;
        const auto lockedWarnings = [&] {
            int count = 0;
            for (const auto& record : capture.records()) {
                if (record.level == platform::LogLevel::Warning
                    && record.message.find("The settings file " + ini.toStdString() + " is locked by ") != std::string::npos)
                    ++count;
            }
            return count;
        };
        // What the last try, given up, says was not kept.
        const auto notKept = [&] {
            std::vector<std::string> lines;
            for (const auto& record : capture.records()) {
                if (record.level == platform::LogLevel::Warning && record.message.find("stayed locked") != std::string::npos)
                    lines.push_back(record.message);
            }
            return lines;
        };
        {
            platform::UserDefaults defaults(ini.toStdString());
            RecentFilesManager m(defaults);
            m.addRecentFile(mine);
            // Its store has met the lock (or, were it written without it,
            // is in the file).
            ASSERT_TRUE(testsupport::eventually([&] { return lockedWarnings() > 0 || !storedNames().empty(); }));
            EXPECT_TRUE(storedNames().empty()) << "written without the lock: " << ::testing::PrintToString(storedNames());
            if (c.quitWhileHeld) {
                m.finishWrites();
                EXPECT_TRUE(storedNames().empty()) << ::testing::PrintToString(storedNames());
                ASSERT_TRUE(other.letGo()) << other.said.toStdString();
                EXPECT_EQ(storedNames(), std::vector<std::string> {theirs.lastPathComponent()});
            } else {
                ASSERT_TRUE(other.letGo()) << other.said.toStdString();
                m.waitForPendingWrites();
                EXPECT_EQ(storedNames(), (std::vector<std::string> {mine.lastPathComponent(), theirs.lastPathComponent()}));
            }
        }
        EXPECT_EQ(lockedWarnings(), 1);
        const auto lost = notKept();
        if (c.quitWhileHeld) {
            ASSERT_EQ(lost.size(), 1u) << ::testing::PrintToString(lost);
            EXPECT_EQ(lost[0], "The settings file " + ini.toStdString()
                                   + " stayed locked: the changes to the recent files are not kept (added "
                                   + mine.lastPathComponent() + ")");
        } else {
            EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
        }
    }
}
