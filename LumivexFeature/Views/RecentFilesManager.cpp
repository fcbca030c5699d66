#include "LumivexFeature/Views/RecentFilesManager.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include <pthread.h>
#include <sys/stat.h>

#include "Platform/Foundation/ApplicationEnd.h"
#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Logger.h"

namespace LumivexFeature {

// What the writer and the threads that look at files share. Those threads
// may be held by the kernel for good (a mount that never answers) and so
// outlive the manager: they hold this, never the manager.
struct RecentFilesManager::Shared {
    std::mutex mutex;
    std::condition_variable changed;

    // The writer: the newest list not yet taken, whether its files'
    // bookmarks are to be made again for it (not for a list stored again
    // only because a bookmark came late), whether one is being stored, the
    // last list taken.
    std::optional<std::vector<platform::Url>> pendingWrite;
    bool pendingMakes = true;
    bool writing = false;
    bool stopping = false;
    bool writerRunning = false;
    std::vector<platform::Url> lastTaken;
    // A list the settings file's lock kept out is tried again then; at the
    // writer's end it has one more try, within the quit's bound.
    std::optional<std::chrono::steady_clock::time_point> retryAt;
    bool lastTry = false;
    // The changes that made the pending list, in the order made; the
    // generation of the pending list and of the last one taken.
    std::vector<Change> pendingChanges;
    std::uint64_t pendingGeneration = 0;
    std::uint64_t lastGeneration = 0;
    // The list last stored, with the entries the file lacks (by their URL's
    // text: left out for want of a bookmark, or all when the file did not
    // take the list), which go back where they were at the next store.
    std::vector<platform::Url> lastStored;
    std::set<std::string> leftOut;

    // Per file (its URL's text): the bookmark last made or loaded; the files
    // whose bookmark is being made; those of them the writer is waiting for.
    std::map<std::string, platform::Data> bookmarks;
    std::set<std::string> making;
    std::set<std::string> awaited;

    // Where the checks of loaded entries and the stored lists answer, and
    // the manager their answers go to; none once the manager is gone. The
    // answers run on the manager's thread, where it goes too, and look it up
    // here. A QPointer would not do: these threads may let go of this (and of
    // the guards they were given) as the manager goes, and Qt counts the
    // guards of a QObject inside itself, where a thread sanitizer cannot
    // see how that count orders the last guard's release before its delete.
    platform::Executor* executor = nullptr;
    RecentFilesManager* owner = nullptr;

