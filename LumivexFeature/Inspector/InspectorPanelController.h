#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

#include "LumivexFeature/Models/States/InspectorState.h"

namespace LumivexFeature {

class InspectorView;
class InspectorViewModel;
class MediaState;

// Width and height the inspector panel is made with.
inline constexpr int inspectorPanelWidth = 320;
inline constexpr int inspectorPanelHeight = 600;

// Where a new panel's top-left corner goes: 20 points in from the right and
// top edges of the screen's available area.
QPoint inspectorPanelOrigin(const QRect& availableGeometry);

// Where a new panel whose frame is `frame` goes beside its player window
// (frame `window`): the place on the available area that covers the least
// of the window and, where every place covers it alike (a maximised
// window), the least of the parts that must stay in view (`keepClear`: the
// meters, the transport bar). Ties keep the usual top-right place.
QPoint inspectorPanelPlacement(const QRect& available, const QSize& frame, const QRect& window,
                               const std::vector<QRect>& keepClear);

// The floating "Media Inspector" tool window of one player window. Shown and
// hidden without taking focus; its close button only hides it.
class InspectorPanel final : public QWidget {
    Q_OBJECT

public:
    InspectorPanel(InspectorViewModel& model, QWidget* owner);
    InspectorView* view() const { return view_; }

private:
    InspectorView* view_ = nullptr;
};

// Makes, places, shows and hides the inspector panel of one window. Holds the
// window state and its media state weakly: the window state owns this
// controller. One panel and one view model for the controller's whole life;
// they close with the player window and go with the controller.
class InspectorPanelController final : public QObject, public InspectorPanelControlling {
    Q_OBJECT

public:
    // `owner` is the player window the panel belongs to (may be none).
    InspectorPanelController(QObject* appState, MediaState* media, QWidget* owner);
    ~InspectorPanelController() override;

    void showPanel() override;
    void hidePanel() override;
    void togglePanel() override;
    bool isVisible() const override;

    InspectorPanel* panel() const { return panel_; }
    InspectorViewModel* viewModel() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createPanel();

    QPointer<QObject> appState_;
    QPointer<MediaState> media_;
    QPointer<QWidget> owner_;
    QPointer<InspectorPanel> panel_;
};

// How the inspector finds a window state's media state and its player window.
struct InspectorWindowLinks {
    // Default: a "media" property holding a MediaState, else the state's
    // MediaState child.
    std::function<MediaState*(QObject* appState)> mediaState;
    // Default: the window of the nearest widget among the state's parents.
    std::function<QWidget*(QObject* appState)> ownerWindow;
};

// Installs the inspector panel controller as the controller every window's
// inspector state makes. The application calls this once at start-up.
void registerInspectorPanelController(InspectorWindowLinks links = {});

} // namespace LumivexFeature
