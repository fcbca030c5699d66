#pragma once

// How far work has read a file held open: such a file is read by position
// (pread), which leaves no reading position to see on its descriptors, so
// the tests count the bytes the whole process's reads returned instead (the
// kernel's "rchar"), the file being what the work under test reads most.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace testsupport {

// The bytes the process's reads have returned so far, less those of its own
// reads of the count; -1 when the kernel does not say.
inline std::int64_t bytesRead()
{
    static std::atomic<std::int64_t> own {0};
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const std::int64_t before = own.fetch_add(n);
    long long value = 0;
    if (std::sscanf(text, "rchar: %lld", &value) != 1)
        return -1;
    return value - before - n;
}

} // namespace testsupport
