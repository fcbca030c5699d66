#include "QVRMediaHolder/Cache/DiskMediaCache.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/Error.h"

namespace QVRMediaHolder {

namespace fs = std::filesystem;

namespace diskcache {

namespace {

bool isPlainVariantCharacter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

std::string encodeVariant(std::string_view variant)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(variant.size());
    for (char ch : variant) {
        const auto c = static_cast<unsigned char>(ch);
        if (isPlainVariantCharacter(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

} // namespace

std::string CodableCacheKey::filename() const
{
    std::string name = mediaIDHash;
    name.append("_").append(dataType);
    if (variant)
        name.append("_").append(encodeVariant(*variant));
    name.append(".cache");
    return name;
}

void encode(platform::coding::Encoder& encoder, const CodableCacheKey& value)
{
    auto c = encoder.keyed();
    c.encode("mediaIDHash", value.mediaIDHash);
    c.encode("dataType", value.dataType);
    c.encodeIfPresent("variant", value.variant);
}

void decode(platform::coding::Decoder& decoder, CodableCacheKey& value)
{
    auto c = decoder.keyed();
    c.decode("mediaIDHash", value.mediaIDHash);
    c.decode("dataType", value.dataType);
    c.decodeIfPresent("variant", value.variant);
}

void encode(platform::coding::Encoder& encoder, const CacheMetadata& value)
{
    auto c = encoder.keyed();
    c.encode("key", value.key);
    c.encode("createdAt", value.createdAt);
    c.encode("accessedAt", value.accessedAt);
    c.encode("sizeBytes", value.sizeBytes);
    c.encode("dataTypeName", value.dataTypeName);
}

void decode(platform::coding::Decoder& decoder, CacheMetadata& value)
{
    auto c = decoder.keyed();
    c.decode("key", value.key);
    c.decode("createdAt", value.createdAt);
    c.decode("accessedAt", value.accessedAt);
    c.decode("sizeBytes", value.sizeBytes);
    c.decode("dataTypeName", value.dataTypeName);
}

} // namespace diskcache

namespace {

constexpr const char* indexFileName = "_index.plist";

// FNV-1a, 64 bits: fixed constants, so the same identity hashes alike in every run.
class StableHasher {
public:
    void bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            state_ ^= p[i];
            state_ *= 0x100000001b3ULL;
        }
    }
    void byte(std::uint8_t v) { bytes(&v, 1); }
    void optionalText(const std::optional<std::string>& text)
    {
        if (!text) {
            byte(0);
            return;
        }
        byte(1);
        const auto length = static_cast<std::uint64_t>(text->size());
        for (int i = 0; i < 8; ++i)
            byte(static_cast<std::uint8_t>(length >> (8 * i)));
        bytes(text->data(), text->size());
    }
    std::int64_t value() const { return std::bit_cast<std::int64_t>(state_); }

private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

bool isKnownDataType(std::string_view text) { return fromRawValue<CacheDataType>(text).has_value(); }

// Names this cache gives its entry files: hash text, "_", a data type's raw
// text, optionally "_" and an encoded variant, ".cache".
bool looksLikeEntryFileName(std::string_view name)
{
    constexpr std::string_view suffix = ".cache";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
        return false;
    name.remove_suffix(suffix.size());
    std::size_t i = 0;
    if (i < name.size() && name[i] == '-')
        ++i;
    const std::size_t digitsStart = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    if (i == digitsStart || i - digitsStart > 20 || i >= name.size() || name[i] != '_')
        return false;
    std::string_view rest = name.substr(i + 1);
    const auto underscore = rest.find('_');
    if (!isKnownDataType(rest.substr(0, underscore)))
        return false;
    if (underscore == std::string_view::npos)
        return true;
    std::string_view variant = rest.substr(underscore + 1);
    for (std::size_t j = 0; j < variant.size(); ++j) {
        const char c = variant[j];
        if (c == '%') {
            for (std::size_t k = j + 1; k <= j + 2; ++k) {
                if (k >= variant.size())
                    return false;
                const char h = variant[k];
                if (!((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F')))
                    return false;
            }
            j += 2;
        } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
                       || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// A name an index record may use for its file: one plain component.
bool isSafeFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

bool checkedAdd(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_add_overflow(a, b, &out); }

platform::PlatformError errnoError(int error, const fs::path& path)
{
    return platform::PlatformError::fromErrno(error, path.string());
}

// No index this cache writes comes near this; a larger file is not read.
constexpr std::int64_t maxIndexFileBytes = std::int64_t{64} << 20;

constexpr std::string_view binaryPropertyListMagic = "bplist00";

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : fd_(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up the descriptor without closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

platform::PlatformError refusedFileError(const char* what, const fs::path& path)
{
    return platform::PlatformError(std::string(platform::NSCocoaErrorDomain), platform::NSFileReadUnknownError,
                                   {{std::string(platform::NSLocalizedDescriptionKey), what + path.string()},
                                    {std::string(platform::NSFilePathErrorKey), path.string()}});
}

platform::PlatformError notARegularFileError(const fs::path& path)
{
    return refusedFileError("Not a regular file: ", path);
}

platform::PlatformError symlinkFolderError(const fs::path& path)
{
    return refusedFileError("The cache folder is a symbolic link: ", path);
}

// Opens a file of the cache folder for reading, only when it is a regular
// file. Anyone may put anything in the folder: a FIFO would block the open or
// the read for ever, a device or a symlink to one (/dev/zero) would never end.
// The lstat keeps such things from being opened at all; O_NOFOLLOW, O_NONBLOCK
// and the fstat close the gap should one be swapped in meanwhile.
FileDescriptor openRegularFile(const fs::path& path, struct stat& st)
{
    if (::lstat(path.c_str(), &st) != 0)
        throw errnoError(errno, path);
    if (!S_ISREG(st.st_mode))
        throw notARegularFileError(path);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd)
        throw errnoError(errno, path);
    if (::fstat(fd.get(), &st) != 0)
        throw errnoError(errno, path);
    if (!S_ISREG(st.st_mode))
        throw notARegularFileError(path);
    return fd;
}

// At most `limit` bytes from the start of an open file.
platform::Data readAtMost(const FileDescriptor& fd, std::int64_t limit, std::int64_t fileSize, const fs::path& path)
{
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::min(cap, static_cast<std::size_t>(std::max<std::int64_t>(fileSize, 0))));
    std::uint8_t buffer[64 * 1024];
    while (bytes.size() < cap) {
        const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, cap - bytes.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw errnoError(errno, path);
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return platform::Data(std::move(bytes));
}

// A temporary file being written: "." + the target's name + "." + the
// writer's process id + "." + six random characters. The writer holds an
// exclusive lock on it from its creation until it is renamed or removed, so
// that a writer that was killed can be told from one still at work.
struct TemporaryFile {
    std::string path;
    FileDescriptor fd; // keeps the lock
};

// Writes the bytes to a new temporary file beside `name`.
TemporaryFile writeTemporaryFile(const fs::path& folder, const std::string& name, const platform::Data& bytes)
{
    const fs::path target = folder / name;
    TemporaryFile temp;
    temp.path = (folder / ("." + name + "." + std::to_string(::getpid()) + ".XXXXXX")).string();
    temp.fd = FileDescriptor(::mkostemp(temp.path.data(), O_CLOEXEC));
    if (!temp.fd)
        throw errnoError(errno, target);
    while (::flock(temp.fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    auto fail = [&](int error) {
        ::unlink(temp.path.c_str());
        throw errnoError(error, target);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(temp.fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return temp;
}

// Renames a temporary file over its target: a reader sees the old file or the
// whole new one, and a failed write leaves the old file in place.
void moveIntoPlace(const TemporaryFile& temp, const fs::path& target)
{
    if (::rename(temp.path.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.path.c_str());
        throw errnoError(error, target);
    }
}

void writeFileAtomically(const fs::path& folder, const std::string& name, const platform::Data& bytes)
{
    moveIntoPlace(writeTemporaryFile(folder, name, bytes), folder / name);
}

// Something (of any kind) is at the path; symlinks are not followed.
bool somethingAt(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The folder lock was held by someone else for longer than a cache waits.
class FolderLockTimeout : public platform::PlatformError {
public:
    explicit FolderLockTimeout(const fs::path& folder)
        : PlatformError(std::string(platform::NSPOSIXErrorDomain), ETIMEDOUT,
                        {{std::string(platform::NSLocalizedDescriptionKey),
                          "Timed out waiting for the lock on the cache folder " + folder.string()},
                         {std::string(platform::NSFilePathErrorKey), folder.string()}})
    {
    }
};

// Holds an exclusive advisory lock on the cache folder, which orders index
// updates of every cache on it, in this process and in others. The lock sits
// on the folder itself rather than on a file in it, so that clear(), which
// empties the folder, cannot pull it away from under a holder. A holder that
// never lets go (a process stopped in a debugger or by a signal) must not
// stall every other cache: the lock is waited for a bounded time, then
// FolderLockTimeout is thrown. A folder that is a symbolic link is refused.
// Where the file system has no such locks, updates go on unlocked.
class FolderLock {
public:
    FolderLock(const fs::path& folder, std::chrono::milliseconds wait)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        if (!fd_) {
            if (errno == ELOOP)
                throw symlinkFolderError(folder);
            return;
        }
        if (!lockWithin(wait))
            throw FolderLockTimeout(folder);
    }
    // The open folder (not valid when it could not be opened).
    int fd() const { return fd_.get(); }
    // Closing the descriptor releases the lock.

private:
    // Tries again and again until the bound, on the calling thread: nothing
    // is left waiting once the caller has given up. The pauses grow from a
    // millisecond to 20, so a lock held only briefly is taken soon after it
    // is let go. True once locked, or where there are no such locks.
    bool lockWithin(std::chrono::milliseconds wait)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        auto pause = std::chrono::microseconds(1000);
        for (;;) {
            int result = 0;
            while ((result = ::flock(fd_.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
            }
            if (result == 0 || errno != EWOULDBLOCK)
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
        }
    }

    FileDescriptor fd_;
};

// Deletes everything inside an open folder: files, symbolic links (never
// followed) and subfolders with their contents, all named relative to the
// open folder so that nothing outside it is reached. Failures are ignored.
void removeFolderContents(int folderFd, int depth = 0)
{
    constexpr int maxDepth = 64;
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno != EISDIR || depth >= maxDepth)
            continue;
        const FileDescriptor sub(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub)
            removeFolderContents(sub.get(), depth + 1);
        ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    }
}

enum class IndexFileState { read, missing, unreadable };

// Validated records of the index file. The file is outside input: only a
// regular file of sensible size is read, and only records are kept that name
// a plain file in this folder, the very name their key gives, with a size that
// adds up.
IndexFileState readIndexFile(const fs::path& path, std::map<std::string, diskcache::CacheMetadata>& out)
{
    out.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? IndexFileState::missing : IndexFileState::unreadable;
    std::map<std::string, diskcache::CacheMetadata> loaded;
    try {
        const FileDescriptor fd = openRegularFile(path, st);
        if (st.st_size > maxIndexFileBytes)
            return IndexFileState::unreadable;
        const platform::Data bytes = readAtMost(fd, maxIndexFileBytes + 1, st.st_size, path);
        if (static_cast<std::int64_t>(bytes.size()) > maxIndexFileBytes)
            return IndexFileState::unreadable;
        loaded = platform::coding::PropertyListDecoder().decode<std::map<std::string, diskcache::CacheMetadata>>(bytes);
    } catch (...) {
        return IndexFileState::unreadable;
    }
    std::int64_t total = 0;
    for (auto& [name, record] : loaded) {
        if (!isSafeFileName(name) || name != record.key.filename() || record.sizeBytes < 0)
            continue;
        std::int64_t sum = 0;
        if (!checkedAdd(total, record.sizeBytes, sum))
            continue;
        total = sum;
        out.emplace(name, std::move(record));
    }
    return IndexFileState::read;
}

int hexDigitValue(char c) { return c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10; }

// The key an entry file's name spells, when the name is exactly the one that
// key gives.
std::optional<diskcache::CodableCacheKey> keyOfEntryFileName(std::string_view name)
{
    if (!looksLikeEntryFileName(name))
        return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - std::string_view(".cache").size());
    const auto hashEnd = stem.find('_');
    diskcache::CodableCacheKey key;
    key.mediaIDHash = std::string(stem.substr(0, hashEnd));
    std::string_view rest = stem.substr(hashEnd + 1);
    const auto typeEnd = rest.find('_');
    key.dataType = std::string(rest.substr(0, typeEnd));
    if (typeEnd != std::string_view::npos) {
        std::string variant;
        const std::string_view encodedVariant = rest.substr(typeEnd + 1);
        for (std::size_t i = 0; i < encodedVariant.size(); ++i) {
            if (encodedVariant[i] == '%') {
                variant.push_back(static_cast<char>(hexDigitValue(encodedVariant[i + 1]) * 16
                                                    + hexDigitValue(encodedVariant[i + 2])));
                i += 2;
            } else {
                variant.push_back(encodedVariant[i]);
            }
        }
        key.variant = std::move(variant);
    }
    if (key.filename() != name)
        return std::nullopt;
    return key;
}

bool startsAsBinaryPropertyList(const fs::path& path, struct stat& st)
{
    try {
        const FileDescriptor fd = openRegularFile(path, st);
        const platform::Data head = readAtMost(fd, binaryPropertyListMagic.size(), st.st_size, path);
        return head.toString() == binaryPropertyListMagic;
    } catch (...) {
        return false;
    }
}

platform::Date modificationDate(const struct stat& st)
{
    return platform::Date::fromTimeIntervalSince1970(static_cast<double>(st.st_mtim.tv_sec)
                                                     + static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

std::int64_t totalSize(const std::map<std::string, diskcache::CacheMetadata>& index)
{
    std::int64_t total = 0;
    for (const auto& [name, record] : index)
        if (!checkedAdd(total, record.sizeBytes, total))
            return std::numeric_limits<std::int64_t>::max();
    return total;
}

// Gives a record to every entry file in the folder that no record names and
// that fits the size limit beside what is recorded, and removes the others
// under an entry file's name: what cannot be an entry, and what does not fit
// (a file's size is whatever someone made it, and a retrieve reads as much as
// the record allows). Such files are what a lost or damaged index left, or a
// process that stopped between writing an entry and saving the index. Their
// names spell their keys; their modification time is when they were stored,
// and last used as far as anyone can tell; the type they hold is not known.
// Answers whether a record was added.
bool adoptUnrecordedEntries(const fs::path& folder, std::map<std::string, diskcache::CacheMetadata>& index,
                            std::int64_t maxSizeBytes)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!index.contains(name) && looksLikeEntryFileName(name))
            names.push_back(std::move(name));
    }
    bool added = false;
    std::int64_t total = totalSize(index);
    for (const auto& name : names) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        const std::optional<diskcache::CodableCacheKey> key = keyOfEntryFileName(name);
        std::int64_t sum = 0;
        if (!key || !S_ISREG(st.st_mode) || !startsAsBinaryPropertyList(path, st)
            || !checkedAdd(total, static_cast<std::int64_t>(st.st_size), sum) || sum > maxSizeBytes) {
            ::unlink(path.c_str());
            continue;
        }
        total = sum;
        const platform::Date stored = modificationDate(st);
        index.emplace(name, diskcache::CacheMetadata{*key, stored, stored, static_cast<std::int64_t>(st.st_size), ""});
        added = true;
    }
    return added;
}

// How old a temporary file must be before it is taken for a leftover even
// though a process of its writer's id runs (ids are reused).
constexpr double staleTemporaryFileAge = 3600;

// The writer's process id in a temporary file's name ("." + target + "." +
// id + "." + six characters), or 0 when the name gives none.
pid_t temporaryFileWriter(std::string_view name)
{
    if (name.size() < 9 || name.front() != '.' || name[name.size() - 7] != '.')
        return 0;
    std::string_view stem = name.substr(1, name.size() - 8);
    const auto dot = stem.rfind('.');
    if (dot == std::string_view::npos)
        return 0;
    const std::string_view digits = stem.substr(dot + 1);
    if (digits.empty() || digits.size() > 9 || digits.front() == '0')
        return 0;
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Whether a name is one of this cache's temporary files: "." + an entry file
// name or the index file name + ["." + process id] + "." + six characters.
bool isTemporaryFileName(std::string_view name)
{
    if (name.size() < 9 || name.front() != '.' || name[name.size() - 7] != '.')
        return false;
    std::string_view target = name.substr(1, name.size() - 8);
    if (temporaryFileWriter(name) != 0)
        target = target.substr(0, target.rfind('.'));
    return target == indexFileName || looksLikeEntryFileName(target);
}

bool processRuns(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Removes the temporary files that writers which were killed left behind:
// nothing else would, and they take room that the size limit does not see.
// A writer holds a lock on its temporary file until it renames it, so a file
// whose lock can be taken has no writer left; to spare a writer between
// creating its file and locking it, a file whose name gives a running
// process is left alone until it is old.
void removeStaleTemporaryFiles(const fs::path& folder, double now)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (isTemporaryFileName(name))
            names.push_back(std::move(name));
    }
    for (const auto& name : names) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool young = now - modificationDate(st).timeIntervalSinceReferenceDate() < staleTemporaryFileAge;
        const pid_t writer = temporaryFileWriter(name);
        if (young && (writer == 0 || processRuns(writer)))
            continue;
        const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a writer still holds it
        ::unlink(path.c_str());
    }
}

void replayChange(std::map<std::string, diskcache::CacheMetadata>& index, const std::string& name,
                  const diskcache::PendingChange& change)
{
    using Kind = diskcache::PendingChange::Kind;
    auto it = index.find(name);
    switch (change.kind) {
    case Kind::put:
        // Unless someone stored under the name since.
        if (it == index.end() || it->second.createdAt <= change.record.createdAt)
            index.insert_or_assign(name, change.record);
        break;
    case Kind::touch:
        if (it != index.end() && it->second.createdAt == change.record.createdAt)
            it->second.accessedAt = std::max(it->second.accessedAt, change.record.accessedAt);
        break;
    case Kind::drop:
        if (it != index.end() && it->second.createdAt <= change.record.createdAt)
            index.erase(it);
        break;
    }
}

void noteChange(std::map<std::string, diskcache::PendingChange>& changes, const std::string& name,
                diskcache::PendingChange::Kind kind, const diskcache::CacheMetadata& record)
{
    using Kind = diskcache::PendingChange::Kind;
    auto it = changes.find(name);
    if (kind == Kind::touch && it != changes.end() && it->second.kind == Kind::put) {
        it->second.record.accessedAt = record.accessedAt;
        return;
    }
    changes.insert_or_assign(name, diskcache::PendingChange{kind, record});
}

} // namespace

DiskMediaCache::DiskMediaCache(std::optional<fs::path> cacheDirectory, std::int64_t maxSizeBytes, double maxAge,
                               const platform::Clock& clock, std::chrono::milliseconds lockWait)
    : cacheDirectory_(cacheDirectory ? std::move(cacheDirectory) : defaultCacheDirectory())
    , maxSizeBytes_(maxSizeBytes)
    , maxAge_(maxAge)
    , clock_(clock)
    , lockWait_(lockWait)
{
}

const std::shared_ptr<DiskMediaCache>& DiskMediaCache::shared()
{
    static const std::shared_ptr<DiskMediaCache> instance
        = std::make_shared<DiskMediaCache>(std::nullopt, 500'000'000, 604'800.0);
    return instance;
}

std::optional<fs::path> DiskMediaCache::defaultCacheDirectory()
{
    return defaultCacheDirectory(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

std::optional<fs::path> DiskMediaCache::defaultCacheDirectory(const char* xdgCacheHome, const char* home)
{
    auto absolute = [](const char* text) { return text != nullptr && text[0] == '/'; };
    if (absolute(xdgCacheHome))
        return fs::path(xdgCacheHome) / "QVRMediaHolder";
    if (absolute(home))
        return fs::path(home) / ".cache" / "QVRMediaHolder";
    return std::nullopt;
}

std::string DiskMediaCache::mediaIDHash(const MediaID& mediaID)
{
    StableHasher hasher;
    const std::string uuid = mediaID.uuid().uuidString();
    hasher.bytes(uuid.data(), uuid.size());
    hasher.optionalText(mediaID.contentHash());
    hasher.optionalText(mediaID.bookmarkHash());
    return std::to_string(hasher.value());
}

std::string DiskMediaCache::filename(const MediaCacheKey& key)
{
    return diskcache::CodableCacheKey{mediaIDHash(key.mediaID()), std::string(rawValue(key.dataType())), key.variant()}
        .filename();
}

bool DiskMediaCache::isExpired(const diskcache::CacheMetadata& record, double now) const
{
    return now - record.createdAt.timeIntervalSinceReferenceDate() > maxAge_;
}

fs::path DiskMediaCache::metadataIndexURL() const { return *cacheDirectory_ / indexFileName; }

fs::path DiskMediaCache::entryURL(const std::string& name) const { return *cacheDirectory_ / name; }

void DiskMediaCache::ensureFolder() const
{
    if (!cacheDirectory_)
        throw platform::PlatformError(
            std::string(platform::NSCocoaErrorDomain), platform::NSFileNoSuchFileError,
            {{std::string(platform::NSLocalizedDescriptionKey),
              std::string("No cache folder: neither XDG_CACHE_HOME nor HOME names an absolute folder")}});
    struct stat st {};
    if (::lstat(cacheDirectory_->c_str(), &st) == 0) {
        // Followed, it would take the cache's files, and clear() its deletions, elsewhere.
        if (S_ISLNK(st.st_mode))
            throw symlinkFolderError(*cacheDirectory_);
        return;
    }
    std::error_code ec;
    fs::create_directories(*cacheDirectory_, ec);
    if (ec)
        throw errnoError(ec.value(), *cacheDirectory_);
}

void DiskMediaCache::saveMetadataIndex(const Index& index) const
{
    const platform::Data bytes = platform::coding::PropertyListEncoder().encode(index);
    writeFileAtomically(*cacheDirectory_, indexFileName, bytes);
}

void DiskMediaCache::deleteEntryFile(const std::string& name) const
{
    if (!cacheDirectory_)
        return;
    std::error_code ec;
    fs::remove(entryURL(name), ec);
}

bool DiskMediaCache::pruneExpiredRecords(Index& index, Changes& made, double now) const
{
    bool pruned = false;
    for (auto it = index.begin(); it != index.end();) {
        if (!isExpired(it->second, now)) {
            ++it;
            continue;
        }
        noteChange(made, it->first, diskcache::PendingChange::Kind::drop, it->second);
        deleteEntryFile(it->first);
        it = index.erase(it);
        pruned = true;
    }
    return pruned;
}

std::int64_t DiskMediaCache::evictLRU(Index& index, const std::string& keep, Changes& made) const
{
    // Least recently used; among equal times the first met.
    auto pick = index.end();
    for (auto it = index.begin(); it != index.end(); ++it)
        if (it->first != keep && (pick == index.end() || it->second.accessedAt < pick->second.accessedAt))
            pick = it;
    if (pick == index.end())
        return 0;
    const std::int64_t size = pick->second.sizeBytes;
    noteChange(made, pick->first, diskcache::PendingChange::Kind::drop, pick->second);
    deleteEntryFile(pick->first);
    index.erase(pick);
    return size;
}

void DiskMediaCache::updateIndex(const IndexChange& change, bool reportSaveFailure)
{
    std::lock_guard update(updateMutex_);
    ensureFolder();
    const FolderLock folderLock(*cacheDirectory_, lockWait_);

    Index index;
    const IndexFileState state = readIndexFile(metadataIndexURL(), index);
    bool opening = false;
    Changes replayed;
    {
        std::lock_guard lock(mutex_);
        opening = !opened_;
        replayed = pending_;
    }
    bool save = state == IndexFileState::unreadable;
    Changes made;
    const bool rebuild = opening || state != IndexFileState::read;
    if (opening)
        removeStaleTemporaryFiles(*cacheDirectory_, clock_.now());
    if (rebuild)
        save |= adoptUnrecordedEntries(*cacheDirectory_, index, maxSizeBytes_);
    for (const auto& [name, pendingChange] : replayed)
        replayChange(index, name, pendingChange);
    save |= !replayed.empty();
    if (rebuild)
        save |= pruneExpiredRecords(index, made, clock_.now());

    std::exception_ptr failure;
    try {
        save |= change(index, made);
    } catch (...) {
        failure = std::current_exception();
    }
    std::exception_ptr saveFailure;
    const bool saved = save && !failure;
    if (saved) {
        try {
            saveMetadataIndex(index);
        } catch (...) {
            saveFailure = std::current_exception();
        }
    }

    {
        std::lock_guard lock(mutex_);
        opened_ = true;
        metadataIndex_ = index;
        currentSizeBytes_ = totalSize(index);
        if (saved && !saveFailure) {
            pending_.clear();
        } else {
            // Memory stands; the index file catches up at the next save.
            pending_ = std::move(replayed);
            for (const auto& [name, madeChange] : made)
                noteChange(pending_, name, madeChange.kind, madeChange.record);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    if (saveFailure && reportSaveFailure)
        std::rethrow_exception(saveFailure);
}

void DiskMediaCache::forgetRecords(const std::function<bool(const diskcache::CacheMetadata&)>& matches)
{
    std::lock_guard update(updateMutex_);
    std::lock_guard lock(mutex_);
    std::erase_if(metadataIndex_, [&](const auto& entry) { return matches(entry.second); });
    currentSizeBytes_ = totalSize(metadataIndex_);
}

void DiskMediaCache::storeEncoded(const platform::Data* bytes, const std::exception_ptr& encodeError,
                                  const std::string& typeName, const MediaCacheKey& key)
{
    ensureFolder();
    if (encodeError || bytes == nullptr)
        throw MediaCacheError::encodingFailed(encodeError);

    const std::string name = filename(key);
    const auto length = static_cast<std::int64_t>(bytes->size());

    // The bytes go to a temporary file before the folder is locked; only the
    // rename into place waits for the lock.
    TemporaryFile temp;
    try {
        temp = writeTemporaryFile(*cacheDirectory_, name, *bytes);
    } catch (...) {
        throw MediaCacheError::ioError(std::current_exception());
    }
    bool moved = false;
    struct TempRemover {
        const std::string& path;
        const bool& moved;
        ~TempRemover()
        {
            if (!moved)
                ::unlink(path.c_str());
        }
    } tempRemover{temp.path, moved};

    updateIndex(
        [&](Index& index, Changes& made) {
            // The value being replaced leaves when the new one lands, so its
            // size does not count against the limit and it is not itself evicted.
            auto existing = index.find(name);
            const std::int64_t replacedSize = existing != index.end() ? existing->second.sizeBytes : 0;
            std::int64_t current = totalSize(index);
            auto wouldExceed = [&] {
                // Both sizes are non-negative, so only the addition can
                // overflow, and a sum too large for 64 bits exceeds any limit.
                std::int64_t total = 0;
                return !checkedAdd(current - replacedSize, length, total) || total > maxSizeBytes_;
            };
            auto othersPresent = [&] { return index.size() > (index.contains(name) ? 1u : 0u); };
            while (wouldExceed() && othersPresent())
                current -= evictLRU(index, name, made);

            try {
                moveIntoPlace(temp, entryURL(name));
            } catch (...) {
                moved = true; // moveIntoPlace removed it
                throw MediaCacheError::ioError(std::current_exception());
            }
            moved = true;

            const platform::Date now = platform::Date::now(clock_);
            const diskcache::CacheMetadata record{
                diskcache::CodableCacheKey{mediaIDHash(key.mediaID()), std::string(rawValue(key.dataType())),
                                           key.variant()},
                now, now, length, typeName};
            index.insert_or_assign(name, record);
            noteChange(made, name, diskcache::PendingChange::Kind::put, record);
            return true;
        },
        true);
}

std::optional<platform::Data> DiskMediaCache::retrieveBytes(const MediaCacheKey& key)
{
    const std::string name = filename(key);
    fs::path path;
    bool hit = false;
    std::int64_t recordedSize = 0;
    FileDescriptor file;
    struct stat fileStatus {};
    std::exception_ptr openFailure;

    try {
        updateIndex(
            [&](Index& index, Changes& made) {
                hit = false;
                path = entryURL(name);
                auto it = index.find(name);
                if (it == index.end())
                    return false;
                const double now = clock_.now();
                if (isExpired(it->second, now) || !somethingAt(path)) {
                    noteChange(made, name, diskcache::PendingChange::Kind::drop, it->second);
                    if (isExpired(it->second, now))
                        deleteEntryFile(name);
                    index.erase(it);
                    return true;
                }
                // Opened while the record holds, so the file read is the one the
                // record describes even if another cache replaces it meanwhile.
                try {
                    file = openRegularFile(path, fileStatus);
                } catch (...) {
                    openFailure = std::current_exception();
                }
                // An entry file larger than the limit or than its record is not
                // what the cache wrote there, and reading it would take as much
                // memory as its size claims: it goes unread, as an expired
                // entry goes.
                if (!openFailure
                    && (fileStatus.st_size > maxSizeBytes_ || fileStatus.st_size > it->second.sizeBytes)) {
                    file = FileDescriptor();
                    noteChange(made, name, diskcache::PendingChange::Kind::drop, it->second);
                    deleteEntryFile(name);
                    index.erase(it);
                    return true;
                }
                hit = true;
                it->second.accessedAt = platform::Date(now);
                noteChange(made, name, diskcache::PendingChange::Kind::touch, it->second);
                recordedSize = it->second.sizeBytes;
                return true;
            },
            false);
    } catch (const FolderLockTimeout&) {
        // Another process keeps the folder locked: the entry cannot be had now.
        hit = false;
    }

    {
        std::lock_guard lock(mutex_);
        ++(hit ? hitCount_ : missCount_);
    }
    if (!hit)
        return std::nullopt;
    if (openFailure)
        throw MediaCacheError::decodingFailed(openFailure);
    try {
        // Never more than the record says, nor than the file held when checked.
        return readAtMost(file, std::min<std::int64_t>(recordedSize, fileStatus.st_size), fileStatus.st_size, path);
    } catch (...) {
        throw MediaCacheError::decodingFailed(std::current_exception());
    }
}

void DiskMediaCache::remove(const MediaCacheKey& key)
{
    const std::string name = filename(key);
    try {
        updateIndex(
            [&](Index& index, Changes& made) {
                if (auto it = index.find(name); it != index.end()) {
                    noteChange(made, name, diskcache::PendingChange::Kind::drop, it->second);
                    index.erase(it);
                }
                deleteEntryFile(name);
                return true;
            },
            false);
    } catch (...) {
        // No folder: removing goes on with what is known.
        forgetRecords([&](const diskcache::CacheMetadata& record) { return record.key.filename() == name; });
    }
}

void DiskMediaCache::removeAll(const MediaID& mediaID)
{
    const std::string hash = mediaIDHash(mediaID);
    try {
        updateIndex(
            [&](Index& index, Changes& made) {
                for (auto it = index.begin(); it != index.end();) {
                    if (it->second.key.mediaIDHash != hash) {
                        ++it;
                        continue;
                    }
                    noteChange(made, it->first, diskcache::PendingChange::Kind::drop, it->second);
                    deleteEntryFile(it->first);
                    it = index.erase(it);
                }
                return true;
            },
            false);
    } catch (...) {
        // No folder: removing goes on with what is known.
        forgetRecords([&](const diskcache::CacheMetadata& record) { return record.key.mediaIDHash == hash; });
    }
}

void DiskMediaCache::clear()
{
    std::lock_guard update(updateMutex_);
    {
        std::lock_guard lock(mutex_);
        metadataIndex_.clear();
        pending_.clear();
        currentSizeBytes_ = 0;
        hitCount_ = 0;
        missCount_ = 0;
    }
    if (!cacheDirectory_)
        return;
    try {
        const FolderLock folderLock(*cacheDirectory_, lockWait_);
        if (folderLock.fd() >= 0)
            removeFolderContents(folderLock.fd());
    } catch (...) {
        // A folder that is a symbolic link, or one another process keeps
        // locked: nothing is deleted.
    }
}

bool DiskMediaCache::contains(const MediaCacheKey& key) const
{
    const std::string name = filename(key);
    {
        std::lock_guard lock(mutex_);
        auto it = metadataIndex_.find(name);
        if (it == metadataIndex_.end() || isExpired(it->second, clock_.now()))
            return false;
    }
    return somethingAt(entryURL(name));
}

CacheStatistics DiskMediaCache::statistics() const
{
    std::lock_guard lock(mutex_);
    return CacheStatistics{static_cast<std::int64_t>(metadataIndex_.size()), currentSizeBytes_, hitCount_, missCount_};
}

void DiskMediaCache::pruneExpired()
{
    const double now = clock_.now();
    {
        // Nothing expired as far as this cache knows: no file work at all.
        std::lock_guard lock(mutex_);
        if (std::none_of(metadataIndex_.begin(), metadataIndex_.end(),
                         [&](const auto& entry) { return isExpired(entry.second, now); }))
            return;
    }
    try {
        updateIndex([&](Index& index, Changes& made) { return pruneExpiredRecords(index, made, now); }, false);
    } catch (...) {
        // The folder is gone; nothing to prune.
    }
}

std::int64_t DiskMediaCache::sizeBytes() const
{
    std::lock_guard lock(mutex_);
    return currentSizeBytes_;
}

double DiskMediaCache::usagePercent() const
{
    std::lock_guard lock(mutex_);
    return static_cast<double>(currentSizeBytes_) / static_cast<double>(maxSizeBytes_);
}

} // namespace QVRMediaHolder
