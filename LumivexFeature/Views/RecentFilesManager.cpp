#include "LumivexFeature/Views/RecentFilesManager.h"

#include <algorithm>

#include <pthread.h>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/Error.h"

namespace LumivexFeature {

RecentFilesManager& RecentFilesManager::shared()
{
    static RecentFilesManager* instance = new RecentFilesManager(platform::UserDefaults::standard());
    return *instance;
}

RecentFilesManager::RecentFilesManager(platform::UserDefaults& defaults, QObject* parent)
    : RecentFilesManager(defaults, Store{}, parent)
{
}

RecentFilesManager::RecentFilesManager(platform::UserDefaults& defaults, Store store, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , store_(store ? std::move(store) : [this](const std::vector<platform::Url>& files) { storeAsBookmarks(files); })
{
    loadRecentFiles();
}

RecentFilesManager::~RecentFilesManager()
{
    finishWrites();
}

void RecentFilesManager::finishWrites()
{
    std::thread writer;
    {
        std::lock_guard lock(writeMutex_);
        stopping_ = true;
        writer = std::move(writer_);
    }
    writeChanged_.notify_all();
    // The writer stores what is pending before it ends.
    if (writer.joinable())
        writer.join();
    std::lock_guard lock(writeMutex_);
    stopping_ = false;
}

void RecentFilesManager::waitForPendingWrites()
{
    std::unique_lock lock(writeMutex_);
    writeChanged_.wait(lock, [this] { return !pendingWrite_ && !writing_; });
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
    for (const auto& data : *stored) {
        try {
            files.push_back(platform::Bookmark::resolve(data).url);
        } catch (const platform::Error&) {
            // The file is gone or the bytes are damaged: drop the entry.
        }
    }
    setRecentFiles(std::move(files));
}

void RecentFilesManager::saveRecentFiles()
{
    {
        std::lock_guard lock(writeMutex_);
        // An older list still waiting is superseded: storing it after this
        // one would bring back a list the user has already changed.
        pendingWrite_ = recentFiles_;
        if (!writer_.joinable()) {
            writer_ = std::thread([this] {
                pthread_setname_np(pthread_self(), "recentfiles");
                writeLoop();
            });
        }
    }
    writeChanged_.notify_all();
}

void RecentFilesManager::writeLoop()
{
    std::unique_lock lock(writeMutex_);
    for (;;) {
        writeChanged_.wait(lock, [this] { return pendingWrite_ || stopping_; });
        if (!pendingWrite_)
            return;
        std::vector<platform::Url> files = std::move(*pendingWrite_);
        pendingWrite_.reset();
        writing_ = true;
        lock.unlock();
        store_(files);
        lock.lock();
        writing_ = false;
        writeChanged_.notify_all();
    }
}

void RecentFilesManager::storeAsBookmarks(const std::vector<platform::Url>& files)
{
    std::vector<platform::Data> stored;
    for (const auto& url : files) {
        try {
            stored.push_back(platform::Bookmark::create(url));
        } catch (const platform::Error&) {
            // Kept in memory for this run; missing after the next launch.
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
