#include "Platform/Foundation/UserDefaults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryFile>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "Platform/Foundation/Logger.h"

namespace platform {

namespace {

QString qkey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// Lists are wrapped in a one-entry map: the INI backend writes an empty list
// as "no value", which would turn a stored empty list into a missing key.
const QString listWrapperKey = QStringLiteral("dataArray");

std::string standardPath()
{
    QString base;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base
    // directory rules say: taken as it is, it would name a folder under
    // whatever folder the player was started from.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    if (!configHome.isEmpty() && !configHome.startsWith('/'))
        base = QDir::homePath() + QStringLiteral("/.config");
    else
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QStringLiteral(".");
    // Without HOME the home folder is the root: "/.config", not "//.config".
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
// What the path names is looked at on a descriptor opened without waiting,
// not by a name lookup before the open: a FIFO would hold a blocking open()
// until something writes into it, and a look by name could be answered by
// something other than what is opened after it. A regular file is used, also
// through symbolic links (dotfile managers keep settings so). Through a link
// the settings work on the target's own path, the file the descriptor
// showed: their writes (a temporary file renamed over the file) change the
// target and leave the link as it is, and every object over that link shares
// the one file. A FIFO, a device, a directory, a dangling link or a link to
// one of these is set aside. A missing file is made at the first write.
std::optional<std::string> settingsFileAt(const std::string& path)
{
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
    std::string target;
    if (regular) {
        // The path of the file opened, whatever links led to it.
        char resolved[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), resolved, sizeof resolved);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof resolved)
            target.assign(resolved, static_cast<std::size_t>(length));
    }
    ::close(fd);
    if (!regular)
        return std::nullopt;
    // The file itself, not a link to it: its path as given.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == opened.st_dev
        && named.st_ino == opened.st_ino)
        return path;
    if (target.empty() || target.front() != '/') {
        // No /proc: the link's target by name, once the descriptor said it is a file.
        std::error_code error;
        const auto canonical = std::filesystem::canonical(path, error);
        if (error)
            return std::nullopt;
        return canonical.string();
    }
    return target;
}

} // namespace

// The settings file, written when its owner says: a write waits for the
// next turn of the event loop, as QSettings' own would, and goes through the
// owner, which knows what is waiting and reports a failure.
class UserDefaults::File final : public QSettings {
public:
    File(const QString& path, UserDefaults& owner)
        : QSettings(path, QSettings::IniFormat)
        , owner_(owner)
    {
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            owner_.synchronize();
            return true;
        }
        return QSettings::event(event);
    }

private:
    UserDefaults& owner_;
};

QVariant UserDefaults::stored(std::string_view key) const
{
    const QString k = qkey(key);
    if (const auto it = pending_.constFind(k); it != pending_.constEnd())
        return *it;
    return settings_ ? settings_->value(k) : aside_.value(k);
}

void UserDefaults::store(std::string_view key, const QVariant& value)
{
    if (!settings_) {
        if (value.isValid())
            aside_.insert(qkey(key), value);
        else
            aside_.remove(qkey(key));
        return;
    }
    pending_.insert(qkey(key), value);
    requestWriteLocked();
}

void UserDefaults::requestWriteLocked()
{
    if (writeRequested_)
        return;
    writeRequested_ = true;
    QCoreApplication::postEvent(settings_.get(), new QEvent(QEvent::UpdateRequest));
}

