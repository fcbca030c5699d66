#include "LumivexFeature/Models/States/EngineState.h"


#include "LumivexFeature/Engine/MediaPlayerEngine.h"

namespace LumivexFeature {

EngineState::EngineState(platform::TimerFactory& timers, platform::Executor& executor, QObject* parent)
    : QObject(parent)
    , timers_(timers)
    , executor_(executor)
{
}

EngineState::EngineState(std::shared_ptr<ScrubCoordinating> coordinator, platform::TimerFactory& timers,
                         platform::Executor& executor, QObject* parent)
    : EngineState(timers, executor, parent)
{
    coordinator_ = std::move(coordinator);
}

EngineState::~EngineState()
{
    // A timer left scheduled would keep firing into a window that is gone.
    stopTimeUpdates();
}

void EngineState::setEngine(std::shared_ptr<MediaPlayerEngine> engine)
{
    engine_ = std::move(engine);
    Q_EMIT engineChanged();
}

void EngineState::setCoordinator(std::shared_ptr<ScrubCoordinating> coordinator)
{
    coordinator_ = std::move(coordinator);
    Q_EMIT coordinatorChanged();
}

void EngineState::startTimeUpdates(std::function<void()> onUpdate)
{
    stopTimeUpdates();
    platform::Executor* executor = &executor_;
    timer_ = timers_.scheduledTimer(0.1, true, [executor, onUpdate = std::move(onUpdate)] {
        // The update runs in a later turn of the main loop, after the firing.
        executor->post(onUpdate);
    });
}

void EngineState::stopTimeUpdates()
{
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void EngineState::cleanup()
{
    stopTimeUpdates();
    if (engine_) {
        engine_->stop();
    }
    setEngine(nullptr);
}

} // namespace LumivexFeature
