#pragma once

#include <optional>
#include <string_view>

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"

namespace LumivexFeature {

// Requests that travel between menus, views and windows as application
// notifications on the default center; every window decides for itself
// whether it acts. The names on the wire are exactly these texts.
namespace ApplicationNotification {
inline constexpr std::string_view openMediaFile = "openMediaFile";
inline constexpr std::string_view addToRecentFiles = "addToRecentFiles";
inline constexpr std::string_view toggleInspector = "toggleInspector";
// User-info key of the file, a platform::Url (never a path text).
inline constexpr std::string_view urlKey = "url";
} // namespace ApplicationNotification

// Post on the default center (main thread).
void postOpenMediaFile(const platform::Url& url);
void postAddToRecentFiles(const platform::Url& url);
void postToggleInspector();
// A file to be both remembered and opened: addToRecentFiles, then openMediaFile.
void postAddAndOpenMediaFile(const platform::Url& url);

// The file a notification carries under "url", when it holds a URL.
std::optional<platform::Url> requestedURL(const platform::Notification& notification);

} // namespace LumivexFeature
