#include "Platform/Media/AllocatorTrim.h"

#include "Platform/Foundation/ApplicationEnd.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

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
    malloc_trim(0);
#endif
}

} // namespace platform::media
