// Child processes that a test program starts with QProcess, in a
// ThreadSanitizer build.
//
// Qt starts a child in the manner of vfork(): clone() with CLONE_VM |
// CLONE_VFORK, the child running on a small stack in the parent's own memory
// until it execs. The sanitizer wraps clone() as it wraps fork(), and its
// wrapper sets the child up as the child of a multi-threaded fork, in which
// the thread that forked ignores every lock from then on. In the parent's
// own memory that is done to the parent's state in the sanitizer: each
// lock the test program's main thread takes after its first child started
// is unseen, and every value it shares with another thread under a lock is
// reported as a race (and such a child has crashed in clone() itself, on
// its small stack). So the child is given memory of its own here, as after
// fork(), and a roomy stack of its own in it; the parent still
// waits until the child has execed or ended, as it would after vfork().
// Linked into every test program of a ThreadSanitizer build, ahead of the
// sanitizer's own clone(), which it then calls.
#if defined(__SANITIZE_THREAD__)
#define LUMIVEX_TSAN_CHILDREN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMIVEX_TSAN_CHILDREN 1
#endif
#endif

#ifdef LUMIVEX_TSAN_CHILDREN

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <cerrno>
#include <cstdarg>
#include <cstddef>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/types.h>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFunction nextClone()
{
    static const auto next = reinterpret_cast<CloneFunction>(::dlsym(RTLD_NEXT, "clone"));
    return next;
}

// Ample for the sanitizer's fork handling and the child's way to exec.
constexpr std::size_t childStackSize = std::size_t(1) << 20;

} // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept
{
    std::va_list more;
    va_start(more, arg);
    pid_t* const parentTid = va_arg(more, pid_t*);
    void* const tls = va_arg(more, void*);
    pid_t* const childTid = va_arg(more, pid_t*);
    va_end(more);

    const CloneFunction next = nextClone();
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const bool vforkLike = (flags & (CLONE_VM | CLONE_VFORK)) == (CLONE_VM | CLONE_VFORK) && (flags & CLONE_THREAD) == 0;
    if (!vforkLike)
        return next(fn, stack, flags, arg, parentTid, tls, childTid);

    void* const childStack =
        ::mmap(nullptr, childStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (childStack == MAP_FAILED)
        return -1;  // errno says why; QProcess reports a start that failed
    const int pid = next(fn, static_cast<char*>(childStack) + childStackSize, flags & ~CLONE_VM, arg, parentTid, tls,
                         childTid);
    const int error = errno;
    // The child has execed or ended (CLONE_VFORK), and used its own copy.
    ::munmap(childStack, childStackSize);
    errno = error;
    return pid;
}

#endif
