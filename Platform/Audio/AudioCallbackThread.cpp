#include "Platform/Audio/AudioCallbackThread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <semaphore>
#include <thread>

#include "Platform/Foundation/Logger.h"

namespace platform::audio {

namespace {

const Logger& logger()
{
    static const Logger logger("Lumivex", "AudioEngine");
    return logger;
}

} // namespace

struct AudioCallbackThread::State {
    std::function<void()> drain;
    std::counting_semaphore<> wake {0};
    std::atomic<bool> pending {false};
    std::atomic<bool> stopping {false};
    std::thread::id threadId;

    std::mutex mutex;
    std::condition_variable drained;
    std::uint64_t requested = 0;
    std::uint64_t completed = 0;

    static void loop(const std::shared_ptr<State>& self)
    {
        for (;;) {
            self->wake.acquire();
            const bool last = self->stopping.load();
            self->pending.store(false);
            std::uint64_t request;
            {
                std::lock_guard lock(self->mutex);
                request = self->requested;
            }
            try {
                self->drain();
            } catch (const std::exception& error) {
                logger().error("Audio callback failed: %s", error.what());
            } catch (...) {
                logger().error("Audio callback failed with an unknown exception");
            }
            {
                std::lock_guard lock(self->mutex);
                if (request > self->completed)
                    self->completed = request;
            }
            self->drained.notify_all();
            if (last)
                return;
        }
    }
};

AudioCallbackThread::AudioCallbackThread(std::string name, std::function<void()> drain)
    : state_(std::make_shared<State>())
{
    state_->drain = std::move(drain);
    if (name.size() > 15)
        name.resize(15);
    std::thread thread([self = state_, name] {
        pthread_setname_np(pthread_self(), name.c_str());
        State::loop(self);
    });
    state_->threadId = thread.get_id();
    thread.detach();
}

AudioCallbackThread::~AudioCallbackThread()
{
    state_->stopping.store(true);
    if (isCurrent()) {
        // The loop sees the stop after the drain it is in and ends by itself.
        state_->wake.release();
        return;
    }
    std::unique_lock lock(state_->mutex);
    const std::uint64_t request = ++state_->requested;
    lock.unlock();
    state_->wake.release();
    lock.lock();
    state_->drained.wait(lock, [&] { return state_->completed >= request; });
}

void AudioCallbackThread::signal() noexcept
{
    if (!state_->pending.exchange(true))
        state_->wake.release();
}

void AudioCallbackThread::flush()
{
    if (isCurrent() || state_->stopping.load())
        return;
    std::unique_lock lock(state_->mutex);
    const std::uint64_t request = ++state_->requested;
    lock.unlock();
    state_->pending.store(true);
    state_->wake.release();
    lock.lock();
    state_->drained.wait(lock, [&] { return state_->completed >= request; });
}

bool AudioCallbackThread::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

} // namespace platform::audio
