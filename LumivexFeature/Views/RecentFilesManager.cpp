#include "LumivexFeature/Views/RecentFilesManager.h"

#include <algorithm>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/Error.h"

namespace LumivexFeature {

RecentFilesManager& RecentFilesManager::shared()
{
    static RecentFilesManager* instance = new RecentFilesManager(platform::UserDefaults::standard());
    return *instance;
}

RecentFilesManager::RecentFilesManager(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
{
    loadRecentFiles();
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
    std::vector<platform::Data> stored;
    for (const auto& url : recentFiles_) {
        try {
            stored.push_back(platform::Bookmark::create(url));
        } catch (const platform::Error&) {
            // Kept in memory for this run; missing after the next launch.
        }
    }
    defaults_.setDataArray(userDefaultsKey, stored);
}

} // namespace LumivexFeature
