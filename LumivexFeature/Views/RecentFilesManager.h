#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Foundation/UserDefaults.h"

namespace LumivexFeature {

// The last ten media files the user opened, newest first, kept across
// launches as bookmarks under "recentMediaFiles". One list for the whole
// application; main thread only.
//
// Nothing here touches a listed file on the calling thread: a file may sit on
// a network mount that stopped answering, where a look at it never returns.
// The stored list is taken as it reads; whether each entry's file is still
// there is asked on a thread of that entry's own, and an entry whose file is
// gone is dropped once the answer is back on the main thread (an entry that
// never answers stays). Storing the list (a bookmark per file, then the
// defaults file) runs on a writer thread of its own; each file's bookmark is
// made on a thread of that file's own, waited for a short while only: a file
// that does not answer keeps the bookmark it had (or is left out) and never
// holds the files after it, nor the quit. Lists are stored in the order they
// were made: a list not yet stored when a newer one comes is replaced by it,
// never written after it. Destroying the manager, waitForPendingWrites() or
// finishWrites() lets what is pending finish.
//
// Several players may run at once, each with a manager over the same file.
// What one stores is not its list from memory but its changes (files
// opened, a clear, files found gone) made to the list as the file holds it
// at that moment, in turn with the others: none drops what another added.
// The list then shown is the one stored. A store that cannot have its turn
// on the file within the settings' bound (another player holds the lock) is
// never written without it: it is tried again a little later, and at the
// quit once more within the quit's bound, after which it is given up with
// one warning that names the changes not kept.
class RecentFilesManager : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t maxRecentFiles = 10;
    static constexpr const char* userDefaultsKey = "recentMediaFiles";
    // How long the writer waits for the bookmarks of a list before it stores
    // what it has: a file on a mount that answers at all answers well within it.
    static constexpr std::chrono::milliseconds bookmarkBound {500};
    // How soon a list the settings file's lock kept out (another player
    // holds it) is tried again.
    static constexpr std::chrono::milliseconds retryInterval {500};

    // The application's list over the standard defaults, made (and loaded)
    // on first use.
    static RecentFilesManager& shared();

    // A list over `defaults` (tests; the application uses shared()). Loads
    // the stored list at once.
    explicit RecentFilesManager(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // Stores a list; called on the writer thread, one list at a time.
    using Store = std::function<void(const std::vector<platform::Url>&)>;
    // A list stored by `store` instead of as bookmarks in `defaults` (tests;
    // an empty one stores bookmarks), whose loaded entries' checks answer
    // through `executor` (default: the main thread's).
    RecentFilesManager(platform::UserDefaults& defaults, Store store, QObject* parent = nullptr,
                       platform::Executor* executor = nullptr);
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
    // thread outlives `main` but those held by the kernel in a look at a
    // file, which hold nothing of the manager's.
    void finishWrites();

Q_SIGNALS:
    void recentFilesChanged();

private:
    // At an exit() that a library calls while the application runs (the
    // display has gone): the list waiting has its last try, as at the quit,
    // within a short bound, and the changes not kept are named; the writer
    // is not joined, since the process ends right after.
    void lastTryAtLibraryExit();
    struct Shared;
    struct Change {
        enum class Kind { add, clear, drop };
        Kind kind;
        platform::Url url;
    };

    // The line that says which changes the settings file's lock kept out
    // to the end.
    static std::string notKeptLine(const std::string& settingsFile, const std::vector<Change>& changes);
    void loadRecentFiles();
    void checkLoadedEntry(const platform::Url& url, const platform::Data& bookmark);
    // `url` was found to be no file (a FIFO, a folder, a device): out of the
    // list, and of the stored one with the next store, made now.
    void dropNonFile(const platform::Url& url);
    void saveRecentFiles();
    // Whether the list was stored or given up; false when the settings
    // file's lock kept it out, to be tried again.
    bool storeAsBookmarks(const std::vector<platform::Url>& files, const std::vector<Change>& changes,
                          std::uint64_t generation, bool makeBookmarks);
    void writeLoop();
    // The list as stored after the changes of `generation`, back on the main thread.
    void takeStoredList(std::uint64_t generation, std::vector<platform::Url> stored);

    platform::UserDefaults& defaults_;
    Store store_;
    platform::Executor& executor_;
    std::vector<platform::Url> recentFiles_;
    // Loaded entries whose check has not answered and that the user has not
    // opened since: a check that finds the file gone drops only those.
    std::vector<platform::Url> unchecked_;
    // Changes not yet handed to the writer, and the number of lists handed.
    std::vector<Change> changes_;
    std::uint64_t generation_ = 0;

    // With the threads that look at files, which may outlive the manager.
    std::shared_ptr<Shared> shared_;
    std::thread writer_;
};

} // namespace LumivexFeature
