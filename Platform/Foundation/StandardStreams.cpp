#include "Platform/Foundation/StandardStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include "Platform/Foundation/LineWriter.h"

// There only in a checked build.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

// A checked build's sanitizers write a report to standard error and end the
// process at once, with `_exit`: each runtime (the address sanitizer's, the
// undefined behaviour sanitizer's: each has its own copy of the interface,
// and a plain call reaches only the first) is asked to deliver what was
// written, the report included, before it ends. Nothing happens in a build
// without them.
extern "C" void deliverBeforeASanitizerEnds()
{
    qvr_ffmpeg_core::log::deliverCapturedLinesNow();
}

void deliverBeforeSanitizersEnd()
{
    if (__sanitizer_set_death_callback == nullptr)
        return;
    using SetDeathCallback = void (*)(void (*)());
    std::vector<SetDeathCallback> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& found = *static_cast<std::vector<SetDeathCallback>*>(data);
            void* object = ::dlopen(info->dlpi_name[0] != '\0' ? info->dlpi_name : nullptr, RTLD_LAZY | RTLD_NOLOAD);
            if (object == nullptr)
                return 0;
            const auto set = reinterpret_cast<SetDeathCallback>(::dlsym(object, "__sanitizer_set_death_callback"));
            if (set != nullptr && std::find(found.begin(), found.end(), set) == found.end())
                found.push_back(set);
            ::dlclose(object);
            return 0;
        },
        &found);
    for (SetDeathCallback set : found)
        set(&deliverBeforeASanitizerEnds);
}

} // namespace

namespace platform {

void openClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, as those below it are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void deliverStandardStreamsLast()
{
    qvr_ffmpeg_core::log::deliverCapturedLinesAtExit();
}

bool captureStandardStreams()
{
    if (!qvr_ffmpeg_core::log::captureStandardStreams(detail::printedLinesWriter(), detail::logWriter()))
        return false;
    deliverBeforeSanitizersEnd();
    // The C library buffers a standard output that is not a terminal in
    // blocks: what a library prints through it comes line by line, as it
    // would to a terminal, not in blocks or at the end of the process.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

} // namespace platform
