#include "Platform/Media/AllocatorTrim.h"

#include "Platform/Foundation/ApplicationEnd.h"

#include <cstdlib>  // defines __GLIBC__ with glibc
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform::media {

void returnFreedMemoryToSystem()
{
    // The process's end hands everything back at once.
    if (applicationIsEnding())
        return;
#if defined(__GLIBC__)
    // One trim at a time. When another allocator stands in for glibc's (as
    // the address sanitizer's does), the first trim is also what sets glibc's
    // heaps up, and that set-up is not safe to run on two threads at once:
    // both threads end up counted once on the main heap, and the second to
    // end aborts the process.
    static std::mutex trimming;
    std::lock_guard lock(trimming);
    malloc_trim(0);
#endif
}

} // namespace platform::media
