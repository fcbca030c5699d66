#include "Platform/Foundation/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "Platform/Foundation/ApplicationEnd.h"
#include "Platform/Foundation/FileLock.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/ThreadReaper.h"

namespace platform {

namespace {

QString qkey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// Lists are wrapped in a one-entry map: the INI backend writes an empty list
// as "no value", which would turn a stored empty list into a missing key.
const QString listWrapperKey = QStringLiteral("dataArray");

// The user's home folder: HOME when it is an absolute path, else the one
// the password database gives this user. A HOME that is unset or empty (a
// service, `env -i`) would put the settings under the root, where a user may
// not write, and a relative one under whatever folder the player was started
// from. The root, as before, when neither gives one.
QString homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return QFile::decodeName(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
            return QFile::decodeName(found->pw_dir);
        return QStringLiteral("/");
    }
}

std::string standardPath()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base
    // directory rules say: taken as it is, it would name a folder under
    // whatever folder the player was started from.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QString base =
        configHome.startsWith('/') ? QFile::decodeName(configHome) : homeFolder() + QStringLiteral("/.config");
    // A home at the root gives "/.config", not "//.config".
    return QDir::cleanPath(base + QStringLiteral("/Lumivex/Lumivex.ini")).toStdString();
}

// What is told once a run, by the file it is about.
std::mutex toldMutex;
std::set<std::string> toldSetAside;
std::set<std::string> toldWriteFailure;
std::function<void(const std::string&)> writeFailureListener;

// Whether `file` is not yet in `told`; it is from now on.
bool firstTime(std::set<std::string>& told, const std::string& file)
{
    std::lock_guard lock(toldMutex);
    return told.insert(file).second;
}

// Tells, once a run, that what sits at the settings path `path` is set aside.
void warnSetAside(const std::string& path)
{
    if (firstTime(toldSetAside, path)) {
        Logger("Lumivex", "UserDefaults")
            .warning("The settings file %s is not a regular file: it is set aside, and the defaults are used", path);
    }
}

// The system's reason why `file` cannot be written, found by taking the
// steps of the settings' own write by hand (QSettings only says that it
// failed): the folder made, the file opened for reading and writing, a new
// file beside it with a block of bytes on the disk. 0 when each step passes.
int whyNotWritable(const std::string& file)
{
    namespace fs = std::filesystem;
    std::error_code made;
    fs::create_directories(fs::path(file).parent_path(), made);
    if (made)
        return made.value();
    int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        return errno;
    if (fd >= 0)
        ::close(fd);
    std::string scratch = file + ".XXXXXX";
    fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    const char block[4096] = {};
    if (::write(fd, block, sizeof block) < 0 || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    ::unlink(scratch.c_str());
    return error;
}

std::string writeFailureLine(const std::string& file, int error)
{
    const std::string reason =
        error != 0 ? std::error_code(error, std::generic_category()).message() : std::string("the write did not complete");
    return "The settings file " + file + " could not be written (" + reason
           + "): changes made in this run are not kept";
}

UserDefaults*& standardInstance()
{
    static UserDefaults* instance = nullptr;
    return instance;
}

std::mutex& standardMutex()
{
    static std::mutex m;
    return m;
}

std::optional<QVariant> valid(QVariant v)
{
    if (!v.isValid())
        return std::nullopt;
    return v;
}

bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }

