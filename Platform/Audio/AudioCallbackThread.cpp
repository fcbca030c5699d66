#include "Platform/Audio/AudioCallbackThread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "Platform/Audio/WakeWord.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/ThreadReaper.h"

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
    // 1 while work waits for a drain; the thread sleeps on it while it is 0.
    WakeWord pending;
    std::atomic<bool> stopping {false};
    std::thread::id threadId;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable drained;
    std::uint64_t requested = 0;
    std::uint64_t completed = 0;

    static void loop(const std::shared_ptr<State>& self)
    {
        for (;;) {
            while (self->pending.word().exchange(0) == 0)
                self->pending.waitWhile(0);
            const bool last = self->stopping.load();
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

namespace {

// Marks work pending and wakes the thread, whether or not work was pending.
void wake(AudioCallbackThread::State& state) noexcept
{
    state.pending.word().store(1);
    state.pending.wakeOne();
}

// Asks the thread for one more drain and waits until it has run (never from
// the thread itself).
void drainAndWait(AudioCallbackThread::State& state)
{
    std::unique_lock lock(state.mutex);
    const std::uint64_t request = ++state.requested;
    lock.unlock();
    wake(state);
    lock.lock();
    state.drained.wait(lock, [&] { return state.completed >= request; });
}

} // namespace

AudioCallbackThread::AudioCallbackThread(std::string name, std::function<void()> drain)
    : state_(std::make_shared<State>())
{
    state_->drain = std::move(drain);
    if (name.size() > 15)
        name.resize(15);
    state_->thread = std::thread([self = state_, name] {
        pthread_setname_np(pthread_self(), name.c_str());
        State::loop(self);
    });
    state_->threadId = state_->thread.get_id();
}

AudioCallbackThread::~AudioCallbackThread()
{
    state_->stopping.store(true);
    // The loop runs one more drain, sees the stop and ends.
    wake(*state_);
    if (isCurrent()) {
        // Destroyed from its own callback: the thread ends once the drain
        // it is in returns; the end of `main` joins it.
        adoptThread(std::move(state_->thread));
        return;
    }
    state_->thread.join();
}

void AudioCallbackThread::signal() noexcept
{
    if (state_->pending.word().exchange(1) == 0)
        state_->pending.wakeOne();
}

void AudioCallbackThread::flush()
{
    if (isCurrent() || state_->stopping.load())
        return;
    drainAndWait(*state_);
}

bool AudioCallbackThread::isCurrent() const { return std::this_thread::get_id() == state_->threadId; }

} // namespace platform::audio
