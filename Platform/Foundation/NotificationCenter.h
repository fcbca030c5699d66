#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace platform {

// A posted notification: a name and a user-info map.
struct Notification {
    std::string name;
    std::map<std::string, std::any, std::less<>> userInfo;

    // The user-info value under `key` when it holds a T.
    template <class T>
    std::optional<T> value(std::string_view key) const
    {
        auto it = userInfo.find(key);
        if (it == userInfo.end())
            return std::nullopt;
        if (const T* v = std::any_cast<T>(&it->second))
            return *v;
        return std::nullopt;
    }
};

// Broadcasts named notifications to observers, synchronously on the thread
// that posts, in the order the observers were added.
//
// An observer added with a context QObject is removed when that object is
// destroyed; an observer is never called after its removal returns (a removal
// from another thread waits for a delivery in progress to finish).
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using ObserverId = std::uint64_t;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The application's shared center.
    static NotificationCenter& defaultCenter();

    // Observes `name` until removeObserver() or until `context` is destroyed.
    ObserverId addObserver(std::string name, QObject* context, Handler handler);
    // Observes `name` until removeObserver().
    ObserverId addObserver(std::string name, Handler handler);
    void removeObserver(ObserverId id);

    void post(const Notification& notification);
    void post(std::string name, std::map<std::string, std::any, std::less<>> userInfo = {});

    std::size_t observerCount() const;

    struct Observer;

private:
    ObserverId add(std::string name, QObject* context, Handler handler);

    mutable std::mutex mutex_;
    ObserverId nextId_ = 1;
    std::vector<std::shared_ptr<Observer>> observers_;
    // Lets a context's destroyed() connection outlive the center safely.
    std::shared_ptr<NotificationCenter*> self_;
};

} // namespace platform