// The file the settings are read from and written to, for the settings path
// `path`; nothing when what sits there must be set aside.
//
// What the path names (through links) is looked at before it is opened, so
// that a device is never opened (an opening can act on it) nor a FIFO waited
// on, and again on a descriptor opened without waiting, for what replaced it
// meanwhile. A regular file is used, also through
// symbolic links (dotfile managers keep settings so). The answer is always a
// name built from the path, never one read back from the descriptor: another
// player that replaces the file by rename (as an atomic save does) while
// this one looks leaves the descriptor on a file that no longer has a name,
// and the settings are read and written by the path, whichever file it names
// by then. Through a link the settings work on the target's own path, found
// by name: their writes (a temporary file renamed over the file) change the
// target and leave the link as it is, and every object over that link shares
// the one file. A FIFO, a device, a directory, a dangling link or a link to
// one of these is set aside. A missing file is made at the first write.
// Looked at when the object is made and again as each write begins.
std::optional<std::string> settingsFileAt(const std::string& path)
{
    struct stat seen {};
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode))
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0)
            return path;  // nothing there yet
        if (error == ENOENT || !S_ISREG(named.st_mode))
            return std::nullopt;  // a dangling link, a link loop, or not a file at all
        return path;  // a regular file this process may not read: the settings report it
    }
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(fd);
    if (!regular)
        return std::nullopt;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISLNK(named.st_mode))
        return path;  // the file itself (or what replaced it meanwhile): its path as given
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    if (error)
        return std::nullopt;  // the link led nowhere by then
    return target.string();
}

using Clock = std::chrono::steady_clock;

// How long a write waits for its turn on the file's locks before it leaves
// the changes for later: a turn lasts a read and a write of a small file.
constexpr std::chrono::milliseconds lockBound {2000};
// Once the quit has begun, the turn is waited for only until this long
// before the quit's end, which the closing of the windows still needs.
constexpr std::chrono::milliseconds quitReserve {1000};
// How soon a write the locks kept out is tried again.
constexpr std::chrono::milliseconds retryAfter {500};

// Until when a write that begins now waits for its turn on the file: the
// bound, or, once the quit has begun (an end watch armed, perhaps during the
// wait), until a while before the quit's end, which the closing of the
// windows still needs.
FileLock::Deadline turnDeadline()
{
    const auto start = Clock::now();
    return [start] {
        // The process ends at once: the locks are tried once, not waited for.
        if (libraryExitBegun())
            return start;
        auto until = start + lockBound;
        if (const auto end = endWatchDeadline())
            until = std::min(until, std::max(start, *end - quitReserve));
        return until;
    };
}

// Files whose writes a lock kept waiting, told once a run each.
std::set<std::string> toldLocked;

// Set once the application object has gone: Qt's own globals, the settings'
// among them, go with it and after it, so no settings work runs from then on
// (the changes made later live in memory only).
std::atomic<bool> applicationGone {false};

// How long a library's exit waits for the last try at what is waiting.
constexpr std::chrono::milliseconds libraryExitWait {500};

// Statics of Qt's that the settings' threads use are made with the first
// read and the first write: the watch for a library's exit is set again
// after each, to run before they go.
void settingsStaticsMade(std::once_flag& once)
{
    std::call_once(once, [] { renewLibraryExitWatch(); });
}
std::once_flag firstRead;
std::once_flag firstWrite;

std::string stayedLockedLine(const QString& file, const std::string& holder, const QStringList& keys)
{
    return "The settings file " + file.toStdString() + " stayed locked by " + holder + ": the changes to "
           + keys.join(QStringLiteral(", ")).toStdString() + " are not kept";
}

std::string lockedLine(const std::string& file, const std::string& holder)
{
    return "The settings file " + file + " is locked by " + holder
           + ": changes wait in memory and are written once it lets go";
}

// A one-time report of a failed write of `file` for the system's `error`
// (0: found by repeating the write's steps).
std::optional<std::string> failureReport(const std::string& file, int error)
{
    if (error == 0)
        error = whyNotWritable(file);
    if (!firstTime(toldWriteFailure, file))
        return std::nullopt;
    return writeFailureLine(file, error);
}

