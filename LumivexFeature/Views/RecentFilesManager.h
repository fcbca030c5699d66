#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Foundation/Url.h"
#include "Platform/Foundation/UserDefaults.h"

namespace LumivexFeature {

// The last ten media files the user opened, newest first, kept across
// launches as bookmarks under "recentMediaFiles". One list for the whole
// application; main thread only.
//
// The list changes at once; storing it (a bookmark per file, then the
// defaults file) is file I/O and runs on a writer thread of its own, so the
// window never waits on the disk. Lists are stored in the order they were
// made: a list not yet stored when a newer one comes is replaced by it, never
// written after it. Destroying the manager, waitForPendingWrites() or
// finishWrites() lets what is pending finish.
class RecentFilesManager : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t maxRecentFiles = 10;
    static constexpr const char* userDefaultsKey = "recentMediaFiles";

    // The application's list over the standard defaults, made (and loaded)
    // on first use.
    static RecentFilesManager& shared();

    // A list over `defaults` (tests; the application uses shared()). Loads
    // the stored list at once.
    explicit RecentFilesManager(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // Stores a list; called on the writer thread, one list at a time.
    using Store = std::function<void(const std::vector<platform::Url>&)>;
    // A list stored by `store` instead of as bookmarks in `defaults` (tests).
    RecentFilesManager(platform::UserDefaults& defaults, Store store, QObject* parent = nullptr);
    ~RecentFilesManager() override;

    const std::vector<platform::Url>& recentFiles() const { return recentFiles_; }
    // Replaces the list; observers hear of it only when it differs.
    void setRecentFiles(std::vector<platform::Url> files);

    // Moves or puts `url` at the front, keeps ten, and stores the list.
    void addRecentFile(const platform::Url& url);
    // Empties the list (observers always hear of it) and stores an empty list.
    void clearRecentFiles();

    // Returns once every list made so far is stored (quit, tests).
    void waitForPendingWrites();
    // Stores every list made so far and ends the writer thread, joined
    // before this returns (the next change starts it again). For quit: no
    // thread outlives `main`.
    void finishWrites();

Q_SIGNALS:
    void recentFilesChanged();

private:
    void loadRecentFiles();
    void saveRecentFiles();
    void storeAsBookmarks(const std::vector<platform::Url>& files);
    void writeLoop();

    platform::UserDefaults& defaults_;
    Store store_;
    std::vector<platform::Url> recentFiles_;

    // The writer: the newest list not yet taken, whether one is being stored.
    std::mutex writeMutex_;
    std::condition_variable writeChanged_;
    std::optional<std::vector<platform::Url>> pendingWrite_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

} // namespace LumivexFeature
