#pragma once

#include <QObject>

#include <vector>

#include "Platform/Foundation/Url.h"
#include "Platform/Foundation/UserDefaults.h"

namespace LumivexFeature {

// The last ten media files the user opened, newest first, kept across
// launches as bookmarks under "recentMediaFiles". One list for the whole
// application; main thread only.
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

    const std::vector<platform::Url>& recentFiles() const { return recentFiles_; }
    // Replaces the list; observers hear of it only when it differs.
    void setRecentFiles(std::vector<platform::Url> files);

    // Moves or puts `url` at the front, keeps ten, and stores the list.
    void addRecentFile(const platform::Url& url);
    // Empties the list (observers always hear of it) and stores an empty list.
    void clearRecentFiles();

Q_SIGNALS:
    void recentFilesChanged();

private:
    void loadRecentFiles();
    void saveRecentFiles();

    platform::UserDefaults& defaults_;
    std::vector<platform::Url> recentFiles_;
};

} // namespace LumivexFeature