UserDefaults::Report UserDefaults::writeLocked()
{
    writeRequested_ = false;
    // Written even with nothing of this object's waiting: what another
    // object over the same file could not write (the settings share one
    // copy per file) is tried again.
    if (!settings_)
        return std::nullopt;
    const std::string file = settings_->fileName().toStdString();
    for (auto it = pending_.constBegin(); it != pending_.constEnd(); ++it) {
        if (it->isValid())
            settings_->setValue(it.key(), *it);
        else
            settings_->remove(it.key());
    }
    // QSettings keeps what it could not write, and tries it again at its
    // next write.
    pending_.clear();
    settings_->sync();
    int error = 0;
    if (settings_->status() != QSettings::NoError) {
        // Only that something failed, once and for all (a file that could
        // not be parsed says so too): the system's reason, if any.
        error = whyNotWritable(file);
        if (error == 0 && settings_->status() != QSettings::AccessError)
            return std::nullopt;
    }
    const bool failed = error != 0 || settings_->status() == QSettings::AccessError;
    if (!failed || !firstTime(toldWriteFailure, file))
        return std::nullopt;
    return writeFailureLine(file, error);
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

UserDefaults::~UserDefaults()
{
    Report line;
    {
        std::lock_guard lock(mutex_);
        line = writeLocked();
    }
    report(line);
}

UserDefaults::Report UserDefaults::reopen(const std::string& iniFilePath)
{
    Report line = writeLocked();
    path_ = iniFilePath;
    aside_.clear();
    pending_.clear();
    const auto file = settingsFileAt(iniFilePath);
    if (!file) {
        // Neither read nor written through, nor moved: what sits there is
        // left as it is, and this run keeps its settings in memory, starting
        // from the defaults.
        settings_.reset();
        if (firstTime(toldSetAside, iniFilePath)) {
            Logger("Lumivex", "UserDefaults")
                .warning("The settings file %s is not a regular file: it is set aside, and the defaults are used",
                         iniFilePath);
        }
        return line;
    }
    settings_ = std::make_unique<File>(QString::fromStdString(*file), *this);
    return line;
}

UserDefaults& UserDefaults::standard()
{
    std::lock_guard lock(standardMutex());
    UserDefaults*& instance = standardInstance();
    if (instance == nullptr) {
        // Lives for the whole process; what is still pending is written at exit.
        instance = new UserDefaults(standardPath());
        std::atexit([] { standardInstance()->synchronize(); });
    }
    return *instance;
}

std::string UserDefaults::standardFilePath() { return standardPath(); }

void UserDefaults::setStandardStorageForTesting(const std::string& iniFilePath)
{
    UserDefaults& defaults = standard();
    Report line;
    {
        std::lock_guard lock(defaults.mutex_);
        line = defaults.reopen(iniFilePath);
    }
    report(line);
}

void UserDefaults::setWriteFailureListener(std::function<void(const std::string& line)> listener)
{
    std::lock_guard lock(toldMutex);
    writeFailureListener = std::move(listener);
}

bool UserDefaults::contains(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    return valid(stored(key)).has_value();
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const
{
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    auto v = valid(stored(key));
    if (!v || !isText(*v))
        return std::nullopt;
    return v->toString().toStdString();
}

std::optional<Data> UserDefaults::dataValue(std::string_view key) const
{
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    auto list = storedList(stored(key));
    if (!list)
        return std::nullopt;
    bool allData = true;
    return dataElements(*list, allData);
}

void UserDefaults::setBool(std::string_view key, bool value)
{
    std::lock_guard lock(mutex_);
    store(key, value);
}

void UserDefaults::setDouble(std::string_view key, double value)
{
    std::lock_guard lock(mutex_);
    store(key, value);
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value)
{
    std::lock_guard lock(mutex_);
    store(key, static_cast<qlonglong>(value));
}

void UserDefaults::setString(std::string_view key, std::string_view value)
{
    std::lock_guard lock(mutex_);
    store(key, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void UserDefaults::setData(std::string_view key, const Data& value)
{
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    store(key, wrapper);
}

namespace {

// How long a change of a list waits for another's turn on the file before it
// goes ahead without: a turn lasts a read and a write of a small file, and a
// player's quit waits for its last change.
constexpr int updateLockBoundMs = 2000;

// What the settings file at `file` holds under `key` now: nothing stored
// gives an invalid value; nothing when the file cannot be read. Read from a
// copy of the file's bytes, not through the settings: they keep one copy of
// each file in memory per process and notice another process's write only
// by the file's size and modification time, which two writes of the same
// size within one tick of the file system's clock leave alike.
std::optional<QVariant> valueInFileNow(const QString& file, std::string_view key)
{
    QFile in(file);
    if (!in.exists())
        return QVariant();
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/lumivex-settings-XXXXXX.ini"));
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return std::nullopt;
    const QSettings read(copy.fileName(), QSettings::IniFormat);
    if (read.status() != QSettings::NoError)
        return std::nullopt;
    return read.value(qkey(key));
}

} // namespace

bool UserDefaults::updateDataArray(std::string_view key, const DataArrayChange& change)
{
    QString file;
    {
        std::lock_guard lock(mutex_);
        if (settings_)
            file = settings_->fileName();
    }
    if (file.isEmpty()) {
        // Set aside: the list lives in this object's memory only.
        setDataArray(key, change(dataElementsValue(key)));
        return false;
    }
    // The lock is a file of its own beside the settings: the settings' own
    // lock is taken by each of their writes, which would wait on it for good
    // if it were held here around one. The folder is made first, or two
    // processes that start on an empty one would both go without the lock.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QLockFile turn(file + QStringLiteral(".update.lock"));
    const bool locked = turn.tryLock(updateLockBoundMs);

    std::optional<std::vector<Data>> stored;
    if (const auto now = valueInFileNow(file, key)) {
        if (auto list = storedList(*now)) {
            bool allData = true;
            stored = dataElements(*list, allData);
        }
    } else {
        stored = dataElementsValue(key);
    }
    setDataArray(key, change(std::move(stored)));
    synchronize();
    bool written = false;
    {
        std::lock_guard lock(mutex_);
        written = settings_ && pending_.isEmpty() && settings_->status() == QSettings::NoError;
    }
    if (locked)
        turn.unlock();
    return written;
}

void UserDefaults::removeObject(std::string_view key)
{
    std::lock_guard lock(mutex_);
    store(key, QVariant());
}

void UserDefaults::synchronize()
{
    Report line;
    {
        std::lock_guard lock(mutex_);
        line = writeLocked();
    }
    report(line);
}

} // namespace platform
