/*
 * Wraps posting and reading of application notifications, so that callers deal in URLs instead of
 * names and user-info keys. Sender and receiver are tied together only by the constants in the
 * header.
 */
#include "LumivexFeature/Views/ApplicationRequests.h"

#include <string>

namespace LumivexFeature {

namespace {

void postWithURL(std::string_view name, const platform::Url& url)
{
    platform::NotificationCenter::defaultCenter().post(std::string(name),
                                                       {{std::string(ApplicationNotification::urlKey), url}});
}

} // namespace

void postOpenMediaFile(const platform::Url& url)
{
    postWithURL(ApplicationNotification::openMediaFile, url);
}

void postAddToRecentFiles(const platform::Url& url)
{
    postWithURL(ApplicationNotification::addToRecentFiles, url);
}

void postToggleInspector()
{
    platform::NotificationCenter::defaultCenter().post(std::string(ApplicationNotification::toggleInspector));
}

void postAddAndOpenMediaFile(const platform::Url& url)
{
    // Two separate notifications, so an observer of just one name still gets its part.
    postAddToRecentFiles(url);
    postOpenMediaFile(url);
}

std::optional<platform::Url> requestedURL(const platform::Notification& notification)
{
    // postToggleInspector attaches no user info, hence the optional result.
    return notification.value<platform::Url>(ApplicationNotification::urlKey);
}

} // namespace LumivexFeature
