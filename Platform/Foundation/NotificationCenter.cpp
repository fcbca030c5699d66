#include "Platform/Foundation/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include <QObject>

namespace platform {

namespace {
// How many handlers (of any center) the current thread is inside. A removal
// made from inside a handler never waits for deliveries on other threads:
// two handlers removing each other's observers would otherwise wait for each
// other forever.
thread_local int deliveryDepth = 0;
} // namespace

struct NotificationCenter::Observer {
    ObserverId id = 0;
    std::string name;
    Handler handler;
    // Guarded by State::mutex.
    QMetaObject::Connection contextConnection;
    bool removed = false;
    int activeDeliveries = 0;
};

// Shared with the context connections, which may fire after the center is gone.
struct NotificationCenter::State {
    std::mutex mutex;
    std::condition_variable deliveryFinished;
    ObserverId nextId = 1;
    std::vector<std::shared_ptr<Observer>> observers;

    // Removed observers whose handlers are still running on some thread: a
    // later removal of the same id from outside any handler still waits for
    // them.
    std::vector<std::shared_ptr<Observer>> draining;

    void remove(ObserverId id)
    {
        QMetaObject::Connection connection;
        {
            std::unique_lock lock(mutex);
            auto byId = [id](const auto& o) { return o->id == id; };
            std::shared_ptr<Observer> observer;
            if (auto it = std::find_if(observers.begin(), observers.end(), byId); it != observers.end()) {
                observer = *it;
                observers.erase(it);
                observer->removed = true;
                connection = std::exchange(observer->contextConnection, {});
                if (observer->activeDeliveries > 0)
                    draining.push_back(observer);
            } else if (auto d = std::find_if(draining.begin(), draining.end(), byId); d != draining.end()) {
                observer = *d;
            } else {
                return;
            }
            if (deliveryDepth == 0)
                deliveryFinished.wait(lock, [&] { return observer->activeDeliveries == 0; });
        }
        QObject::disconnect(connection);
    }

    // Called with the mutex held when a delivery of `observer` ends.
    void finishDelivery(Observer& observer)
    {
        if (--observer.activeDeliveries == 0 && observer.removed) {
            std::erase_if(draining, [&](const auto& o) { return o.get() == &observer; });
            deliveryFinished.notify_all();
        }
    }
};

NotificationCenter::NotificationCenter()
    : state_(std::make_shared<State>())
{
}

NotificationCenter::~NotificationCenter()
{
    // The context connections are left to their contexts: each holds only the
    // weak bookkeeping, which is gone with the center, so a context destroyed
    // later finds nothing to remove. Disconnecting them here would free their
    // slot objects on this thread while a context being destroyed on another
    // may be running its own, ordered only by Qt's internal reference count.
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(state_->mutex);
        observers.swap(state_->observers);
        state_->draining.clear();
        for (auto& o : observers)
            o->removed = true;
    }
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may be removed during static destruction.
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, QObject* context, Handler handler)
{
    return add(std::move(name), context, std::move(handler));
}

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, Handler handler)
{
    return add(std::move(name), nullptr, std::move(handler));
}

NotificationCenter::ObserverId NotificationCenter::add(std::string name, QObject* context, Handler handler)
{
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->handler = std::move(handler);
    ObserverId id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
    }
    observer->id = id;
    // Connected before the observer is published, so that nothing else can see
    // the observer while its connection is being written. Direct connection:
    // runs in the thread that destroys the context; the weak state keeps the
    // center's bookkeeping alive for as long as the removal runs, even when
    // the center itself is being destroyed meanwhile.
    QMetaObject::Connection connection;
    if (context) {
        std::weak_ptr<State> weakState = state_;
        connection = QObject::connect(context, &QObject::destroyed, [weakState, id] {
            if (auto state = weakState.lock())
                state->remove(id);
        });
    }
    std::lock_guard lock(state_->mutex);
    observer->contextConnection = connection;
    state_->observers.push_back(std::move(observer));
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    state_->remove(id);
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& o : state_->observers)
            if (o->name == notification.name)
                targets.push_back(o);
    }
    for (const auto& o : targets) {
        {
            std::lock_guard lock(state_->mutex);
            if (o->removed)
                continue;
            ++o->activeDeliveries;
        }
        struct Finish {
            State& state;
            Observer& observer;
            ~Finish()
            {
                --deliveryDepth;
                std::lock_guard lock(state.mutex);
                state.finishDelivery(observer);
            }
        } finish{*state_, *o};
        ++deliveryDepth;
        o->handler(notification);
    }
}

void NotificationCenter::post(std::string name, std::map<std::string, std::any, std::less<>> userInfo)
{
    post(Notification{std::move(name), std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->observers.size();
}

} // namespace platform
