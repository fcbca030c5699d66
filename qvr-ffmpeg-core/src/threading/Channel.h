/*
 * Guards a deque with one mutex and two condition variables: senders wait on one for room,
 * receivers on the other for a message. A push wakes one receiver and a pop wakes one sender.
 * Closing is final, as no method reopens the channel.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace qvr_ffmpeg_core::threading {

// A bounded multi-producer, multi-consumer queue: each message is received
// once. Closing wakes every waiter; receivers then get what is left, then
// nothing.
template <class T>
class Channel {
public:
    // A capacity of 0 becomes 1; with no room at all, send would wait until the channel closes.
    explicit Channel(size_t capacity) : capacity_(capacity ? capacity : 1) {}

    // Waits for room; false when the channel is closed.
    bool send(T value)
    {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
        // Closing wins over room: a value whose sender was still waiting is dropped, not queued.
        if (closed_)
            return false;
        queue_.push_back(std::move(value));
        notEmpty_.notify_one();
        return true;
    }

    // Never waits; false when full or closed.
    bool try_send(T value)
    {
        std::lock_guard lock(mutex_);
        if (closed_ || queue_.size() >= capacity_)
            return false;
        queue_.push_back(std::move(value));
        notEmpty_.notify_one();
        return true;
    }

    enum class Status { Received, Timeout, Closed };

    // Waits at most `timeout` for a message.
    Status recv_timeout(std::chrono::milliseconds timeout, T& out)
    {
        std::unique_lock lock(mutex_);
        if (!notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); }))
            return Status::Timeout;
        // The wait succeeded, so an empty queue here can only mean closed. Messages queued before
        // the close are handed out first.
        if (queue_.empty())
            return Status::Closed;
        out = std::move(queue_.front());
        queue_.pop_front();
        notFull_.notify_one();
        return Status::Received;
    }

    std::optional<T> try_recv()
    {
        std::lock_guard lock(mutex_);
        // An empty open channel and an empty closed one look the same to the caller.
        if (queue_.empty())
            return std::nullopt;
        T v = std::move(queue_.front());
        queue_.pop_front();
        notFull_.notify_one();
        return v;
    }

    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

    bool closed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    size_t size() const
    {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        // Several slots may open at once, so waking a single sender could leave others waiting
        // beside free room.
        notFull_.notify_all();
    }

    size_t capacity() const { return capacity_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<T> queue_;
    size_t capacity_;
    bool closed_ = false;
};

} // namespace qvr_ffmpeg_core::threading
