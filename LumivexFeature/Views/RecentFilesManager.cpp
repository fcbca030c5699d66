#include "LumivexFeature/Views/RecentFilesManager.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <QPointer>

#include <pthread.h>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/Error.h"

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

    // Per file (its URL's text): the bookmark last made or loaded; the files
    // whose bookmark is being made; those of them the writer is waiting for.
    std::map<std::string, platform::Data> bookmarks;
    std::set<std::string> making;
    std::set<std::string> awaited;

    // Where the checks of loaded entries answer; none once the manager is gone.
    platform::Executor* executor = nullptr;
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

RecentFilesManager& RecentFilesManager::shared()
{
    static RecentFilesManager* instance = new RecentFilesManager(platform::UserDefaults::standard());
    return *instance;
}

RecentFilesManager::RecentFilesManager(platform::UserDefaults& defaults, QObject* parent)
    : RecentFilesManager(defaults, Store{}, parent)
{
}

RecentFilesManager::RecentFilesManager(platform::UserDefaults& defaults, Store store, QObject* parent,
                                       platform::Executor* executor)
    : QObject(parent)
    , defaults_(defaults)
    , store_(store ? std::move(store) : [this](const std::vector<platform::Url>& files) {
        storeAsBookmarks(files, true);
    })
    , executor_(executor ? *executor : platform::mainExecutor())
    , shared_(std::make_shared<Shared>())
{
    shared_->executor = &executor_;
    loadRecentFiles();
}

RecentFilesManager::~RecentFilesManager()
{
    finishWrites();
    std::lock_guard lock(shared_->mutex);
    shared_->executor = nullptr;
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
    saveRecentFiles();
}

void RecentFilesManager::clearRecentFiles()
{
    recentFiles_.clear();
    unchecked_.clear();
    Q_EMIT recentFilesChanged();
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
    QPointer<RecentFilesManager> self(this);
    startFileThread("recentcheck", [shared = shared_, self, url, bookmark] {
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
        shared->executor->post([self, url] {
            if (!self)
                return;
            auto& unchecked = self->unchecked_;
            const auto found = std::find(unchecked.begin(), unchecked.end(), url);
            if (found == unchecked.end())
                return;
            unchecked.erase(found);
            auto files = self->recentFiles_;
            files.erase(std::remove(files.begin(), files.end(), url), files.end());
            self->setRecentFiles(std::move(files));
        });
    });
}

void RecentFilesManager::saveRecentFiles()
{
    {
        std::lock_guard lock(shared_->mutex);
        // An older list still waiting is superseded: storing it after this
        // one would bring back a list the user has already changed.
        shared_->pendingWrite = recentFiles_;
        shared_->pendingMakes = true;
        if (!writer_.joinable()) {
            shared_->writerRunning = true;
            writer_ = std::thread([this] {
                pthread_setname_np(pthread_self(), "recentfiles");
                writeLoop();
            });
        }
    }
    shared_->changed.notify_all();
}

void RecentFilesManager::writeLoop()
{
    Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        shared.changed.wait(lock, [&] { return shared.pendingWrite || shared.stopping; });
        if (!shared.pendingWrite) {
            shared.writerRunning = false;
            return;
        }
        std::vector<platform::Url> files = std::move(*shared.pendingWrite);
        const bool makes = shared.pendingMakes;
        shared.pendingWrite.reset();
        shared.lastTaken = files;
        shared.writing = true;
        lock.unlock();
        if (makes)
            store_(files);
        else
            storeAsBookmarks(files, false);
        lock.lock();
        shared.writing = false;
        shared.changed.notify_all();
    }
}

void RecentFilesManager::storeAsBookmarks(const std::vector<platform::Url>& files, bool makeBookmarks)
{
    Shared& shared = *shared_;
    std::vector<platform::Data> stored;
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
                    std::lock_guard lock(shared->mutex);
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
        // A file that did not answer keeps the bookmark it had.
        for (const auto& url : files) {
            const auto found = shared.bookmarks.find(url.absoluteString());
            if (found != shared.bookmarks.end())
                stored.push_back(found->second);
        }
    }
    // Through defaults made on this thread over the same file (the settings
    // share one in-memory copy per file): a change made through the main
    // thread's object would also have it flush the file on a later turn of
    // the main thread, racing this write.
    platform::UserDefaults here(defaults_.filePath());
    here.setDataArray(userDefaultsKey, stored);
    here.synchronize();
}

} // namespace LumivexFeature
