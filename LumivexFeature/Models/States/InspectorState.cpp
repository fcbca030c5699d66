/*
 * Tracks whether an inspector should be visible and drives its controller, which
 * obtainController() makes lazily and keeps until reset(). A controller can be made only after
 * configure() has supplied a live window state and a factory is installed.
 */
#include "LumivexFeature/Models/States/InspectorState.h"

#include <mutex>

#include "LumivexFeature/Models/States/ObservedValue.h"

namespace LumivexFeature {

namespace {

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

InspectorState::ControllerFactory& defaultFactory()
{
    static InspectorState::ControllerFactory factory;
    return factory;
}

} // namespace

void InspectorState::setDefaultControllerFactory(ControllerFactory factory)
{
    std::lock_guard lock(factoryMutex());
    defaultFactory() = std::move(factory);
}

void InspectorState::configure(QObject* appState)
{
    appState_ = appState;
}

InspectorPanelControlling* InspectorState::obtainController()
{
    if (controller_) {
        return controller_.get();
    }
    if (!appState_) {
        return nullptr;
    }
    // The object's own factory wins. The lock covers only the copy, so the factory runs unlocked
    // and may itself install a default.
    ControllerFactory factory = factory_;
    if (!factory) {
        std::lock_guard lock(factoryMutex());
        factory = defaultFactory();
    }
    if (factory) {
        controller_ = factory(appState_.data());
    }
    return controller_.get();
}

void InspectorState::setVisible(bool value)
{
    assignNotifying(this, isInspectorVisible_, value, &InspectorState::isInspectorVisibleChanged);
}

void InspectorState::toggleInspector()
{
    auto* controller = obtainController();
    if (controller) {
        controller->togglePanel();
    }
    setVisible(controller ? controller->isVisible() : false);
}

void InspectorState::showInspector()
{
    if (auto* controller = obtainController()) {
        controller->showPanel();
    }
    // Records the wish even when no controller could be made.
    setVisible(true);
}

void InspectorState::hideInspector()
{
    if (auto* controller = obtainController()) {
        controller->hidePanel();
    }
    setVisible(false);
}

void InspectorState::reset()
{
    // Hides while the controller still exists. appState_ and factory_ are kept, so a later show
    // can make a new one.
    hideInspector();
    controller_.reset();
}

} // namespace LumivexFeature