// The settings, for one write on the thread that makes it. Nothing of it is
// left to an event loop: the owner writes when it says (sync), so the
// update QSettings posts to itself with each change is dropped.
class SettingsWrite final : public QSettings {
public:
    explicit SettingsWrite(const QString& path)
        : QSettings(path, QSettings::IniFormat)
    {
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

// What the settings file at `file` holds now, with the status of its read;
// nothing when it cannot be read. A missing file holds nothing.
//
// Read from a private copy of the file's bytes, not through the settings:
// they keep one copy of each file in memory per process and notice another
// process's write only by the file's size and modification time, which two
// writes of the same size within one tick of the file system's clock leave
// alike. The copy has no name (a memory file, or an unnamed file in the
// temporary folder), so that nothing of it, the recent files' paths among
// it, is left behind whatever ends the process; the settings read it
// through /proc.
struct FileRead {
    QVariantMap values;
    QSettings::Status status = QSettings::NoError;
};

std::optional<FileRead> readFile(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    const int in = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        return errno == ENOENT ? std::optional<FileRead>(FileRead {}) : std::nullopt;
    QByteArray bytes;
    bool readWhole = false;
    for (char block[16384];;) {
        const ssize_t got = ::read(in, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            readWhole = got == 0;
            break;
        }
        bytes.append(block, got);
    }
    ::close(in);
    if (!readWhole)
        return std::nullopt;

    int copy = ::memfd_create("lumivex-settings", MFD_CLOEXEC);
    if (copy < 0)
        copy = ::open(QFile::encodeName(QDir::tempPath()).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const QString through = QStringLiteral("/proc/self/fd/%1").arg(copy);
    FileRead read;
    bool copied = copy >= 0;
    for (qsizetype at = 0; copied && at < bytes.size();) {
        const ssize_t put = ::write(copy, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at));
        if (put < 0 && errno == EINTR)
            continue;
        copied = put > 0;
        at += std::max<ssize_t>(put, 0);
    }
    // The settings' cache keeps a file's keys by its path and trusts them
    // while its size and modification time stay the same: every copy gets a
    // time of its own, so that a copy read later through the same path is
    // never answered with an earlier copy's keys.
    static std::atomic<std::int64_t> copies {0};
    const struct timespec times[2] = {{0, UTIME_OMIT}, {++copies, 0}};
    struct stat seen {};
    copied = copied && ::futimens(copy, times) == 0 && ::stat(through.toLocal8Bit().constData(), &seen) == 0
             && seen.st_size == bytes.size();
    if (copied) {
        const QSettings settings(through, QSettings::IniFormat);
        read.status = settings.status();
        for (const QString& key : settings.allKeys())
            read.values.insert(key, settings.value(key));
        settingsStaticsMade(firstRead);
    }
    if (copy >= 0)
        ::close(copy);
    if (!copied) {
        // No memory file or /proc here: read through the settings.
        const QSettings settings(file, QSettings::IniFormat);
        read.status = settings.status();
        for (const QString& key : settings.allKeys())
            read.values.insert(key, settings.value(key));
        settingsStaticsMade(firstRead);
    }
    return read;
}

} // namespace

struct UserDefaults::State : std::enable_shared_from_this<UserDefaults::State> {
    std::mutex mutex;
    std::condition_variable changed;
    // The settings path as given, and where reads and writes go (through a
    // link, its target); empty while what sits there is set aside.
    std::string given;
    QString file;
    // What is stored, as this object knows it: the file as read when the
    // object was made, with the changes of this run.
    QVariantMap values;
    // Changes not yet in the file (an invalid value stands for a removal),
    // and for each the count of changes made when it was last changed.
    QVariantMap pending;
    std::map<QString, std::uint64_t> changedAt;
    std::uint64_t changes = 0;

    // The writer thread, made with the first change and ended by
    // synchronize() and the object's end.
    std::thread writer;
    bool running = false;   // the writer has not left its loop
    bool wanted = false;    // a write is asked for
    bool stopping = false;  // the writer ends once nothing is due
    // The last write found the file locked: it is tried again then.
    std::optional<Clock::time_point> retryAt;
    // Writes asked for, and how many of them a finished write covered.
    std::uint64_t asked = 0;
    std::uint64_t answered = 0;
    // Given up at the quit: nothing more is written in this run.
    bool givenUp = false;
    // Whether the last write found the file locked, and by whom.
    bool lastLocked = false;
    std::string lockHolder;

