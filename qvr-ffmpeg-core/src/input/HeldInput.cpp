#include "qvr-ffmpeg-core/src/input/HeldInput.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr_ffmpeg_core::input {

namespace {

// As FFmpeg's own file reading buffers.
constexpr int kBufferSize = 32768;

// One opening of the held file: its own position over a descriptor of its
// own.
struct HeldReading {
    // FFmpeg's option look-ups (av_opt_get with AV_OPT_SEARCH_CHILDREN, as a
    // playlist reader does on its input) take an I/O context's user data for
    // an object with options, which it is when FFmpeg made the context. A
    // null class pointer first says this one has none.
    const AVClass* noOptions = nullptr;
    int descriptor = -1;
    std::int64_t position = 0;
    AVIOInterruptCB interrupt {};

    HeldReading() = default;
    HeldReading(const HeldReading&) = delete;
    HeldReading& operator=(const HeldReading&) = delete;
    ~HeldReading()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

int readHeld(void* opaque, std::uint8_t* buffer, int size)
{
    auto* reading = static_cast<HeldReading*>(opaque);
    if (reading->interrupt.callback != nullptr && reading->interrupt.callback(reading->interrupt.opaque) != 0)
        return AVERROR_EXIT;
    if (size <= 0)
        return 0;
    for (;;) {
        const ssize_t got = ::pread(reading->descriptor, buffer, static_cast<std::size_t>(size), reading->position);
        if (got > 0) {
            reading->position += got;
            return static_cast<int>(got);
        }
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

std::int64_t seekHeld(void* opaque, std::int64_t offset, int whence)
{
    auto* reading = static_cast<HeldReading*>(opaque);
    const auto size = [&]() -> std::int64_t {
        struct stat st {};
        if (::fstat(reading->descriptor, &st) != 0)
            return AVERROR(errno);
        return static_cast<std::int64_t>(st.st_size);
    };
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size();
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = reading->position;
        break;
    case SEEK_END:
        base = size();
        if (base < 0)
            return base;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0)
        return AVERROR(EINVAL);
    reading->position = base + offset;
    return reading->position;
}

bool isHeldReading(const AVIOContext* pb)
{
    return pb != nullptr && pb->read_packet == &readHeld;
}

// A reading context of its own over `descriptor`; null and `*error` when
// none can be made.
AVIOContext* openHeldReading(int descriptor, const AVIOInterruptCB& interrupt, int* error)
{
    auto reading = std::make_unique<HeldReading>();
    reading->descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (reading->descriptor < 0) {
        *error = AVERROR(errno);
        return nullptr;
    }
    reading->interrupt = interrupt;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (buffer == nullptr) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    AVIOContext* pb = avio_alloc_context(buffer, kBufferSize, 0, reading.get(), &readHeld, nullptr, &seekHeld);
    if (pb == nullptr) {
        av_free(buffer);
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    reading.release(); // the context's, let go by closeHeldReading
    return pb;
}

void closeHeldReading(AVIOContext* pb)
{
    if (pb == nullptr)
        return;
    delete static_cast<HeldReading*>(pb->opaque);
    pb->opaque = nullptr;
    // FFmpeg may have swapped the buffer for a larger one: free the current.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
}

using Opener = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
using Closer = int (*)(AVFormatContext*, AVIOContext*);

// Kept with the input, which FFmpeg's opener and closer reach through the
// context's user data.
struct HeldInput {
    std::string url;
    int descriptor = -1;
    AVIOContext* main = nullptr;
    Opener open = nullptr;
    Closer close = nullptr;

    HeldInput() = default;
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;
    ~HeldInput()
    {
        // The input's own reading: a context with its own I/O is never
        // closed by FFmpeg.
        closeHeldReading(main);
        if (descriptor >= 0)
            ::close(descriptor);
    }

    static int openThrough(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
    {
        const auto* held = static_cast<const HeldInput*>(s->opaque);
        // Anything else: FFmpeg's own opener, with the context's protocol
        // whitelist.
        if (url == nullptr || held->url != url)
            return held->open(s, pb, url, flags, options);
        if ((flags & AVIO_FLAG_WRITE) != 0)
            return AVERROR(EACCES);
        int error = 0;
        *pb = openHeldReading(held->descriptor, s->interrupt_callback, &error);
        return *pb != nullptr ? 0 : error;
    }

    static int closeThrough(AVFormatContext* s, AVIOContext* pb)
    {
        if (isHeldReading(pb)) {
            closeHeldReading(pb);
            return 0;
        }
        return static_cast<const HeldInput*>(s->opaque)->close(s, pb);
    }
};

} // namespace

int openInput(AVFormatContext** context, const char* url, int descriptor, AVDictionary** options)
{
    if (descriptor < 0)
        return avformat_open_input(context, url, nullptr, options);
    if (*context == nullptr && (*context = avformat_alloc_context()) == nullptr)
        return AVERROR(ENOMEM);
    AVFormatContext* s = *context;
    const auto fail = [&](int error) {
        avformat_free_context(s);
        *context = nullptr;
        return error;
    };
    if (url == nullptr)
        return fail(AVERROR(EINVAL));
    auto held = std::make_unique<HeldInput>();
    held->url = url;
    held->descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (held->descriptor < 0)
        return fail(AVERROR(errno));
    int error = 0;
    held->main = openHeldReading(held->descriptor, s->interrupt_callback, &error);
    if (held->main == nullptr)
        return fail(error);
    held->open = s->io_open;
    held->close = s->io_close2;
    s->pb = held->main;
    s->opaque = held.get();
    s->io_open = &HeldInput::openThrough;
    s->io_close2 = &HeldInput::closeThrough;
    // FFmpeg frees the context when the opening fails, never an I/O context
    // it was given: `held` lets that go.
    const int result = avformat_open_input(context, url, nullptr, options);
    if (result < 0)
        return result;
    held.release(); // the context's now, let go by closeInput
    return result;
}

void closeInput(AVFormatContext** context)
{
    if (context == nullptr || *context == nullptr)
        return;
    // Let go after the context, whose demuxer may still read while closing.
    std::unique_ptr<HeldInput> held(
        (*context)->io_open == &HeldInput::openThrough ? static_cast<HeldInput*>((*context)->opaque) : nullptr);
    avformat_close_input(context);
}

} // namespace qvr_ffmpeg_core::input
