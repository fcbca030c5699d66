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
// destroyed (the context must stay alive while addObserver runs).
//
// What a removal guarantees (removeObserver, or the context's destruction):
// - once it returns, no new delivery to that observer starts, on any thread;
// - called outside any notification handler, it also waits for deliveries
//   of that observer in progress on other threads to finish, so the observer
//   is never called after the removal returns;
// - called from inside a handler (of this or any center; including an
//   observer removing itself), it does not wait: a delivery already running on
//   another thread may still be finishing. Waiting there could deadlock, e.g.
//   two threads whose handlers remove each other's observers.
// A handler holds no lock of the center while it runs, so it may post, add and
// remove observers; the same handler may run on several posting threads at
// once.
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

    struct State;
    // Shared with the contexts' destroyed() connections, which may outlive
    // the center.
    std::shared_ptr<State> state_;
};

} // namespace platform
