#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

namespace qvr_ffmpeg_core::decoder {

// Picture-sized blocks freed lately, handed out again before new memory is
// asked for: each step of a player allocates and frees a few pictures of the
// same size, and memory the process touches for the first time is slow to
// come by (page faults for megabytes per picture).
namespace buffers {
// A block of exactly `size` bytes from the recycled ones, else av_malloc.
uint8_t* take(size_t size);
// Keeps the block for reuse while the recycled ones stay small, else frees it.
void give(uint8_t* data, size_t size) noexcept;
} // namespace buffers

// An owned, 64-byte aligned byte block (pictures are scaled straight into it).
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(size_t size) : size_(size)
    {
        if (size) {
            data_ = buffers::take(size);
            if (!data_)
                throw std::bad_alloc();
        }
    }
    ByteBuffer(const ByteBuffer& o) : ByteBuffer(o.size_)
    {
        if (size_)
            std::memcpy(data_, o.data_, size_);
    }
    ByteBuffer(ByteBuffer&& o) noexcept : data_(o.data_), size_(o.size_)
    {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    ByteBuffer& operator=(ByteBuffer o) noexcept
    {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    ~ByteBuffer() { buffers::give(data_, size_); }

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// One decoded picture in the output pixel format: the first plane, then the
// chroma plane(s), each packed row after row.
struct DecodedFrame {
    ByteBuffer data;
    int64_t ptsUs = 0;
    int64_t durationUs = 0;
    uint64_t frameNumber = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    bool isKeyframe = false;
    uint8_t pixelFormat = 0;
};

// One decoded audio block: interleaved 32-bit float stereo at 48 kHz.
struct DecodedAudioFrame {
    std::vector<float> samples;
    int64_t ptsUs = 0;
    int64_t durationUs = 0;
    uint64_t frameNumber = 0;
    uint32_t sampleCount = 0;
    uint32_t channels = 2;
    uint32_t sampleRate = 48000;
};

} // namespace qvr_ffmpeg_core::decoder
