#include "LumivexFeature/Inspector/InspectorPanelController.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "LumivexFeature/Inspector/InspectorView.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Models/States/MediaState.h"
#include "LumivexFeature/Views/WindowCascade.h"

namespace LumivexFeature {

namespace {

// The panel placed last, which a new window's panel cascades from.
QPointer<QWidget>& lastPlacedPanel()
{
    static QPointer<QWidget> panel;
    return panel;
}

} // namespace

QPoint inspectorPanelOrigin(const QRect& availableGeometry)
{
    // The fixed panel size, not the current frame: placement happens once,
    // when the panel is made.
    return {availableGeometry.x() + availableGeometry.width() - inspectorPanelWidth - 20, availableGeometry.y() + 20};
}

namespace {

constexpr int placementMargin = 20;

long long overlapArea(const QRect& a, const QRect& b)
{
    const QRect both = a & b;
    return both.isEmpty() ? 0 : static_cast<long long>(both.width()) * both.height();
}

} // namespace

QPoint inspectorPanelPlacement(const QRect& available, const QSize& frame, const QRect& window,
                               const std::vector<QRect>& keepClear)
{
    const QPoint usual = inspectorPanelOrigin(available);
    if (available.isEmpty() || window.isEmpty())
        return usual;
    // Candidate edges: the screen's, beside the window, beside each part
    // that must stay in view.
    std::vector<int> xs = {usual.x(), available.left() + placementMargin, window.right() + 1 + placementMargin,
                           window.left() - placementMargin - frame.width()};
    std::vector<int> ys = {usual.y(), window.top(), available.bottom() + 1 - placementMargin - frame.height()};
    for (const QRect& part : keepClear) {
        xs.push_back(part.left() - placementMargin - frame.width());
        xs.push_back(part.right() + 1 + placementMargin);
        ys.push_back(part.top() - placementMargin - frame.height());
        ys.push_back(part.bottom() + 1 + placementMargin);
    }
    const int maxX = std::max(available.left(), available.right() + 1 - frame.width());
    const int maxY = std::max(available.top(), available.bottom() + 1 - frame.height());
    // Covering a part that must stay in view counts far more than covering
    // the rest of the window.
    const auto cost = [&](QPoint origin) {
        const QRect panel(origin, frame);
        long long total = overlapArea(panel, window);
        for (const QRect& part : keepClear)
            total += 16 * overlapArea(panel, part);
        return total;
    };
    QPoint best = usual;
    long long bestCost = cost(usual);
    for (const int y : ys)
        for (const int x : xs) {
            const QPoint origin(std::clamp(x, available.left(), maxX), std::clamp(y, available.top(), maxY));
            const long long c = cost(origin);
            if (c < bestCost) {
                best = origin;
                bestCost = c;
            }
        }
    return best;
}

InspectorPanel::InspectorPanel(InspectorViewModel& model, QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Media Inspector"));
    // Shown without becoming the active window, so the player keeps the keys.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing only hides it; the panel lives as long as its controller.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(280, 400);
    resize(inspectorPanelWidth, inspectorPanelHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.12f, 0.12f, 0.12f, 1.0f));
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new InspectorView(model, this);
    layout->addWidget(view_);
}

InspectorPanelController::InspectorPanelController(QObject* appState, MediaState* media, QWidget* owner)
    : appState_(appState)
    , media_(media)
    , owner_(owner)
{
}

InspectorPanelController::~InspectorPanelController()
{
    if (owner_) {
        owner_->removeEventFilter(this);
    }
    // The panel goes with its window's state; it is closed, not left on screen.
    delete panel_.data();
}

InspectorViewModel* InspectorPanelController::viewModel() const
{
    return panel_ ? &panel_->view()->viewModel() : nullptr;
}

void InspectorPanelController::createPanel()
{
    if (!appState_) {
        return;
    }
    auto* model = new InspectorViewModel(appState_.data(), media_.data());
    auto* panel = new InspectorPanel(*model, owner_.data());
    model->setParent(panel);
    // Placed once on the screen of the player window (else the primary
    // screen); showing it again keeps wherever the user moved it.
    QScreen* screen = owner_ ? owner_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        QPoint origin = inspectorPanelOrigin(available);
        // Another window's panel still open: this one opens a title bar
        // below and right of it, as new windows do, instead of on top of it.
        QWidget* previous = lastPlacedPanel().data();
        if (previous && previous != panel && previous->isVisible()) {
            const QSize frame = panel->size() + (previous->frameGeometry().size() - previous->size());
            origin = cascadedPosition(previous->frameGeometry(), frame, available, titleBarHeight(*previous));
        } else if (owner_ && owner_->isVisible()) {
            // Beside its window where there is room; over a maximised one,
            // away from the meters and the transport bar.
            const int titleBar = titleBarHeight(*owner_);
            const QSize frame = panel->size() + QSize(0, titleBar);
            origin = inspectorPanelPlacement(available, frame, owner_->frameGeometry(),
                                             partsKeptClearOfPanels(*owner_));
        }
        panel->move(origin);
    }
    lastPlacedPanel() = panel;
    if (owner_) {
        owner_->installEventFilter(this);
    }
    delete panel_.data();
    panel_ = panel;
}

bool InspectorPanelController::eventFilter(QObject* watched, QEvent* event)
{
    // The panel closes with its player window.
    if (watched == owner_ && panel_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide)
        && !event->spontaneous()) {
        panel_->hide();
    }
    return QObject::eventFilter(watched, event);
}

void InspectorPanelController::showPanel()
{
    if (!panel_) {
        createPanel();
    }
    if (panel_) {
        panel_->show();
        panel_->raise();
    }
}

void InspectorPanelController::hidePanel()
{
    if (panel_) {
        panel_->hide();
    }
}

void InspectorPanelController::togglePanel()
{
    if (!panel_) {
        showPanel();
    } else if (panel_->isVisible()) {
        panel_->hide();
    } else {
        panel_->show();
        panel_->raise();
    }
}

bool InspectorPanelController::isVisible() const
{
    return panel_ && panel_->isVisible();
}

namespace {

MediaState* defaultMediaState(QObject* appState)
{
    if (!appState) {
        return nullptr;
    }
    const QVariant property = appState->property("media");
    if (property.isValid()) {
        if (auto* media = qobject_cast<MediaState*>(property.value<QObject*>())) {
            return media;
        }
    }
    return appState->findChild<MediaState*>();
}

QWidget* defaultOwnerWindow(QObject* appState)
{
    for (QObject* object = appState; object != nullptr; object = object->parent()) {
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            return widget->window();
        }
    }
    return nullptr;
}

} // namespace

void registerInspectorPanelController(InspectorWindowLinks links)
{
    if (!links.mediaState) {
        links.mediaState = defaultMediaState;
    }
    if (!links.ownerWindow) {
        links.ownerWindow = defaultOwnerWindow;
    }
    InspectorState::setDefaultControllerFactory(
        [links](QObject* appState) -> std::unique_ptr<InspectorPanelControlling> {
            return std::make_unique<InspectorPanelController>(appState, links.mediaState(appState),
                                                              links.ownerWindow(appState));
        });
}

} // namespace LumivexFeature
