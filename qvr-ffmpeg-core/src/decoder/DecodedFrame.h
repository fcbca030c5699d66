#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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
// A block of exactly `size` bytes from the recycled ones, else new memory (64-byte
// aligned; blocks of 2 MB and more are mapped so huge pages can back them,
// and are zero when new). `ready`: blocks of this size are kept made ahead
// (for the pictures handed out, not for the decoder's own of another size).
uint8_t* take(size_t size, bool ready = true);
// Keeps the block for reuse while the recycled ones stay small, else frees it.
void give(uint8_t* data, size_t size) noexcept;
// Ends the thread that makes picture blocks ready ahead of need (joined
// before this returns) and frees the blocks it made; a later take() starts
// it again. For the end of the process: no thread outlives `main`.
void endReserve();
} // namespace buffers

// A 64-byte aligned byte block (pictures are scaled straight into it).
// Copies share the bytes: a block is filled once by the code that makes it,
// before it is copied, and only read afterwards. So a picture kept in several
// cache tiers and handed to the caller is one block, not one per holder:
// copying 8 MB per holder into memory touched for the first time made each
// step back of a player slow while the recent-picture tier filled.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(size_t size) : size_(size)
    {
        if (size) {
            uint8_t* data = buffers::take(size);
            if (!data)
                throw std::bad_alloc();
            // Should the control block fail to allocate, the deleter still runs.
            block_ = std::shared_ptr<uint8_t>(data, [size](uint8_t* p) { buffers::give(p, size); });
        }
    }
    ByteBuffer(const ByteBuffer&) = default;
    ByteBuffer& operator=(const ByteBuffer&) = default;
    ByteBuffer(ByteBuffer&& o) noexcept : block_(std::move(o.block_)), size_(o.size_) { o.size_ = 0; }
    ByteBuffer& operator=(ByteBuffer&& o) noexcept
    {
        block_ = std::move(o.block_);
        size_ = o.size_;
        o.size_ = 0;
        return *this;
    }

    // For the maker filling the block, before any copy is made.
    uint8_t* data() noexcept { return block_.get(); }
    const uint8_t* data() const noexcept { return block_.get(); }
    size_t size() const noexcept { return size_; }

private:
    std::shared_ptr<uint8_t> block_;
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
    int32_t sampleAspectNum = 0;  // 0/0 when the file does not say
    int32_t sampleAspectDen = 0;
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
