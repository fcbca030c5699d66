/*
 * Turns a file URL into a self-contained byte record and back. Creating takes the canonical path
 * and the file's identity from the file system and writes both behind a hash. Reading goes through
 * one parser, which accepts a record only when its sizes, marker and hash agree; otherwise the
 * caller gets the corrupt-data error. Resolving then asks what the path names now, while the
 * stored URL comes from the bytes alone.
 */
#include "Platform/Foundation/Bookmark.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <QByteArray>
#include <QCryptographicHash>

#include <sys/stat.h>

#include "Platform/Foundation/Error.h"

namespace platform {

namespace {

constexpr char magic[8] = {'L', 'V', 'X', 'B', 'M', 'K', '0', '1'};
constexpr std::size_t discriminatorSize = 12;
constexpr std::int64_t unsupportedSchemeError = 262; // NSFileReadUnsupportedSchemeError
constexpr std::int64_t corruptFileError = 259;       // NSFileReadCorruptFileError

struct Identity {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
};

// Writes the low `bytes` bytes of v, lowest first: 0x0102 in 4 bytes gives 02 01 00 00. Higher
// bytes are dropped.
void putLE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t getLE(const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The modification time is not hashed, so a file edited in place keeps its discriminator.
std::vector<std::uint8_t> discriminator(const std::string& path, std::uint64_t device, std::uint64_t inode)
{
    std::vector<std::uint8_t> input(path.begin(), path.end());
    putLE(input, device, 8);
    putLE(input, inode, 8);
    QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(input.data()), static_cast<qsizetype>(input.size())),
        QCryptographicHash::Sha256);
    return std::vector<std::uint8_t>(digest.begin(), digest.begin() + discriminatorSize);
}

PlatformError corrupt()
{
    UserInfo info;
    info.emplace(std::string(NSLocalizedDescriptionKey), std::string("The bookmark data is not valid."));
    return PlatformError(std::string(NSCocoaErrorDomain), corruptFileError, std::move(info));
}

std::optional<Identity> parse(const Data& data)
{
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    std::size_t pos = discriminatorSize;
    // The 4 is the path length field: with fewer than 24 bytes in all, the reads below would run
    // past the end.
    if (n < pos + sizeof magic + 4 || std::memcmp(p + pos, magic, sizeof magic) != 0)
        return std::nullopt;
    pos += sizeof magic;
    const std::uint64_t length = getLE(p + pos, 4);
    pos += 4;
    // length is compared with n - pos first, since the unsigned subtraction after it would wrap
    // otherwise. The 32 is the four 8-byte numbers behind the path: for "/a/b" n is 60 and pos is
    // 24, so 36 - 4 leaves 32.
    if (length == 0 || length > n - pos || n - pos - length != 32)
        return std::nullopt;
    Identity id;
    id.path.assign(reinterpret_cast<const char*>(p + pos), length);
    pos += length;
    id.device = getLE(p + pos, 8);
    id.inode = getLE(p + pos + 8, 8);
    id.mtimeSeconds = static_cast<std::int64_t>(getLE(p + pos + 16, 8));
    id.mtimeNanoseconds = static_cast<std::int64_t>(getLE(p + pos + 24, 8));
    // A NUL would cut the path short in stat, which takes a C string. front() is defined here
    // because an empty path was refused above.
    if (id.path.find('\0') != std::string::npos || id.path.front() != '/')
        return std::nullopt;
    if (discriminator(id.path, id.device, id.inode) != std::vector<std::uint8_t>(p, p + discriminatorSize))
        return std::nullopt;
    return id;
}

} // namespace

Data Bookmark::create(const Url& fileUrl)
{
    if (!fileUrl.isFileURL()) {
        UserInfo info;
        info.emplace(std::string(NSURLErrorKey), fileUrl);
        throw PlatformError(std::string(NSCocoaErrorDomain), unsupportedSchemeError, std::move(info));
    }
    const std::string path = fileUrl.path();
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec)
        throw PlatformError::fromErrno(ec.value(), path);
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0)
        throw PlatformError::fromErrno(errno, path);

    const std::string canonicalPath = canonical.string();
    std::vector<std::uint8_t> out = discriminator(canonicalPath, st.st_dev, st.st_ino);
    out.insert(out.end(), std::begin(magic), std::end(magic));
    putLE(out, canonicalPath.size(), 4);
    out.insert(out.end(), canonicalPath.begin(), canonicalPath.end());
    putLE(out, static_cast<std::uint64_t>(st.st_dev), 8);
    putLE(out, static_cast<std::uint64_t>(st.st_ino), 8);
    putLE(out, static_cast<std::uint64_t>(st.st_mtim.tv_sec), 8);
    putLE(out, static_cast<std::uint64_t>(st.st_mtim.tv_nsec), 8);
    return Data(std::move(out));
}

Bookmark::Resolved Bookmark::resolve(const Data& bookmark)
{
    std::optional<Identity> id = parse(bookmark);
    if (!id)
        throw corrupt();
    struct stat st {};
    if (::stat(id->path.c_str(), &st) != 0)
        throw PlatformError::fromErrno(errno, id->path);
    Resolved result;
    result.url = Url::fromFilePath(id->path, S_ISDIR(st.st_mode));
    // Only device and inode count: an edit in place stays fresh, while a new file renamed over the
    // old one makes the bookmark stale.
    result.isStale = static_cast<std::uint64_t>(st.st_dev) != id->device
        || static_cast<std::uint64_t>(st.st_ino) != id->inode;
    return result;
}

Url Bookmark::storedUrl(const Data& bookmark)
{
    std::optional<Identity> id = parse(bookmark);
    if (!id)
        throw corrupt();
    // Whether the path is a directory cannot be told without stat, so the URL is made as a plain
    // file's.
    return Url::fromFilePath(id->path, false);
}

} // namespace platform