    // This object's work on the file, one at a time.
    std::mutex fileMutex;

    void requestWriteLocked();
    void writeLoop();
    // Under fileMutex: the turn on the file's locks, then a write of what is
    // waiting; the report due, if any.
    enum class Outcome { written, failed, locked };
    struct Turn {
        Outcome outcome = Outcome::written;
        Report line;
        std::unique_ptr<FileLock> lock;
        // The file the turn is on; empty when what the path names now is
        // set aside (the outcome is then `failed`, with nothing to report).
        std::string file;
    };
    Turn takeTurn(const std::string& file);
    // The turn on what the path names as the write begins, looked at again
    // once the turn is had: it may have been replaced since the start or
    // the last write (by a link to a device, a FIFO, a folder). What is not
    // a regular file is set aside from then on, as at the start.
    Turn takeTurnOnPath();
    std::pair<Outcome, Report> writePending(const std::string& file);
};

UserDefaults::State::Turn UserDefaults::State::takeTurn(const std::string& file)
{
    Turn turn;
    // The folder first, or two processes that start on an empty one would
    // have no place for the lock.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), made);
    if (made) {
        turn.outcome = Outcome::failed;
        turn.line = failureReport(file, made.value());
        return turn;
    }
    const auto deadline = turnDeadline();
    turn.lock = std::make_unique<FileLock>(file + ".update.lock");
    switch (turn.lock->lock(deadline)) {
    case FileLock::Outcome::taken: break;
    case FileLock::Outcome::held:
        turn.outcome = Outcome::locked;
        if (firstTime(toldLocked, file))
            turn.line = lockedLine(file, turn.lock->holder());
        return turn;
    case FileLock::Outcome::failed:
        turn.outcome = Outcome::failed;
        // The write's own reason if it has one, or why no lock can be made.
        if (const int why = whyNotWritable(file); why != 0)
            turn.line = failureReport(file, why);
        else
            turn.line = failureReport(file, turn.lock->error());
        return turn;
    }
    // The settings' own lock, which their write waits on for good: one left
    // behind is taken away, and one a live process keeps leaves the write
    // for later like the lock above.
    if (!waitUntilLockFileIsFree(file + ".lock", deadline)) {
        turn.lock->unlock();
        turn.outcome = Outcome::locked;
        if (firstTime(toldLocked, file))
            turn.line = lockedLine(file, "another process");
    }
    return turn;
}

UserDefaults::State::Turn UserDefaults::State::takeTurnOnPath()
{
    // A link turned to another file while the turn was waited for has the
    // turn taken again on that file, a few times at most.
    for (int look = 0; look < 3; ++look) {
        const auto now = settingsFileAt(given);
        if (!now)
            break;
        Turn turn = takeTurn(*now);
        if (turn.outcome == Outcome::written && settingsFileAt(given) != now)
            continue;
        turn.file = *now;
        std::lock_guard lock(mutex);
        file = QString::fromStdString(*now);
        return turn;
    }
    if (settingsFileAt(given)) {
        // Still turning: tried again later.
        Turn turn;
        turn.outcome = Outcome::locked;
        return turn;
    }
    // Neither read nor written through from now on: this run keeps its
    // settings in memory.
    {
        std::lock_guard lock(mutex);
        file.clear();
        pending.clear();
        changedAt.clear();
    }
    warnSetAside(given);
    Turn turn;
    turn.outcome = Outcome::failed;
    return turn;
}

std::pair<UserDefaults::State::Outcome, UserDefaults::Report> UserDefaults::State::writePending(const std::string& file)
{
    QVariantMap changesNow;
    std::uint64_t upTo = 0;
    {
        std::lock_guard lock(mutex);
        changesNow = pending;
        upTo = changes;
    }
    if (changesNow.isEmpty())
        return {Outcome::written, std::nullopt};
    QSettings::Status status = QSettings::NoError;
    {
        SettingsWrite settings(QString::fromStdString(file));
        for (auto it = changesNow.constBegin(); it != changesNow.constEnd(); ++it) {
            if (it->isValid())
                settings.setValue(it.key(), *it);
            else
                settings.remove(it.key());
        }
        settings.sync();
        status = settings.status();
    }
    settingsStaticsMade(firstWrite);
    int error = 0;
    if (status != QSettings::NoError) {
        // Only that something failed, once and for all (a file that could
        // not be parsed says so too): the system's reason, if any.
        error = whyNotWritable(file);
        if (error == 0 && status != QSettings::AccessError)
            status = QSettings::NoError;
    }
    if (status == QSettings::NoError) {
        std::lock_guard lock(mutex);
        // What changed again during the write waits for the next.
        for (auto it = changesNow.constBegin(); it != changesNow.constEnd(); ++it) {
            const auto at = changedAt.find(it.key());
            if (at != changedAt.end() && at->second <= upTo) {
                changedAt.erase(at);
                pending.remove(it.key());
            }
        }
        return {Outcome::written, std::nullopt};
    }
    return {Outcome::failed, failureReport(file, error)};
}

void UserDefaults::State::requestWriteLocked()
{
    if (file.isEmpty() || givenUp || applicationGone.load(std::memory_order_acquire))
        return;
    wanted = true;
    ++asked;
    if (!running) {
        // One that left its loop has nothing left to do but return.
        if (writer.joinable())
            writer.join();
        try {
            writer = std::thread([self = shared_from_this()] {
                pthread_setname_np(pthread_self(), "settingswriter");
                self->writeLoop();
            });
            running = true;
        } catch (const std::system_error& error) {
            // No thread for the write: the changes stay in memory, and the
            // next change asks again.
            wanted = false;
            answered = asked;
            if (firstTime(toldWriteFailure, file.toStdString()))
                Logger("Lumivex", "UserDefaults").warning(writeFailureLine(file.toStdString(), error.code().value()));
        }
    }
    changed.notify_all();
}

void UserDefaults::State::writeLoop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        const auto due = [this] { return wanted && (!retryAt || Clock::now() >= *retryAt); };
        while (!due() && !stopping) {
            if (wanted && retryAt)
                changed.wait_until(lock, *retryAt);
            else
                changed.wait(lock);
        }
        if (!due() || applicationGone.load(std::memory_order_acquire)) {
            running = false;  // asked to end, with nothing due now, or no more writes
            return;
        }
        wanted = false;
        retryAt.reset();
        const std::uint64_t covers = asked;
        lock.unlock();
        Report line;
        Outcome outcome = Outcome::written;
        {
            std::lock_guard files(fileMutex);
            bool anything = false;
            {
                std::lock_guard look(mutex);
                anything = !pending.isEmpty();
            }
            // A list's change (updateDataArray) may have written it all.
            if (anything) {
                Turn turn = takeTurnOnPath();
                outcome = turn.outcome;
                line = std::move(turn.line);
                if (outcome == Outcome::written)
                    std::tie(outcome, line) = writePending(turn.file);
                std::lock_guard look(mutex);
                lastLocked = outcome == Outcome::locked;
                if (lastLocked)
                    lockHolder = !turn.lock || turn.lock->holder().empty() ? std::string("another process")
                                                                            : turn.lock->holder();
            }
        }
        UserDefaults::report(line);
        lock.lock();
        if (outcome == Outcome::locked && !stopping) {
            wanted = true;
            retryAt = Clock::now() + retryAfter;
        }
        answered = std::max(answered, covers);
        changed.notify_all();
    }
}

