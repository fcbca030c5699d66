#include "Platform/Foundation/NotificationCenter.h"

#include <algorithm>

#include <QObject>

namespace platform {

struct NotificationCenter::Observer {
    ObserverId id = 0;
    std::string name;
    Handler handler;
    QMetaObject::Connection contextConnection;
    // Held while the handler runs; removal takes it too, so a removal never
    // returns while a delivery on another thread is still inside the handler.
    // Recursive so that a handler may remove itself.
    std::recursive_mutex callMutex;
    bool removed = false;
};

NotificationCenter::NotificationCenter()
    : self_(std::make_shared<NotificationCenter*>(this))
{
}

NotificationCenter::~NotificationCenter()
{
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        observers.swap(observers_);
        *self_ = nullptr;
    }
    for (auto& o : observers)
        QObject::disconnect(o->contextConnection);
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
        std::lock_guard lock(mutex_);
        id = nextId_++;
        observer->id = id;
        observers_.push_back(observer);
    }
    if (context) {
        std::weak_ptr<NotificationCenter*> weakSelf = self_;
        // Direct connection: runs in the thread that destroys the context.
        observer->contextConnection = QObject::connect(context, &QObject::destroyed, [weakSelf, id] {
            if (auto self = weakSelf.lock(); self && *self)
                (*self)->removeObserver(id);
        });
    }
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(observers_.begin(), observers_.end(), [id](const auto& o) { return o->id == id; });
        if (it == observers_.end())
            return;
        observer = *it;
        observers_.erase(it);
    }
    QObject::disconnect(observer->contextConnection);
    std::lock_guard call(observer->callMutex);
    observer->removed = true;
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_)
            if (o->name == notification.name)
                targets.push_back(o);
    }
    for (const auto& o : targets) {
        std::lock_guard call(o->callMutex);
        if (!o->removed)
            o->handler(notification);
    }
}

void NotificationCenter::post(std::string name, std::map<std::string, std::any, std::less<>> userInfo)
{
    post(Notification{std::move(name), std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const
{
    std::lock_guard lock(mutex_);
    return observers_.size();
}

} // namespace platform
