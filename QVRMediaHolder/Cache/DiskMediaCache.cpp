#include "QVRMediaHolder/Cache/DiskMediaCache.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <fcntl.h>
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

platform::Data readWholeFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw errnoError(errno, path);
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            throw errnoError(error, path);
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return platform::Data(std::move(bytes));
}

// Writes the bytes to a new temporary file beside the target and renames it
// over the target, so that a reader sees the old file or the whole new one and
// a failed write leaves the old file in place.
void writeFileAtomically(const fs::path& folder, const std::string& name, const platform::Data& bytes)
{
    const fs::path target = folder / name;
    std::string tempPath = (folder / ("." + name + ".XXXXXX")).string();
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0)
        throw errnoError(errno, target);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        throw errnoError(error, target);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        throw errnoError(error, target);
    }
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        throw errnoError(error, target);
    }
}

bool fileExists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

DiskMediaCache::DiskMediaCache(std::optional<fs::path> cacheDirectory, std::int64_t maxSizeBytes, double maxAge,
                               const platform::Clock& clock)
    : cacheDirectory_(cacheDirectory ? std::move(cacheDirectory) : defaultCacheDirectory())
    , maxSizeBytes_(maxSizeBytes)
    , maxAge_(maxAge)
    , clock_(clock)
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

void DiskMediaCache::ensureSetup()
{
    if (!cacheDirectory_)
        throw platform::PlatformError(
            std::string(platform::NSCocoaErrorDomain), platform::NSFileNoSuchFileError,
            {{std::string(platform::NSLocalizedDescriptionKey),
              std::string("No cache folder: neither XDG_CACHE_HOME nor HOME names an absolute folder")}});
    if (!fileExists(*cacheDirectory_)) {
        std::error_code ec;
        fs::create_directories(*cacheDirectory_, ec);
        if (ec)
            throw errnoError(ec.value(), *cacheDirectory_);
    }
    if (metadataIndex_.empty())
        loadMetadataIndex();
}

