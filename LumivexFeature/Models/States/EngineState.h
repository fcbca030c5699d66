#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/TimerFactory.h"

namespace LumivexFeature {

class MediaPlayerEngine;
// Held only; the window never calls it.
class ScrubCoordinating;

// The window's holder of its playback engine and of the 0.1 s timer that
// copies the engine's time to the read-outs while media plays.
class EngineState final : public QObject {
    Q_OBJECT

public:
    explicit EngineState(platform::TimerFactory& timers = platform::systemTimerFactory(),
                         platform::Executor& executor = platform::mainExecutor(), QObject* parent = nullptr);
    EngineState(std::shared_ptr<ScrubCoordinating> coordinator, platform::TimerFactory& timers,
                platform::Executor& executor, QObject* parent = nullptr);
    ~EngineState() override;

    const std::shared_ptr<MediaPlayerEngine>& engine() const { return engine_; }
    void setEngine(std::shared_ptr<MediaPlayerEngine> engine);
    bool hasEngine() const { return engine_ != nullptr; }

    const std::shared_ptr<ScrubCoordinating>& coordinator() const { return coordinator_; }
    void setCoordinator(std::shared_ptr<ScrubCoordinating> coordinator);

    // Replaces any running timer; each firing calls onUpdate in a later turn
    // of the main thread.
    void startTimeUpdates(std::function<void()> onUpdate);
    void stopTimeUpdates();
    bool hasTimeUpdates() const { return timer_ != nullptr; }

    // Stops the time updates, stops and releases the engine.
    void cleanup();

Q_SIGNALS:
    void engineChanged();
    void coordinatorChanged();

private:
    platform::TimerFactory& timers_;
    platform::Executor& executor_;
    std::shared_ptr<MediaPlayerEngine> engine_;
    std::shared_ptr<ScrubCoordinating> coordinator_;
    std::unique_ptr<platform::Timer> timer_;
};

} // namespace LumivexFeature
