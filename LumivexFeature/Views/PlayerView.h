#pragma once

#include <memory>

#include <QWidget>

#include "LumivexFeature/Views/MetalView.h"

namespace LumivexFeature {

class MediaPlayerEngine;

// The player's video area: a render view filling the widget, attached to the
// window's engine, which is asked to show its first frame. Without an engine
// it is an empty black view. The window state owns the engine; the view
// holds it weakly.
class PlayerView : public QWidget {
    Q_OBJECT

public:
    explicit PlayerView(const std::shared_ptr<MediaPlayerEngine>& engine, QWidget* parent = nullptr,
                        platform::TimerFactory& timers = platform::systemTimerFactory());

    MetalView* metalView() const { return metalView_; }
    std::shared_ptr<MediaPlayerEngine> engine() const { return engine_.lock(); }
    // Attaches the render view to the engine again and asks for the first
    // frame (the engine shows it only once).
    void updateEngine();

private:
    std::weak_ptr<MediaPlayerEngine> engine_;
    MetalView* metalView_;
};

} // namespace LumivexFeature
