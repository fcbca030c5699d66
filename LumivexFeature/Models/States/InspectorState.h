#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace LumivexFeature {

// What the window state needs of its floating inspector's controller. The
// inspector module provides the real one; the window state makes it lazily.
class InspectorPanelControlling {
public:
    virtual ~InspectorPanelControlling() = default;
    virtual void showPanel() = 0;
    virtual void hidePanel() = 0;
    virtual void togglePanel() = 0;
    virtual bool isVisible() const = 0;
};

// Whether the window's inspector is meant to be visible, and its controller,
// made on first use for the window state it was configured with.
class InspectorState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isInspectorVisible READ isInspectorVisible NOTIFY isInspectorVisibleChanged)

public:
    // Makes the controller for a window state (held weakly by the controller).
    using ControllerFactory = std::function<std::unique_ptr<InspectorPanelControlling>(QObject* appState)>;

    explicit InspectorState(QObject* parent = nullptr) : QObject(parent) {}

    // The factory every new InspectorState uses; the inspector module installs
    // its controller here when the application starts.
    static void setDefaultControllerFactory(ControllerFactory factory);
    void setControllerFactory(ControllerFactory factory) { factory_ = std::move(factory); }

    bool isInspectorVisible() const { return isInspectorVisible_; }
    bool hasController() const { return controller_ != nullptr; }

    void configure(QObject* appState);
    void toggleInspector();
    void showInspector();
    void hideInspector();
    void reset();

Q_SIGNALS:
    void isInspectorVisibleChanged();

private:
    InspectorPanelControlling* obtainController();
    void setVisible(bool value);

    bool isInspectorVisible_ = false;
    std::unique_ptr<InspectorPanelControlling> controller_;
    QPointer<QObject> appState_;
    ControllerFactory factory_;
};

} // namespace LumivexFeature
