#include "qvr-ffmpeg-core/src/decoder/DecodedFrame.h"

#include <mutex>
#include <vector>

namespace qvr_ffmpeg_core::decoder::buffers {

namespace {

// Blocks smaller than this are left to the allocator.
constexpr size_t kMinRecycled = size_t{256} << 10;
// At most this many bytes wait for reuse.
constexpr size_t kMaxRecycledBytes = size_t{96} << 20;

struct Recycled {
    std::mutex mutex;
    std::vector<std::pair<uint8_t*, size_t>> blocks; // most recently freed last
    size_t bytes = 0;
};

Recycled& recycled()
{
    // Never destroyed: frames may be released while the process exits.
    static Recycled* r = new Recycled;
    return *r;
}

} // namespace

uint8_t* take(size_t size)
{
    if (size >= kMinRecycled) {
        Recycled& r = recycled();
        std::lock_guard lock(r.mutex);
        for (size_t i = r.blocks.size(); i-- > 0;) {
            if (r.blocks[i].second == size) {
                uint8_t* p = r.blocks[i].first;
                r.blocks.erase(r.blocks.begin() + static_cast<std::ptrdiff_t>(i));
                r.bytes -= size;
                return p;
            }
        }
    }
    return static_cast<uint8_t*>(av_malloc(size));
}

void give(uint8_t* data, size_t size) noexcept
{
    if (!data)
        return;
    if (size >= kMinRecycled && size <= kMaxRecycledBytes) {
        Recycled& r = recycled();
        std::lock_guard lock(r.mutex);
        // The oldest blocks (perhaps of a size no longer decoded) go first.
        while (!r.blocks.empty() && r.bytes + size > kMaxRecycledBytes) {
            av_free(r.blocks.front().first);
            r.bytes -= r.blocks.front().second;
            r.blocks.erase(r.blocks.begin());
        }
        r.blocks.emplace_back(data, size);
        r.bytes += size;
        return;
    }
    av_free(data);
}

} // namespace qvr_ffmpeg_core::decoder::buffers
