#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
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

// A change to the index not yet in the index file because saving it failed;
// it is replayed onto the file's records at the next update.
struct PendingChange {
    enum class Kind { put, touch, drop };
    Kind kind = Kind::put;
    CacheMetadata record; // put: the new record; touch: with its new accessedAt; drop: the record removed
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
// Several caches may share one folder, in this process or in others (two
// player processes share the default folder). Every change to the index runs
// with the folder locked (flock on the folder itself, so that clear() cannot
// delete the lock) on the index as it stands in the file, which is then saved
// whole; so no process overwrites another's records. The folder lock is
// waited for at most `lockWait`: then the operation fails (a retrieve is a
// miss), so that a stopped process holding it stalls no other. The lock that
// counters and statistics wait on is never held during file work, and an
// entry's bytes are read with no lock held at all. A folder that is a symbolic
// link is refused; files in it are read only when they are regular files (no
// symlink followed, no FIFO or device opened), and no further than the size
// their record gives; an entry file larger than its record or than the limit
// is removed unread. Every file is written to a temporary file in the same
// folder, locked by its writer, and renamed; temporary files whose writer is
// gone are removed when the cache opens. Call it off the main thread.
class DiskMediaCache {
public:
    // Touches no file. An absent folder means defaultCacheDirectory(); when
    // that is absent too, every operation that needs the folder fails (store,
    // retrieve) or does nothing.
    DiskMediaCache(std::optional<std::filesystem::path> cacheDirectory, std::int64_t maxSizeBytes, double maxAge,
                   const platform::Clock& clock = platform::systemClock(),
                   std::chrono::milliseconds lockWait = defaultLockWait);

    // How long an operation waits for another cache's hold on the folder.
    static constexpr std::chrono::milliseconds defaultLockWait {5000};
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
    // cannot be made, is a symbolic link or stays locked by another process
    // for longer than `lockWait`; with MediaCacheError::encodingFailed; with
    // MediaCacheError::ioError when the entry cannot be written (the index and
    // the size then stay as they were, apart from evicted entries); or with
    // the error of saving the index.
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

    // The value, or nothing (no record, expired, the file has vanished, the
    // file is larger than its record or than the limit, or the folder stayed
    // locked by another process for longer than `lockWait`). An expired or
    // oversized entry is removed from the index and the folder.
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
    using Changes = std::map<std::string, diskcache::PendingChange>;
    // One operation's work on the index as it stands in the file, with the
    // folder locked: it changes `index`, notes each change in `made`, does the
    // file work that must not interleave with other caches (renames and
    // deletions), and answers whether the index must be saved.
    using IndexChange = std::function<bool(Index& index, Changes& made)>;

    void storeEncoded(const platform::Data* bytes, const std::exception_ptr& encodeError, const std::string& typeName,
                      const MediaCacheKey& key);
    std::optional<platform::Data> retrieveBytes(const MediaCacheKey& key);

    // Makes the folder when missing; fails with the file system's error, or
    // when the folder is a symbolic link.
    void ensureFolder() const;
    // Reads the index file under the folder lock, opens the cache on first
    // use (removing temporary files whose writer is gone, adopting unrecorded
    // entry files that fit the limit, pruning expired ones), replays
    // changes an earlier failed save left, runs the change, saves when asked,
    // and takes the result as the index in memory. A failure of the change is
    // rethrown; a failure to save only when `reportSaveFailure`.
    void updateIndex(const IndexChange& change, bool reportSaveFailure);
    // Drops matching records from memory alone, when the folder cannot be set up.
    void forgetRecords(const std::function<bool(const diskcache::CacheMetadata&)>& matches);
    // Drops the least recently used record but `keep` and deletes its file;
    // gives the size it freed.
    std::int64_t evictLRU(Index& index, const std::string& keep, Changes& made) const;
    // Drops the expired records of `index` and deletes their files.
    bool pruneExpiredRecords(Index& index, Changes& made, double now) const;
    void saveMetadataIndex(const Index& index) const;
    std::filesystem::path metadataIndexURL() const;
    std::filesystem::path entryURL(const std::string& filename) const;
    void deleteEntryFile(const std::string& filename) const;
    bool isExpired(const diskcache::CacheMetadata& record, double now) const;

    const std::optional<std::filesystem::path> cacheDirectory_;
    const std::int64_t maxSizeBytes_;
    const double maxAge_;
    const platform::Clock& clock_;
    const std::chrono::milliseconds lockWait_;

    // One index update at a time in this instance (the folder lock orders it
    // against other instances and processes). File work happens under it.
    std::mutex updateMutex_;

    // Guards the fields below; held for reads and writes of them only.
    mutable std::mutex mutex_;
    Index metadataIndex_;
    Changes pending_;
    bool opened_ = false;
    std::int64_t hitCount_ = 0;
    std::int64_t missCount_ = 0;
    std::int64_t currentSizeBytes_ = 0;
};

static_assert(MediaCache<DiskMediaCache>);

} // namespace QVRMediaHolder