    // The manager, on its own thread; none once it is gone.
    RecentFilesManager* ownerNow()
    {
        std::lock_guard lock(mutex);
        return owner;
    }
};

namespace {

// A thread that looks at one file and may never come back: nothing waits
// for it, and it holds only what it was given.
template <class Work>
bool startFileThread(const char* name, Work work)
{
    try {
        std::thread([name, work = std::move(work)]() mutable {
            pthread_setname_np(pthread_self(), name);
            work();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

std::string RecentFilesManager::notKeptLine(const std::string& settingsFile, const std::vector<Change>& changes)
{
    std::string what;
    for (const auto& change : changes) {
        if (!what.empty())
            what += ", ";
        switch (change.kind) {
        case Change::Kind::add: what += "added " + change.url.lastPathComponent(); break;
        case Change::Kind::clear: what += "cleared"; break;
        case Change::Kind::drop: what += "dropped " + change.url.lastPathComponent(); break;
        }
    }
    return "The settings file " + settingsFile + " stayed locked: the changes to the recent files are not kept ("
           + what + ")";
}

RecentFilesManager& RecentFilesManager::shared()
{
    static RecentFilesManager* instance = [] {
        auto* made = new RecentFilesManager(platform::UserDefaults::standard());
        // Runs before the standard defaults' own, which come first.
        platform::atLibraryExit([made](int) { made->lastTryAtLibraryExit(); });
        return made;
    }();
    return *instance;
}

void RecentFilesManager::lastTryAtLibraryExit()
{
    // Time for the bookmarks of a list not yet stored, and a turn on the
    // file, which takes the lock only if it is free now.
    constexpr std::chrono::milliseconds bound {1000};
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->changed.notify_all();
    shared_->changed.wait_for(lock, bound, [this] { return !shared_->writerRunning; });
}

RecentFilesManager::RecentFilesManager(platform::UserDefaults& defaults, QObject* parent)
    : RecentFilesManager(defaults, Store{}, parent)
{
}

RecentFilesManager::RecentFilesManager(platform::UserDefaults& defaults, Store store, QObject* parent,
                                       platform::Executor* executor)
    : QObject(parent)
    , defaults_(defaults)
    , store_(std::move(store))
    , executor_(executor ? *executor : platform::mainExecutor())
    , shared_(std::make_shared<Shared>())
{
    shared_->executor = &executor_;
    shared_->owner = this;
    loadRecentFiles();
}

RecentFilesManager::~RecentFilesManager()
{
    finishWrites();
    std::lock_guard lock(shared_->mutex);
    shared_->executor = nullptr;
    shared_->owner = nullptr;
}

void RecentFilesManager::finishWrites()
{
    std::thread writer;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        writer = std::move(writer_);
    }
    shared_->changed.notify_all();
    // The writer stores what is pending before it ends; it waits for no file
    // beyond its bound.
    if (writer.joinable())
        writer.join();
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = false;
    shared_->lastTry = false;
}

void RecentFilesManager::waitForPendingWrites()
{
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return !shared_->pendingWrite && !shared_->writing; });
}

void RecentFilesManager::setRecentFiles(std::vector<platform::Url> files)
{
    if (files == recentFiles_)
        return;
    recentFiles_ = std::move(files);
    Q_EMIT recentFilesChanged();
}

void RecentFilesManager::addRecentFile(const platform::Url& url)
{
    // Opened again: a late check of its old bookmark no longer drops it.
    unchecked_.erase(std::remove(unchecked_.begin(), unchecked_.end(), url), unchecked_.end());
    auto files = recentFiles_;
    files.erase(std::remove(files.begin(), files.end(), url), files.end());
    setRecentFiles(files);
    files.insert(files.begin(), url);
    setRecentFiles(files);
    if (files.size() > maxRecentFiles) {
        files.resize(maxRecentFiles);
        setRecentFiles(std::move(files));
    }
    changes_.push_back({Change::Kind::add, url});
    saveRecentFiles();
}

void RecentFilesManager::clearRecentFiles()
{
    recentFiles_.clear();
    unchecked_.clear();
    Q_EMIT recentFilesChanged();
    // The stored list is emptied, also of what other players added to it.
    changes_.clear();
    changes_.push_back({Change::Kind::clear, {}});
    saveRecentFiles();
}

void RecentFilesManager::loadRecentFiles()
{
    // An element that is not bookmark data (another program's or an older
    // version's value) costs only that element, not the whole list.
    auto stored = defaults_.dataElementsValue(userDefaultsKey);
    if (!stored)
        return;
    std::vector<platform::Url> files;
    std::vector<platform::Data> bookmarks;
    for (const auto& data : *stored) {
        try {
            files.push_back(platform::Bookmark::storedUrl(data));
            bookmarks.push_back(data);
        } catch (const platform::Error&) {
            // Damaged bytes: drop the entry.
        }
    }
    {
        std::lock_guard lock(shared_->mutex);
        for (std::size_t i = 0; i < files.size(); ++i)
            shared_->bookmarks.emplace(files[i].absoluteString(), bookmarks[i]);
    }
    setRecentFiles(files);
    unchecked_ = files;
    for (std::size_t i = 0; i < files.size(); ++i)
        checkLoadedEntry(files[i], bookmarks[i]);
}

void RecentFilesManager::checkLoadedEntry(const platform::Url& url, const platform::Data& bookmark)
{
    startFileThread("recentcheck", [shared = shared_, url, bookmark] {
        try {
            platform::Bookmark::resolve(bookmark);
            return;
        } catch (...) {
            // The file is gone: the entry goes (the stored list stays as it
            // is until the next change stores the list).
        }
        std::lock_guard lock(shared->mutex);
        if (!shared->executor)
            return;
        shared->executor->post([shared, url] {
            RecentFilesManager* const self = shared->ownerNow();
            if (!self)
                return;
            auto& unchecked = self->unchecked_;
            const auto found = std::find(unchecked.begin(), unchecked.end(), url);
            if (found == unchecked.end())
                return;
            unchecked.erase(found);
            // Gone for every player: it leaves the stored list too, with the
            // next change stored.
            self->changes_.push_back({Change::Kind::drop, url});
            auto files = self->recentFiles_;
            files.erase(std::remove(files.begin(), files.end(), url), files.end());
            self->setRecentFiles(std::move(files));
        });
    });
}

void RecentFilesManager::dropNonFile(const platform::Url& url)
{
    auto files = recentFiles_;
    const auto found = std::find(files.begin(), files.end(), url);
    if (found == files.end())
        return;
    files.erase(found);
    unchecked_.erase(std::remove(unchecked_.begin(), unchecked_.end(), url), unchecked_.end());
    setRecentFiles(std::move(files));
    // Also from the stored list, where another player may have put it.
    changes_.push_back({Change::Kind::drop, url});
    saveRecentFiles();
}

void RecentFilesManager::saveRecentFiles()
{
    {
        std::lock_guard lock(shared_->mutex);
        // An older list still waiting is superseded: storing it after this
        // one would bring back a list the user has already changed.
        shared_->pendingWrite = recentFiles_;
        shared_->pendingMakes = true;
        // Its changes come after those of the list it replaces.
        shared_->pendingChanges.insert(shared_->pendingChanges.end(), changes_.begin(), changes_.end());
        changes_.clear();
        shared_->pendingGeneration = ++generation_;
        if (!writer_.joinable()) {
            shared_->writerRunning = true;
            try {
                writer_ = std::thread([this] {
                    pthread_setname_np(pthread_self(), "recentfiles");
                    writeLoop();
                });
            } catch (const std::system_error& error) {
                // The list stays in memory and waits: the next change asks
                // for a writer again.
                shared_->writerRunning = false;
                platform::Logger("Lumivex", "RecentFiles")
                    .warning("The recent files are not stored now: a thread could not be made (%s)", error.what());
            }
        }
    }
    shared_->changed.notify_all();
}

void RecentFilesManager::writeLoop()
{
    Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        const auto due = [&] {
            return shared.pendingWrite
                   && (!shared.retryAt || shared.stopping || std::chrono::steady_clock::now() >= *shared.retryAt);
        };
        while (!due() && !shared.stopping) {
            if (shared.pendingWrite && shared.retryAt)
                shared.changed.wait_until(lock, *shared.retryAt);
            else
                shared.changed.wait(lock);
        }
        if (!shared.pendingWrite || (shared.stopping && shared.lastTry)) {
            // A list the lock still kept out at its last try is not written
            // without it: another player's entries may be in the file. The
            // user is told which changes are lost.
            std::string notKept;
            if (shared.pendingWrite && !shared.pendingChanges.empty())
                notKept = notKeptLine(defaults_.filePath(), shared.pendingChanges);
            shared.pendingWrite.reset();
            shared.pendingChanges.clear();
            shared.retryAt.reset();
            shared.writerRunning = false;
            shared.changed.notify_all();
            lock.unlock();
            if (!notKept.empty())
                platform::Logger("Lumivex", "RecentFiles").warning(notKept);
            return;
        }
        if (shared.stopping)
            shared.lastTry = true;
        std::vector<platform::Url> files = std::move(*shared.pendingWrite);
        const bool makes = shared.pendingMakes;
        std::vector<Change> changes = std::exchange(shared.pendingChanges, {});
        const std::uint64_t generation = shared.pendingGeneration;
        shared.pendingWrite.reset();
        shared.retryAt.reset();
        shared.lastTaken = files;
        shared.lastGeneration = generation;
        shared.writing = true;
        lock.unlock();
        bool locked = false;
        if (store_)
            store_(files);
        else
            locked = !storeAsBookmarks(files, changes, generation, makes);
        lock.lock();
        shared.writing = false;
        if (locked) {
            // Tried again a little later, its changes before any made since
            // (a newer list, if one came, already holds its entries).
            if (!shared.pendingWrite) {
                shared.pendingWrite = files;
                shared.pendingMakes = false;
                shared.pendingGeneration = generation;
            }
            shared.pendingChanges.insert(shared.pendingChanges.begin(), changes.begin(), changes.end());
            shared.retryAt = std::chrono::steady_clock::now() + retryInterval;
        }
        shared.changed.notify_all();
    }
}

bool RecentFilesManager::storeAsBookmarks(const std::vector<platform::Url>& files, const std::vector<Change>& changes,
                                          std::uint64_t generation, bool makeBookmarks)
{
    Shared& shared = *shared_;
    {
        std::unique_lock lock(shared.mutex);
        if (makeBookmarks) {
            // Each file's bookmark on a thread of its own, all at once: a
            // file the kernel holds holds only its own. One already being
            // made (held since an earlier list) is not asked again.
            for (const auto& url : files) {
                const std::string key = url.absoluteString();
                if (shared.making.count(key) != 0)
                    continue;
                shared.making.insert(key);
                shared.awaited.insert(key);
                const bool started = startFileThread("recentbookmark", [shared = shared_, url, key] {
                    std::optional<platform::Data> made;
                    try {
                        made = platform::Bookmark::create(url);
                    } catch (...) {
                        // Kept in memory for this run; missing after the next launch.
                    }
                    // Only files are recent files: a FIFO, a folder or a
                    // device that was opened (and that its load refused)
                    // leaves the list, shown and stored.
                    struct stat named {};
                    const bool notAFile = ::stat(url.path().c_str(), &named) == 0 && !S_ISREG(named.st_mode);
                    if (notAFile)
                        made.reset();
                    std::lock_guard lock(shared->mutex);
                    if (notAFile && shared->executor)
                        shared->executor->post([shared, url] {
                            if (RecentFilesManager* const self = shared->ownerNow())
                                self->dropNonFile(url);
                        });
                    if (made)
                        shared->bookmarks[key] = std::move(*made);
                    else
                        shared->bookmarks.erase(key);
                    shared->making.erase(key);
                    const bool late = shared->awaited.count(key) == 0;
                    // Came after its list was stored without it: the newest
                    // list taken is stored again, with what is known now.
                    if (late && shared->writerRunning && !shared->stopping && !shared->pendingWrite
                        && std::find(shared->lastTaken.begin(), shared->lastTaken.end(), url)
                            != shared->lastTaken.end()) {
                        shared->pendingWrite = shared->lastTaken;
                        shared->pendingMakes = false;
                        shared->pendingGeneration = shared->lastGeneration;
                    }
                    shared->changed.notify_all();
                });
                if (!started) {
                    shared.making.erase(key);
                    shared.awaited.erase(key);
                }
            }
            // Those that have not answered by then keep the bookmarks they
            // had; once one answers, the list is stored again.
            shared.changed.wait_for(lock, bookmarkBound, [&] {
                return std::none_of(shared.awaited.begin(), shared.awaited.end(),
                                    [&](const std::string& key) { return shared.making.count(key) != 0; });
            });
            shared.awaited.clear();
        }
    }
    std::vector<platform::Url> merged;
    const auto update = defaults_.updateDataArray(userDefaultsKey, [&](std::optional<std::vector<platform::Data>> inFile) {
        // The list as the file holds it now: another player may have stored
        // its own changes since this one last looked.
        std::map<std::string, platform::Data> theirs;
        for (const auto& data : inFile.value_or(std::vector<platform::Data> {})) {
            try {
                platform::Url url = platform::Bookmark::storedUrl(data);
                if (theirs.emplace(url.absoluteString(), data).second)
                    merged.push_back(std::move(url));
            } catch (const platform::Error&) {
                // Damaged bytes: dropped, as a load drops them.
            }
        }
        std::lock_guard lock(shared.mutex);
        // This player's entries that the file lacks only for want of a
        // bookmark (one that came late, say), or because the file did not
        // take the last list, go back where they were.
        for (std::size_t i = 0; i < shared.lastStored.size(); ++i) {
            const platform::Url& url = shared.lastStored[i];
            if (shared.leftOut.count(url.absoluteString()) != 0
                && std::find(merged.begin(), merged.end(), url) == merged.end())
                merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(std::min(i, merged.size())), url);
        }
        for (const auto& change : changes) {
            switch (change.kind) {
            case Change::Kind::clear:
                merged.clear();
                break;
            case Change::Kind::add:
                merged.erase(std::remove(merged.begin(), merged.end(), change.url), merged.end());
                merged.insert(merged.begin(), change.url);
                break;
            case Change::Kind::drop:
                merged.erase(std::remove(merged.begin(), merged.end(), change.url), merged.end());
                break;
            }
        }
        if (merged.size() > maxRecentFiles)
            merged.resize(maxRecentFiles);

        // A file of this player's list has the bookmark made (or loaded)
        // here; another's keeps the one stored. A file that did not answer
        // keeps the bookmark it had.
        std::vector<platform::Data> stored;
        shared.leftOut.clear();
        for (const auto& url : merged) {
            const std::string key = url.absoluteString();
            const auto ours = shared.bookmarks.find(key);
            const auto other = theirs.find(key);
            const bool listedHere = std::find(files.begin(), files.end(), url) != files.end();
            if (ours != shared.bookmarks.end() && (listedHere || other == theirs.end()))
                stored.push_back(ours->second);
            else if (other != theirs.end())
                stored.push_back(other->second);
            else
                shared.leftOut.insert(key);
        }
        shared.lastStored = merged;
        return stored;
    });

    if (update == platform::UserDefaults::Update::locked)
        return false;  // nothing read or changed: the changes wait for the next try
    const bool written = update == platform::UserDefaults::Update::written;
    std::lock_guard lock(shared.mutex);
    if (!written) {
        // The file did not take the list (it cannot be written, or it is set
        // aside): the list lives on in memory, and the next store starts from
        // it as well as from what the file holds.
        for (const auto& url : merged)
            shared.leftOut.insert(url.absoluteString());
    }
    if (shared.executor) {
        shared.executor->post([shared = shared_, generation, merged = std::move(merged)]() mutable {
            if (RecentFilesManager* const self = shared->ownerNow())
                self->takeStoredList(generation, std::move(merged));
        });
    }
    return true;
}

void RecentFilesManager::takeStoredList(std::uint64_t generation, std::vector<platform::Url> stored)
{
    // A newer change, not yet stored, would be undone in the list shown.
    if (generation != generation_ || !changes_.empty())
        return;
    setRecentFiles(std::move(stored));
}

} // namespace LumivexFeature
