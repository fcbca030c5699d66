#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Cache/MediaCache.h"

namespace QVRMediaHolder {

namespace diskcache {

// A key as written to the index.
struct CodableCacheKey {
    std::string mediaIDHash;
    std::string dataType;
    std::optional<std::string> variant;

    // mediaIDHash + "_" + dataType [+ "_" + variant] + ".cache", with every
    // variant byte outside [A-Za-z0-9._-] written as "%" and two upper-case
    // hex digits, so that no variant can leave the cache folder or clash with
    // another variant's name.
    std::string filename() const;

    friend bool operator==(const CodableCacheKey&, const CodableCacheKey&) = default;
};

// One index record.
struct CacheMetadata {
    CodableCacheKey key;
    platform::Date createdAt;
    platform::Date accessedAt;
    std::int64_t sizeBytes = 0;
    std::string dataTypeName;
};

void encode(platform::coding::Encoder& encoder, const CodableCacheKey& value);
void decode(platform::coding::Decoder& decoder, CodableCacheKey& value);
void encode(platform::coding::Encoder& encoder, const CacheMetadata& value);
void decode(platform::coding::Decoder& decoder, CacheMetadata& value);

} // namespace diskcache

// Level-2 cache: one binary property list per entry in a cache folder, and an
// index "_index.plist" recording each entry's key, store and last-use times,
// size and value type. The total size stays under a byte limit by evicting the
// least recently used entries on store; entries older than the age limit
// (counted from their store) read as absent. Entries outlive the process.
//
// Operations run one at a time (the cache's operation lock is held for the
// whole of each, file work included, and never while encoding or decoding a
// value or calling anything outside the cache). Call them off the main thread.
// Every file is written to a temporary file in the same folder and renamed.
class DiskMediaCache {
public:
    // Touches no file. An absent folder means defaultCacheDirectory(); when
    // that is absent too, every operation that needs the folder fails (store,
    // retrieve) or does nothing.
    DiskMediaCache(std::optional<std::filesystem::path> cacheDirectory, std::int64_t maxSizeBytes, double maxAge,
                   const platform::Clock& clock = platform::systemClock());
    DiskMediaCache(const DiskMediaCache&) = delete;
    DiskMediaCache& operator=(const DiskMediaCache&) = delete;

    // The default folder, 500,000,000 bytes, seven days.
    static const std::shared_ptr<DiskMediaCache>& shared();

    // "QVRMediaHolder" in the user's cache folder: $XDG_CACHE_HOME, else
    // $HOME/.cache. Only absolute paths count (a relative one would land in
    // the working directory); absent when neither gives one.
    static std::optional<std::filesystem::path> defaultCacheDirectory();
    static std::optional<std::filesystem::path> defaultCacheDirectory(const char* xdgCacheHome, const char* home);

    // The decimal text of a run-stable signed 64-bit hash of the identity's
    // UUID, content hash and bookmark hash (an absent hash differs from every text).
    static std::string mediaIDHash(const MediaID& mediaID);
    // The entry file name of a key (see CodableCacheKey::filename).
    static std::string filename(const MediaCacheKey& key);

    const std::optional<std::filesystem::path>& cacheDirectory() const { return cacheDirectory_; }
    std::int64_t maxSizeBytes() const { return maxSizeBytes_; }
    double maxAge() const { return maxAge_; }

    // Encodes the value and writes it under the key, evicting least recently
    // used entries first as needed (a value larger than the limit empties the
    // cache and is stored). Fails with the file system's error when the folder
    // cannot be made, MediaCacheError::encodingFailed, MediaCacheError::ioError
    // when the entry cannot be written (the index and the size then stay as
    // they were, apart from evicted entries), or the error of saving the index.
    template <CacheableValue T>
    void store(const T& value, const MediaCacheKey& key)
    {
        std::optional<platform::Data> bytes;
        std::exception_ptr encodeError;
        try {
            bytes = platform::coding::PropertyListEncoder().encode(value);
        } catch (...) {
            encodeError = std::current_exception();
        }
        storeEncoded(bytes ? &*bytes : nullptr, encodeError, cacheTypeName<T>(), key);
    }

    // The value, or nothing (no record, expired, or the file has vanished).
    // A file that cannot be read or decoded as T fails with
    // MediaCacheError::decodingFailed and still counts as a hit.
    template <CacheableValue T>
    std::optional<T> retrieve(const MediaCacheKey& key)
    {
        std::optional<platform::Data> bytes = retrieveBytes(key);
        if (!bytes)
            return std::nullopt;
        try {
            return platform::coding::PropertyListDecoder().decode<T>(*bytes);
        } catch (...) {
            throw MediaCacheError::decodingFailed(std::current_exception());
        }
    }

    void remove(const MediaCacheKey& key);
    void removeAll(const MediaID& mediaID);
    // Empties the index and the counters and deletes every item in the folder
    // (the folder stays).
    void clear();
    // A live record whose file exists; counts nothing.
    bool contains(const MediaCacheKey& key) const;
    CacheStatistics statistics() const;
    void pruneExpired();
    std::int64_t sizeBytes() const;
    // The used fraction of the limit (0.5 when half full).
    double usagePercent() const;

private:
    using Index = std::map<std::string, diskcache::CacheMetadata>;

    void storeEncoded(const platform::Data* bytes, const std::exception_ptr& encodeError, const std::string& typeName,
                      const MediaCacheKey& key);
    std::optional<platform::Data> retrieveBytes(const MediaCacheKey& key);

    // All below run with mutex_ held.
    void ensureSetup();
    void loadMetadataIndex();
    void saveMetadataIndex();
    void saveMetadataIndexIgnoringFailure();
    std::filesystem::path metadataIndexURL() const;
    std::filesystem::path entryURL(const std::string& filename) const;
    void evictLRU(const std::string& keep);
    void pruneExpiredLocked();
    void dropRecord(Index::iterator it, bool deleteFile);
    void deleteEntryFile(const std::string& filename) const;
    bool isExpired(const diskcache::CacheMetadata& record, double now) const;

    const std::optional<std::filesystem::path> cacheDirectory_;
    const std::int64_t maxSizeBytes_;
    const double maxAge_;
    const platform::Clock& clock_;

    mutable std::mutex mutex_;
    Index metadataIndex_;
    std::int64_t hitCount_ = 0;
    std::int64_t missCount_ = 0;
    std::int64_t currentSizeBytes_ = 0;
};

static_assert(MediaCache<DiskMediaCache>);

} // namespace QVRMediaHolder