QVariant UserDefaults::stored(std::string_view key) const { return state_->values.value(qkey(key)); }

void UserDefaults::store(std::string_view key, const QVariant& value)
{
    State& s = *state_;
    const QString k = qkey(key);
    if (value.isValid())
        s.values.insert(k, value);
    else
        s.values.remove(k);
    if (s.file.isEmpty())
        return;
    s.pending.insert(k, value);
    s.changedAt[k] = ++s.changes;
    s.requestWriteLocked();
}

void UserDefaults::report(const Report& line)
{
    if (!line)
        return;
    Logger("Lumivex", "UserDefaults").warning(*line);
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(toldMutex);
        listener = writeFailureListener;
    }
    if (listener)
        listener(*line);
}

UserDefaults::UserDefaults(const std::string& iniFilePath) { reopen(iniFilePath); }

UserDefaults::~UserDefaults() { finishWrites(true); }

void UserDefaults::finishWrites(bool last)
{
    if (!state_)
        return;
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!s.pending.isEmpty() && !s.givenUp) {
        // Due now, even if the last write found the file locked.
        s.retryAt.reset();
        s.requestWriteLocked();
    }
    const std::uint64_t mine = s.asked;
    const auto answered = [&] { return s.answered >= mine || !s.running; };
    bool over = true;
    if (const auto end = endWatchDeadline())
        over = s.changed.wait_until(lock, *end - quitReserve / 2, answered);
    else
        s.changed.wait(lock, answered);
    s.stopping = true;
    s.changed.notify_all();
    std::thread writer = std::move(s.writer);
    if (!over) {
        // A write the kernel holds (a network home that stopped answering)
        // goes on without this object, and nothing more is asked of it in
        // this run; the end of main waits for it within its own bound.
        s.givenUp = true;
        lock.unlock();
        if (writer.joinable())
            adoptThread(std::move(writer));
        return;
    }
    lock.unlock();
    if (writer.joinable())
        writer.join();
    lock.lock();
    s.stopping = false;
    if (!last || !s.lastLocked || s.pending.isEmpty())
        return;
    // The lock stayed held to the end: what waited for it is lost, and
    // the user is told which changes.
    s.lastLocked = false;
    const std::string line = stayedLockedLine(s.file, s.lockHolder, s.pending.keys());
    lock.unlock();
    report(line);
}

