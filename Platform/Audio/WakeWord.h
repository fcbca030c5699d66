#pragma once

#include <atomic>
#include <cstdint>

namespace platform::audio {

// A 32-bit word that threads sleep on until it changes. Waiting and waking go
// straight to the kernel: a waiter neither spins nor yields first, so a thread
// that waits costs nothing however loaded the machine is (the standard
// semaphore and atomic waits spin and call sched_yield before they sleep).
// Waking takes no lock and allocates nothing: the render thread may wake.
class WakeWord {
public:
    explicit WakeWord(std::uint32_t value = 0) noexcept
        : word_(value)
    {
    }
    WakeWord(const WakeWord&) = delete;
    WakeWord& operator=(const WakeWord&) = delete;

    std::atomic<std::uint32_t>& word() noexcept { return word_; }
    const std::atomic<std::uint32_t>& word() const noexcept { return word_; }

    // Sleeps while the word holds `expected`; returns at once when it holds
    // another value. May return without a change (a signal): callers check
    // the word again.
    void waitWhile(std::uint32_t expected) const noexcept;
    // Wakes one / every thread sleeping in waitWhile().
    void wakeOne() const noexcept;
    void wakeAll() const noexcept;

private:
    mutable std::atomic<std::uint32_t> word_;
};

} // namespace platform::audio
