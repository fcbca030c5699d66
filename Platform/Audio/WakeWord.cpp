#include "Platform/Audio/WakeWord.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace platform::audio {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t)
                  && std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the atomic's own 32 bits");

namespace {

long futex(const std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) noexcept
{
    // The kernel compares the word with `value` atomically before it sleeps,
    // so a change made between the caller's check and the sleep is not lost.
    return syscall(SYS_futex, const_cast<std::atomic<std::uint32_t>*>(&word), operation | FUTEX_PRIVATE_FLAG, value,
                   nullptr, nullptr, 0);
}

} // namespace

void WakeWord::waitWhile(std::uint32_t expected) const noexcept
{
    if (word_.load() == expected)
        futex(word_, FUTEX_WAIT, expected);
}

void WakeWord::wakeOne() const noexcept { futex(word_, FUTEX_WAKE, 1); }

void WakeWord::wakeAll() const noexcept { futex(word_, FUTEX_WAKE, INT_MAX); }

} // namespace platform::audio