void UserDefaults::libraryExits(int status)
{
    UserDefaults* instance = nullptr;
    {
        std::lock_guard lock(standardMutex());
        instance = standardInstance();
    }
    if (instance == nullptr || !instance->state_) {
        applicationGone.store(true, std::memory_order_release);
        return;
    }
    State& s = *instance->state_;
    std::unique_lock lock(s.mutex);
    // One last try at what waits, which takes the locks only if they are
    // free now, and a short wait for it (and for a write under way).
    if (!s.pending.isEmpty() && !s.givenUp) {
        s.retryAt.reset();
        s.requestWriteLocked();
    }
    const std::uint64_t mine = s.asked;
    s.changed.wait_for(lock, libraryExitWait, [&] { return s.answered >= mine || !s.running; });
    // From here nothing more is written: the process ends.
    applicationGone.store(true, std::memory_order_release);
    s.stopping = true;
    s.changed.notify_all();
    if (s.pending.isEmpty() || s.file.isEmpty())
        return;
    const std::string line =
        s.lastLocked ? stayedLockedLine(s.file, s.lockHolder, s.pending.keys())
                     : "The settings file " + s.file.toStdString() + " is not written as the process ends with status "
                           + std::to_string(status) + ": the changes to "
                           + s.pending.keys().join(QStringLiteral(", ")).toStdString() + " are not kept";
    lock.unlock();
    report(line);
}

void UserDefaults::reopen(const std::string& iniFilePath)
{
    finishWrites(false);
    state_ = std::make_shared<State>();
    state_->given = iniFilePath;
    path_ = iniFilePath;
    const auto file = settingsFileAt(iniFilePath);
    if (!file) {
        // Neither read nor written through, nor moved: what sits there is
        // left as it is, and this run keeps its settings in memory, starting
        // from the defaults.
        warnSetAside(iniFilePath);
        return;
    }
    state_->file = QString::fromStdString(*file);
    // A file this process may not read starts from the defaults; its write
    // reports why.
    if (auto read = readFile(state_->file))
        state_->values = std::move(read->values);
}