void DiskMediaCache::loadMetadataIndex()
{
    const fs::path indexPath = metadataIndexURL();
    if (!fileExists(indexPath))
        return;
    Index loaded;
    try {
        loaded = platform::coding::PropertyListDecoder().decode<Index>(readWholeFile(indexPath));
    } catch (...) {
        // The records are lost, so the entry files they named can never be
        // found again: remove them rather than leave them on disk for ever.
        metadataIndex_.clear();
        currentSizeBytes_ = 0;
        std::error_code ec;
        for (fs::directory_iterator it(*cacheDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (looksLikeEntryFileName(name)) {
                std::error_code removeError;
                fs::remove(it->path(), removeError);
            }
        }
        return;
    }
    // The index file is outside input: keep only records that name a plain
    // file in this folder, the very name their key gives, with a size that
    // adds up.
    Index accepted;
    std::int64_t total = 0;
    for (auto& [name, record] : loaded) {
        if (!isSafeFileName(name) || name != record.key.filename() || record.sizeBytes < 0)
            continue;
        std::int64_t sum = 0;
        if (!checkedAdd(total, record.sizeBytes, sum))
            continue;
        total = sum;
        accepted.emplace(name, std::move(record));
    }
    metadataIndex_ = std::move(accepted);
    currentSizeBytes_ = total;
    pruneExpiredLocked();
}

void DiskMediaCache::saveMetadataIndex()
{
    const platform::Data bytes = platform::coding::PropertyListEncoder().encode(metadataIndex_);
    writeFileAtomically(*cacheDirectory_, indexFileName, bytes);
}

void DiskMediaCache::saveMetadataIndexIgnoringFailure()
{
    if (!cacheDirectory_)
        return;
    try {
        saveMetadataIndex();
    } catch (...) {
        // The index in memory stands; the next successful save catches up.
    }
}

void DiskMediaCache::deleteEntryFile(const std::string& name) const
{
    if (!cacheDirectory_)
        return;
    std::error_code ec;
    fs::remove(entryURL(name), ec);
}

void DiskMediaCache::dropRecord(Index::iterator it, bool deleteFile)
{
    currentSizeBytes_ -= it->second.sizeBytes;
    const std::string name = it->first;
    metadataIndex_.erase(it);
    if (deleteFile)
        deleteEntryFile(name);
}

void DiskMediaCache::evictLRU(const std::string& keep)
{
    auto pick = metadataIndex_.end();
    for (auto it = metadataIndex_.begin(); it != metadataIndex_.end(); ++it) {
        if (it->first == keep)
            continue;
        if (pick == metadataIndex_.end() || it->second.accessedAt < pick->second.accessedAt)
            pick = it;
    }
    if (pick != metadataIndex_.end())
        dropRecord(pick, true);
}

void DiskMediaCache::pruneExpiredLocked()
{
    const double now = clock_.now();
    std::vector<std::string> expired;
    for (const auto& [name, record] : metadataIndex_)
        if (isExpired(record, now))
            expired.push_back(name);
    if (expired.empty())
        return;
    for (const auto& name : expired)
        dropRecord(metadataIndex_.find(name), true);
    saveMetadataIndexIgnoringFailure();
}

void DiskMediaCache::storeEncoded(const platform::Data* bytes, const std::exception_ptr& encodeError,
                                  const std::string& typeName, const MediaCacheKey& key)
{
    std::lock_guard lock(mutex_);
    ensureSetup();
    if (encodeError || bytes == nullptr)
        throw MediaCacheError::encodingFailed(encodeError);

    const std::string name = filename(key);
    const auto length = static_cast<std::int64_t>(bytes->size());

    // The value being replaced leaves when the new one lands, so its size does
    // not count against the limit and it is not itself evicted.
    auto existing = metadataIndex_.find(name);
    const std::int64_t replacedSize = existing != metadataIndex_.end() ? existing->second.sizeBytes : 0;
    auto othersPresent = [&] {
        return metadataIndex_.size() > (metadataIndex_.count(name) != 0 ? 1u : 0u);
    };
    auto wouldExceed = [&] {
        // Both sizes are non-negative, so only the addition can overflow,
        // and a sum too large for 64 bits exceeds any limit.
        std::int64_t total = 0;
        return !checkedAdd(currentSizeBytes_ - replacedSize, length, total) || total > maxSizeBytes_;
    };
    while (wouldExceed() && othersPresent())
        evictLRU(name);

    try {
        writeFileAtomically(*cacheDirectory_, name, *bytes);
    } catch (...) {
        throw MediaCacheError::ioError(std::current_exception());
    }

    const platform::Date now = platform::Date::now(clock_);
    currentSizeBytes_ -= replacedSize;
    std::int64_t total = 0;
    currentSizeBytes_ = checkedAdd(currentSizeBytes_, length, total) ? total : std::numeric_limits<std::int64_t>::max();
    metadataIndex_.insert_or_assign(
        name, diskcache::CacheMetadata{
                  diskcache::CodableCacheKey{mediaIDHash(key.mediaID()), std::string(rawValue(key.dataType())),
                                             key.variant()},
                  now, now, length, typeName});
    saveMetadataIndex();
}

std::optional<platform::Data> DiskMediaCache::retrieveBytes(const MediaCacheKey& key)
{
    std::lock_guard lock(mutex_);
    ensureSetup();
    const std::string name = filename(key);
    auto it = metadataIndex_.find(name);
    if (it == metadataIndex_.end()) {
        ++missCount_;
        return std::nullopt;
    }
    const double now = clock_.now();
    if (isExpired(it->second, now)) {
        dropRecord(it, true);
        saveMetadataIndexIgnoringFailure();
        ++missCount_;
        return std::nullopt;
    }
    const fs::path path = entryURL(name);
    if (!fileExists(path)) {
        dropRecord(it, false);
        saveMetadataIndexIgnoringFailure();
        ++missCount_;
        return std::nullopt;
    }
    ++hitCount_;
    it->second.accessedAt = platform::Date(now);
    saveMetadataIndexIgnoringFailure();
    try {
        return readWholeFile(path);
    } catch (...) {
        throw MediaCacheError::decodingFailed(std::current_exception());
    }
}

void DiskMediaCache::remove(const MediaCacheKey& key)
{
    std::lock_guard lock(mutex_);
    try {
        ensureSetup();
    } catch (...) {
        // Removing goes on with what is known.
    }
    const std::string name = filename(key);
    if (auto it = metadataIndex_.find(name); it != metadataIndex_.end())
        dropRecord(it, false);
    deleteEntryFile(name);
    saveMetadataIndexIgnoringFailure();
}

void DiskMediaCache::removeAll(const MediaID& mediaID)
{
    std::lock_guard lock(mutex_);
    try {
        ensureSetup();
    } catch (...) {
        // Removing goes on with what is known.
    }
    const std::string hash = mediaIDHash(mediaID);
    std::vector<std::string> names;
    for (const auto& [name, record] : metadataIndex_)
        if (record.key.mediaIDHash == hash)
            names.push_back(name);
    for (const auto& name : names)
        dropRecord(metadataIndex_.find(name), true);
    saveMetadataIndexIgnoringFailure();
}

void DiskMediaCache::clear()
{
    std::lock_guard lock(mutex_);
    metadataIndex_.clear();
    currentSizeBytes_ = 0;
    hitCount_ = 0;
    missCount_ = 0;
    if (!cacheDirectory_)
        return;
    std::error_code ec;
    std::vector<fs::path> items;
    for (fs::directory_iterator it(*cacheDirectory_, ec), end; !ec && it != end; it.increment(ec))
        items.push_back(it->path());
    for (const auto& item : items) {
        std::error_code removeError;
        fs::remove_all(item, removeError);
    }
}

bool DiskMediaCache::contains(const MediaCacheKey& key) const
{
    std::lock_guard lock(mutex_);
    const std::string name = filename(key);
    auto it = metadataIndex_.find(name);
    if (it == metadataIndex_.end() || isExpired(it->second, clock_.now()))
        return false;
    return fileExists(entryURL(name));
}

CacheStatistics DiskMediaCache::statistics() const
{
    std::lock_guard lock(mutex_);
    return CacheStatistics{static_cast<std::int64_t>(metadataIndex_.size()), currentSizeBytes_, hitCount_, missCount_};
}

void DiskMediaCache::pruneExpired()
{
    std::lock_guard lock(mutex_);
    pruneExpiredLocked();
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
