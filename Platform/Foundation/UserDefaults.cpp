#include "Platform/Foundation/UserDefaults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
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
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QStringLiteral(".");
    return (base + QStringLiteral("/Lumivex/Lumivex.ini")).toStdString();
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

QVariant UserDefaults::stored(std::string_view key) const
{
    return settings_ ? settings_->value(qkey(key)) : aside_.value(qkey(key));
}

void UserDefaults::store(std::string_view key, const QVariant& value)
{
    if (settings_)
        settings_->setValue(qkey(key), value);
    else
        aside_.insert(qkey(key), value);
}

UserDefaults::UserDefaults(const std::string& iniFilePath) { reopen(iniFilePath); }

UserDefaults::~UserDefaults()
{
    if (settings_)
        settings_->sync();
}

void UserDefaults::reopen(const std::string& iniFilePath)
{
    if (settings_)
        settings_->sync();
    path_ = iniFilePath;
    aside_.clear();
    const auto file = settingsFileAt(iniFilePath);
    if (!file) {
        // Neither read nor written through, nor moved: what sits there is
        // left as it is, and this run keeps its settings in memory, starting
        // from the defaults.
        settings_.reset();
        Logger("Lumivex", "UserDefaults")
            .warning("The settings file %s is not a regular file: it is set aside, and the defaults are used",
                     iniFilePath);
        return;
    }
    settings_ = std::make_unique<QSettings>(QString::fromStdString(*file), QSettings::IniFormat);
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

void UserDefaults::setStandardStorageForTesting(const std::string& iniFilePath)
{
    UserDefaults& defaults = standard();
    std::lock_guard lock(defaults.mutex_);
    defaults.reopen(iniFilePath);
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

void UserDefaults::removeObject(std::string_view key)
{
    std::lock_guard lock(mutex_);
    if (settings_)
        settings_->remove(qkey(key));
    else
        aside_.remove(qkey(key));
}

void UserDefaults::synchronize()
{
    std::lock_guard lock(mutex_);
    if (settings_)
        settings_->sync();
}

} // namespace platform
