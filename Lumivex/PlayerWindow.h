#pragma once

#include <QMainWindow>
#include <QMenu>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumivexFeature/ContentView.h"
#include "LumivexFeature/Models/AppState.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace LumivexFeature {
class RecentFilesManager;
}

namespace Lumivex {

// User-info key of the player window a request comes from (its serial
// number, std::uint64_t). A request that names a living window is acted on
// by that window only.
inline constexpr std::string_view requestOriginKey = "origin";

// One player window: it owns the window's AppState for its whole life, shows
// the window content, and acts on the application's requests. Every window
// receives every request; exactly one acts on an open or inspector request:
// the window the request names as its origin, else the active player window,
// else (the inspector, a dialog or another application has the focus) the
// player window that was active last. Every window adds to the recent list.
class PlayerWindow final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 480;
    static constexpr int minimumHeight = 400;

    // Whether the window has the keyboard focus (key), is the application's
    // main player window while another window of it has the focus (active),
    // or neither (inactive).
    enum class ControlActiveState { key, active, inactive };
    static std::string_view description(ControlActiveState state);

    PlayerWindow(LumivexFeature::AppState::Environment environment, LumivexFeature::RecentFilesManager& recentFiles,
                 QWidget* parent = nullptr);
    ~PlayerWindow() override;

    LumivexFeature::AppState& appState() const { return *appState_; }
    LumivexFeature::ContentView* content() const { return content_; }
    // Identifies the window in a request's origin; never reused.
    std::uint64_t serial() const { return serial_; }

    ControlActiveState controlActiveState() const;
    // Whether this window is the one that acts on `request`.
    bool actsOn(const platform::Notification& request) const;

    // The menu bar's "Open Recent" submenu, kept in step with the recent list.
    QMenu* recentMenu() const { return recentMenu_; }
    void setRecentMenu(QMenu* menu) { recentMenu_ = menu; }

    // The open player windows, the most recently active first (a new window
    // counts as the most recent until another one is activated).
    static std::vector<PlayerWindow*> windowsByActivation();
    static PlayerWindow* mostRecentlyActive();
    // The player window `widget` belongs to: itself, or the window a dialog
    // or panel was opened over; none for anything else.
    static PlayerWindow* owning(QWidget* widget);
    // The window that acts on a request from `origin` (a serial), as above.
    static PlayerWindow* requestTarget(std::optional<std::uint64_t> origin);
    static std::optional<std::uint64_t> requestOrigin(const platform::Notification& request);

protected:
    bool event(QEvent* event) override;

private:
    void observeRequests();
    void handleOpenRequest(const platform::Notification& request);
    void handleInspectorRequest(const platform::Notification& request);
    void handleRecentFilesRequest(const platform::Notification& request);

    LumivexFeature::RecentFilesManager& recentFiles_;
    std::uint64_t serial_;
    QPointer<LumivexFeature::AppState> appState_;
    QPointer<LumivexFeature::ContentView> content_;
    QPointer<QMenu> recentMenu_;
    std::vector<platform::NotificationCenter::ObserverId> observers_;
};

} // namespace Lumivex