UserDefaults& UserDefaults::standard()
{
    std::lock_guard lock(standardMutex());
    UserDefaults*& instance = standardInstance();
    if (instance == nullptr) {
        // Lives for the whole process. What is still pending is written as
        // the application object goes, while Qt is whole, and from then on
        // nothing more; a program without one has it written at exit.
        instance = new UserDefaults(standardPath());
        qAddPostRoutine(&UserDefaults::applicationEnds);
        std::atexit([] { standardInstance()->finishWrites(true); });
        // An exit() that a library calls while the application runs ends the
        // process at once, without the two above.
        atLibraryExit(&UserDefaults::libraryExits);
    }
    return *instance;
}

void UserDefaults::applicationEnds()
{
    UserDefaults* instance = nullptr;
    {
        std::lock_guard lock(standardMutex());
        instance = standardInstance();
    }
    if (instance != nullptr)
        instance->finishWrites(true);
    applicationGone.store(true, std::memory_order_release);
    // A change made meanwhile on another thread may have asked for one more
    // write: it ends here too, before Qt goes.
    if (instance != nullptr)
        instance->finishWrites(false);
}

std::string UserDefaults::standardFilePath() { return standardPath(); }

void UserDefaults::setStandardStorageForTesting(const std::string& iniFilePath)
{
    standard().reopen(iniFilePath);
}

void UserDefaults::setWriteFailureListener(std::function<void(const std::string& line)> listener)
{
    std::lock_guard lock(toldMutex);
    writeFailureListener = std::move(listener);
}

