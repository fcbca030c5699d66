#include "Lumivex/PlayerWindow.h"

#include <QApplication>
#include <QEvent>
#include <QOpenGLWidget>

#include <algorithm>

#include "LumivexFeature/ContentView.h"
#include "LumivexFeature/Views/ApplicationRequests.h"
#include "LumivexFeature/Views/MetalView.h"
#include "LumivexFeature/Views/RecentFilesManager.h"
#include "Platform/Foundation/PrintLine.h"

namespace Lumivex {

using LumivexFeature::AppState;
using LumivexFeature::ApplicationNotification::addToRecentFiles;
using LumivexFeature::ApplicationNotification::openMediaFile;
using LumivexFeature::ApplicationNotification::toggleInspector;

namespace {

// Open windows, the most recently active first. Main thread only.
std::vector<PlayerWindow*>& activationOrder()
{
    static std::vector<PlayerWindow*> order;
    return order;
}

std::uint64_t nextSerial()
{
    static std::uint64_t serial = 0;
    return ++serial;
}

void moveToFront(PlayerWindow* window)
{
    auto& order = activationOrder();
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
    order.insert(order.begin(), window);
}

} // namespace

std::string_view PlayerWindow::description(ControlActiveState state)
{
    switch (state) {
    case ControlActiveState::key: return "key";
    case ControlActiveState::active: return "active";
    case ControlActiveState::inactive: return "inactive";
    }
    return "inactive";
}

PlayerWindow::PlayerWindow(AppState::Environment environment, LumivexFeature::RecentFilesManager& recentFiles,
                           QWidget* parent)
    : QMainWindow(parent)
    , recentFiles_(recentFiles)
    , serial_(nextSerial())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Lumivex"));
    setMinimumSize(minimumWidth, minimumHeight);

    // Video is drawn through OpenGL where a GPU renders it. A window whose
    // first GL picture arrives after it is shown gets a new native window
    // from Qt, which loses the keyboard focus (and, under some window
    // managers, its place); a GL surface from the start keeps the window it
    // was shown as.
    if (LumivexFeature::MetalView::prefersOpenGL()) {
        auto* glSurface = new QOpenGLWidget(this);
        glSurface->setObjectName(QStringLiteral("windowGLSurface"));
        glSurface->hide();
    }

    appState_ = new AppState(std::move(environment), this);
    content_ = new LumivexFeature::ContentView(*appState_);
    setCentralWidget(content_);

    moveToFront(this);
    observeRequests();
}

PlayerWindow::~PlayerWindow()
{
    // No request may reach a window that is half gone.
    for (auto id : observers_)
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    auto& order = activationOrder();
    order.erase(std::remove(order.begin(), order.end(), this), order.end());
    // The content reads the window's state until it is gone, so it goes
    // first; then the state stops its engine and lets everything go.
    delete content_.data();
    delete appState_.data();
}

bool PlayerWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        moveToFront(this);
    return QMainWindow::event(event);
}

std::vector<PlayerWindow*> PlayerWindow::windowsByActivation()
{
    return activationOrder();
}

PlayerWindow* PlayerWindow::mostRecentlyActive()
{
    const auto& order = activationOrder();
    return order.empty() ? nullptr : order.front();
}

PlayerWindow* PlayerWindow::owning(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* window = qobject_cast<PlayerWindow*>(w))
            return window;
    }
    return nullptr;
}

std::optional<std::uint64_t> PlayerWindow::requestOrigin(const platform::Notification& request)
{
    return request.value<std::uint64_t>(requestOriginKey);
}

PlayerWindow* PlayerWindow::requestTarget(std::optional<std::uint64_t> origin)
{
    const auto& order = activationOrder();
    if (origin) {
        auto it = std::find_if(order.begin(), order.end(), [&](PlayerWindow* w) { return w->serial() == *origin; });
        if (it != order.end())
            return *it;
        // The window that asked has closed meanwhile: route as for any request.
    }
    if (auto* key = qobject_cast<PlayerWindow*>(QApplication::activeWindow()))
        return key;
    return mostRecentlyActive();
}

PlayerWindow::ControlActiveState PlayerWindow::controlActiveState() const
{
    QWidget* active = QApplication::activeWindow();
    if (active == this)
        return ControlActiveState::key;
    if (active && !qobject_cast<PlayerWindow*>(active) && mostRecentlyActive() == this)
        return ControlActiveState::active;
    return ControlActiveState::inactive;
}

bool PlayerWindow::actsOn(const platform::Notification& request) const
{
    return requestTarget(requestOrigin(request)) == this;
}

void PlayerWindow::observeRequests()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(std::string(openMediaFile), this,
                                            [this](const platform::Notification& n) { handleOpenRequest(n); }));
    observers_.push_back(center.addObserver(std::string(toggleInspector), this,
                                            [this](const platform::Notification& n) { handleInspectorRequest(n); }));
    observers_.push_back(center.addObserver(std::string(addToRecentFiles), this,
                                            [this](const platform::Notification& n) { handleRecentFilesRequest(n); }));
}

void PlayerWindow::handleOpenRequest(const platform::Notification& request)
{
    const auto url = LumivexFeature::requestedURL(request);
    if (!url) {
        platform::printLine("PlayerWindowView: No URL in notification");
        return;
    }
    platform::printLine("PlayerWindowView: Received openMediaFile for " + url->lastPathComponent()
                        + ", controlActiveState = " + std::string(description(controlActiveState())));
    if (!actsOn(request)) {
        platform::printLine("PlayerWindowView: Ignoring - not key window");
        return;
    }
    platform::printLine("PlayerWindowView: Loading media from " + url->path());
    // The load runs on by itself; a newer load of this window supersedes it.
    appState_->loadMedia(*url);
}

void PlayerWindow::handleInspectorRequest(const platform::Notification& request)
{
    if (actsOn(request))
        appState_->toggleInspector();
}

void PlayerWindow::handleRecentFilesRequest(const platform::Notification& request)
{
    if (const auto url = LumivexFeature::requestedURL(request))
        recentFiles_.addRecentFile(*url);
}

} // namespace Lumivex
