#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::audio {

// A thread that runs user callbacks (buffer completions, taps) handed over by
// the render thread. The render thread only calls signal(), which neither
// allocates nor takes a lock; the thread then runs its drain function, which
// collects whatever work is waiting and calls out. Between drains the thread
// sleeps in the kernel until signalled: it never spins or yields, so it costs
// nothing while idle, even on a loaded machine.
class AudioCallbackThread {
public:
    // `name` is the thread's name (at most 15 characters are kept).
    AudioCallbackThread(std::string name, std::function<void()> drain);
    // Runs a last drain and joins the thread; from the thread itself the
    // thread finishes its drain and ends, and is joined at the end of `main`.
    ~AudioCallbackThread();
    AudioCallbackThread(const AudioCallbackThread&) = delete;
    AudioCallbackThread& operator=(const AudioCallbackThread&) = delete;

    // Wakes the thread. Safe on the render thread: lock- and allocation-free.
    void signal() noexcept;
    // Returns once a drain that began after this call has finished, so work
    // signalled before the call has been handled. Returns at once when called
    // on the thread itself.
    void flush();
    bool isCurrent() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform::audio