bool UserDefaults::contains(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    return valid(stored(key)).has_value();
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    auto v = valid(stored(key));
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    if (isText(*v)) {
        QString text = v->toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    auto v = valid(stored(key));
    if (!v)
        return std::nullopt;
    switch (v->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v->toDouble();
    case QMetaType::QString: {
        bool ok = false;
        double d = v->toString().toDouble(&ok); // C-locale parse
        if (ok)
            return d;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> UserDefaults::integerValue(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    auto v = valid(stored(key));
    if (!v)
        return std::nullopt;
    switch (v->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong: return v->toLongLong();
    case QMetaType::UInt: return static_cast<std::int64_t>(v->toUInt());
    case QMetaType::QString: {
        bool ok = false;
        qlonglong i = v->toString().toLongLong(&ok);
        if (ok)
            return static_cast<std::int64_t>(i);
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    auto v = valid(stored(key));
    if (!v || !isText(*v))
        return std::nullopt;
    return v->toString().toStdString();
}

std::optional<Data> UserDefaults::dataValue(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    auto v = valid(stored(key));
    if (!v || v->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    QByteArray bytes = v->toByteArray();
    return Data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

namespace {

// The elements of a stored list (QSettings keeps a list either as a list or,
// from INI files, wrapped in a one-entry map).
std::optional<QVariantList> storedList(const QVariant& value)
{
    const auto stored = valid(value);
    if (!stored)
        return std::nullopt;
    const QVariant& v = *stored;
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    if (v.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = v.toMap();
        auto it = map.find(listWrapperKey);
        if (map.size() != 1 || it == map.end() || it->typeId() != QMetaType::QVariantList)
            return std::nullopt;
        return it->toList();
    }
    return std::nullopt;
}

std::vector<Data> dataElements(const QVariantList& list, bool& allData)
{
    allData = true;
    std::vector<Data> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QVariant& item : list) {
        if (item.typeId() != QMetaType::QByteArray) {
            allData = false;
            continue;
        }
        QByteArray bytes = item.toByteArray();
        out.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return out;
}

} // namespace

std::optional<std::vector<Data>> UserDefaults::dataArrayValue(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    auto list = storedList(stored(key));
    if (!list)
        return std::nullopt;
    bool allData = true;
    auto out = dataElements(*list, allData);
    if (!allData)
        return std::nullopt;
    return out;
}

std::optional<std::vector<Data>> UserDefaults::dataElementsValue(std::string_view key) const
{
    std::lock_guard lock(state_->mutex);
    auto list = storedList(stored(key));
    if (!list)
        return std::nullopt;
    bool allData = true;
    return dataElements(*list, allData);
}

void UserDefaults::setBool(std::string_view key, bool value)
{
    std::lock_guard lock(state_->mutex);
    store(key, value);
}

void UserDefaults::setDouble(std::string_view key, double value)
{
    std::lock_guard lock(state_->mutex);
    store(key, value);
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value)
{
    std::lock_guard lock(state_->mutex);
    store(key, static_cast<qlonglong>(value));
}

void UserDefaults::setString(std::string_view key, std::string_view value)
{
    std::lock_guard lock(state_->mutex);
    store(key, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void UserDefaults::setData(std::string_view key, const Data& value)
{
    std::lock_guard lock(state_->mutex);
    store(key, QByteArray(reinterpret_cast<const char*>(value.data()),
                                              static_cast<qsizetype>(value.size())));
}

void UserDefaults::setDataArray(std::string_view key, const std::vector<Data>& value)
{
    QVariantList list;
    list.reserve(static_cast<qsizetype>(value.size()));
    for (const Data& d : value)
        list.push_back(QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size())));
    QVariantMap wrapper;
    wrapper.insert(listWrapperKey, list);
    std::lock_guard lock(state_->mutex);
    store(key, wrapper);
}

UserDefaults::Update UserDefaults::updateDataArray(std::string_view key, const DataArrayChange& change)
{
    // Kept whatever this object does meanwhile.
    const std::shared_ptr<State> state = state_;
    State& s = *state;
    QString file;
    {
        std::lock_guard lock(s.mutex);
        file = s.file;
    }
    if (file.isEmpty()) {
        // Set aside: the list lives in this object's memory only.
        setDataArray(key, change(dataElementsValue(key)));
        return Update::notWritten;
    }
    // Nothing more is written once Qt's globals are going (see
    // applicationEnds): the caller keeps its change.
    if (applicationGone.load(std::memory_order_acquire))
        return Update::locked;
    Report line;
    Update answer = Update::notWritten;
    {
        std::lock_guard files(s.fileMutex);
        State::Turn turn = s.takeTurnOnPath();
        if (turn.outcome == State::Outcome::locked) {
            line = std::move(turn.line);
            answer = Update::locked;
        } else if (turn.file.empty()) {
            // Set aside as the turn began: in this object's memory only.
            setDataArray(key, change(dataElementsValue(key)));
        } else {
            // The list as the file holds it now, another process's changes
            // with it; as this object knows it when the file cannot be read.
            std::optional<std::vector<Data>> stored;
            const auto now = readFile(QString::fromStdString(turn.file));
            if (now && now->status == QSettings::NoError) {
                if (auto list = storedList(now->values.value(qkey(key)))) {
                    bool allData = true;
                    stored = dataElements(*list, allData);
                }
            } else {
                stored = dataElementsValue(key);
            }
            setDataArray(key, change(std::move(stored)));
            if (turn.outcome == State::Outcome::failed) {
                line = std::move(turn.line);
            } else {
                auto [outcome, report] = s.writePending(turn.file);
                line = std::move(report);
                answer = outcome == State::Outcome::written ? Update::written : Update::notWritten;
            }
        }
    }
    report(line);
    return answer;
}

void UserDefaults::removeObject(std::string_view key)
{
    std::lock_guard lock(state_->mutex);
    store(key, QVariant());
}

void UserDefaults::synchronize() { finishWrites(false); }

} // namespace platform
