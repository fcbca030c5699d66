/*
 * Lays out zero-filled picture memory and recycles it. A buffer's planes are sized first, then
 * carved out of one block: a mapping of its own for a large picture, heap memory for a small one,
 * with the destructor choosing the matching release. A pool hands out shared pointers whose
 * deleter puts the buffer back on a mutex-guarded idle list, or deletes it when that list is full
 * or the pool is gone. The functions at the end choose a YCbCr matrix and translate it for
 * libswscale.
 */
#include "Platform/Media/PixelBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::media {

namespace {

constexpr std::size_t kRowAlignment = 64;
constexpr std::size_t kMaxDimension = 1 << 16;
// Pictures of this size or more get a mapping of their own, placed so the
// kernel can back it with huge pages. Memory a process touches for the first
// time costs a page fault per 4 KB page, which on virtual machines runs to
// tens of milliseconds for one 1080p BGRA picture; a huge page costs one
// fault per 2 MB. A fresh mapping also reads as zero without being written.
constexpr std::size_t kHugePage = std::size_t {2} << 20;

std::size_t roundUp(std::size_t value, std::size_t unit)
{
    return (value + unit - 1) / unit * unit;
}

// A zero-filled block of `size` bytes starting on a huge-page boundary;
// `length` receives the bytes mapped (what munmap takes back).
std::uint8_t* mapZeroed(std::size_t size, std::size_t& length)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The tail past the last whole huge page is mapped as huge too when that
    // wastes little (a 1080p BGRA picture is 1 % short of four huge pages).
    const std::size_t whole = roundUp(size, kHugePage);
    // Rounding up to whole huge pages may add at most an eighth of the size. A 1080p BGRA picture
    // of 8294400 bytes gains 94208 and gets the full 8388608; a block just over 2 MB would nearly
    // double, so it is rounded to ordinary pages instead.
    length = whole - size <= size / 8 ? whole : roundUp(size, page);
    // mmap promises only ordinary page alignment. One extra huge page of address space guarantees
    // that a 2 MB boundary with `length` bytes after it lies inside; the surplus on both sides is
    // unmapped below.
    const std::size_t reserve = length + kHugePage;
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::size_t tail = reserve - (aligned - start) - length;
    if (tail > 0)
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* block = reinterpret_cast<std::uint8_t*>(aligned);
    // Only advice: without transparent huge pages the block works as usual.
    (void)madvise(block, length, MADV_HUGEPAGE);
    return block;
}

bool checkedMul(std::size_t a, std::size_t b, std::size_t& out)
{
    // Dividing the limit tests for overflow without causing it; the zero check keeps that division
    // valid.
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
        return false;
    }
    out = a * b;
    return true;
}

} // namespace

std::size_t PixelBuffer::alignedRowBytes(std::size_t bytes)
{
    // Rounds up to a multiple of 64: a BGRA row 1080 pixels wide has 4320 bytes and takes 4352.
    return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

std::shared_ptr<PixelBuffer> PixelBuffer::make(FourCharCode format, int width, int height)
{
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
    if (!buffer->allocate(format, width, height)) {
        return nullptr;
    }
    return buffer;
}

// Works in locals until the memory is in hand, so a failure leaves the members at their defaults
// and the destructor merely frees a null pointer.
bool PixelBuffer::allocate(FourCharCode format, int width, int height)
{
    if (width <= 0 || height <= 0 || static_cast<std::size_t>(width) > kMaxDimension
        || static_cast<std::size_t>(height) > kMaxDimension) {
        return false;
    }
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    // Chroma dimensions round up so an odd last column or row still has a sample: a width of 5
    // gives 3.
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;

    Plane layout[3] {};
    std::size_t count = 0;
    switch (format) {
    case kPixelFormatBGRA:
        layout[0] = {nullptr, alignedRowBytes(w * 4), w, h};
        count = 1;
        break;
    case kPixelFormat420v:
        layout[0] = {nullptr, alignedRowBytes(w), w, h};
        // Cb and Cr are interleaved, so a row holds two bytes per pair while the plane's width
        // counts pairs.
        layout[1] = {nullptr, alignedRowBytes(cw * 2), cw, ch};
        count = 2;
        break;
    case kPixelFormatY420:
        layout[0] = {nullptr, alignedRowBytes(w), w, h};
        layout[1] = {nullptr, alignedRowBytes(cw), cw, ch};
        layout[2] = {nullptr, alignedRowBytes(cw), cw, ch};
        count = 3;
        break;
    default:
        return false;
    }

    std::size_t total = 0;
    std::size_t offsets[3] {};
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t bytes = 0;
        if (!checkedMul(layout[i].bytesPerRow, layout[i].height, bytes)) {
            return false;
        }
        offsets[i] = total;
        total += bytes;
    }

    std::uint8_t* storage = nullptr;
    std::size_t mapped = 0;
    // At 1080p a '420v' picture takes 3110400 bytes and is mapped; at 720p it takes 1382400 and
    // comes from the heap.
    if (total >= kHugePage) {
        storage = mapZeroed(total, mapped);
    } else {
        // aligned_alloc wants a size that is a multiple of the alignment; every row stride is one,
        // so the total is too.
        storage = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, total));
        if (storage != nullptr) {
            std::memset(storage, 0, total);
        }
    }
    if (storage == nullptr) {
        return false;
    }

    format_ = format;
    width_ = width;
    height_ = height;
    planeCount_ = count;
    storage_ = storage;
    mappedLength_ = mapped;
    size_ = total;
    for (std::size_t i = 0; i < count; ++i) {
        planes_[i] = layout[i];
        planes_[i].base = storage + offsets[i];
    }
    return true;
}

PixelBuffer::~PixelBuffer()
{
    // A nonzero mapped length marks a mapping. It can exceed size_ through rounding, so munmap
    // needs this length, not the data size.
    if (mappedLength_ > 0) {
        munmap(storage_, mappedLength_);
    } else {
        std::free(storage_);
    }
}

void PixelBuffer::zeroRowPadding()
{
    for (std::size_t i = 0; i < planeCount_; ++i) {
        const Plane& p = planes_[i];
        // Bytes per sample: four for BGRA, a (Cb, Cr) pair for 420v's chroma.
        const std::size_t sampleBytes = format_ == kPixelFormatBGRA ? 4 : format_ == kPixelFormat420v && i == 1 ? 2 : 1;
        // For '420v' chroma 3 pairs wide, 6 bytes are used and the other 58 of a 64-byte row are
        // cleared.
        const std::size_t used = p.width * sampleBytes;
        if (used >= p.bytesPerRow) {
            continue;
        }
        for (std::size_t row = 0; row < p.height; ++row) {
            std::memset(p.base + row * p.bytesPerRow + used, 0, p.bytesPerRow - used);
        }
    }
}

std::size_t PixelBuffer::planeCount() const
{
    // planeCount_ stays 1 for BGRA so that plane(0) can still reach its block; only the reported
    // count is 0.
    return format_ == kPixelFormatBGRA ? 0 : planeCount_;
}

const PixelBuffer::Plane* PixelBuffer::plane(std::size_t index) const
{
    return index < planeCount_ ? &planes_[index] : nullptr;
}

std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t index) const
{
    const auto* p = plane(index);
    return p ? p->base : nullptr;
}

std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t index) const
{
    const auto* p = plane(index);
    return p ? p->bytesPerRow : 0;
}

std::size_t PixelBuffer::widthOfPlane(std::size_t index) const
{
    const auto* p = plane(index);
    return p ? p->width : 0;
}

std::size_t PixelBuffer::heightOfPlane(std::size_t index) const
{
    const auto* p = plane(index);
    return p ? p->height : 0;
}

void PixelBuffer::lockBaseAddress(unsigned)
{
    locks_.fetch_add(1, std::memory_order_acq_rel);
}

void PixelBuffer::unlockBaseAddress(unsigned)
{
    // The count never drops below zero: an unmatched unlock does nothing. A failed exchange
    // reloads `current`, so the test is repeated on the fresh value.
    int current = locks_.load(std::memory_order_relaxed);
    while (current > 0 && !locks_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
    }
}

// ---------------------------------------------------------------------------

struct PixelBufferPool::Shared {
    std::mutex mutex;
    std::vector<PixelBuffer*> idle;
    ~Shared()
    {
        for (auto* buffer : idle) {
            delete buffer;
        }
    }
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(
    FourCharCode format, int width, int height, std::size_t minimumBufferCount)
{
    // Prove the format and size make a buffer before promising a pool.
    auto probe = PixelBuffer::make(format, width, height);
    if (!probe) {
        return nullptr;
    }
    std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool());
    pool->format_ = format;
    pool->width_ = width;
    pool->height_ = height;
    pool->minimumBufferCount_ = minimumBufferCount;
    pool->shared_ = std::make_shared<Shared>();
    return pool;
}

PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer()
{
    PixelBuffer* raw = nullptr;
    {
        // The lock covers only the list; allocating and clearing happen outside it. The buffer
        // returned last is reused first.
        std::lock_guard lock(shared_->mutex);
        if (!shared_->idle.empty()) {
            raw = shared_->idle.back();
            shared_->idle.pop_back();
        }
    }
    if (raw == nullptr) {
        raw = new (std::nothrow) PixelBuffer();
        if (raw == nullptr || !raw->allocate(format_, width_, height_)) {
            delete raw;
            return nullptr;
        }
    } else {
        // Whoever had it last may have written past the rows' pixels.
        raw->zeroRowPadding();
        raw->matrix_ = YCbCrMatrix::unspecified;
        raw->pixelAspect_ = 1.0;
    }
    // A buffer let go while still locked must not carry its count to the next user.
    raw->locks_.store(0, std::memory_order_relaxed);
    // A weak reference lets the pool's state die while buffers are still out; a strong one would
    // keep the idle list alive with them.
    std::weak_ptr<Shared> home = shared_;
    // Twice the minimum, counted as at least 1, may wait idle: a minimum of 0 keeps 2, a minimum
    // of 3 keeps 6.
    const std::size_t keep = std::max<std::size_t>(minimumBufferCount_, 1) * 2;
    return std::shared_ptr<PixelBuffer>(raw, [home, keep](PixelBuffer* buffer) {
        if (auto shared = home.lock()) {
            // This lock ends before `shared` does, so the mutex is released even if that was the
            // last reference to the state.
            std::lock_guard lock(shared->mutex);
            if (shared->idle.size() < keep) {
                shared->idle.push_back(buffer);
                return;
            }
        }
        delete buffer;
    });
}

std::size_t PixelBufferPool::idleBufferCount() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->idle.size();
}

YCbCrMatrix resolvedYCbCrMatrix(YCbCrMatrix tagged, int width, int height)
{
    if (tagged != YCbCrMatrix::unspecified)
        return tagged;
    // Either side is enough: 1024x576 gives BT.601, while 1280x720 and an upright 576x1024 give
    // BT.709.
    return width > 1024 || height > 576 ? YCbCrMatrix::itu709 : YCbCrMatrix::itu601;
}

int swsColorspaceOf(YCbCrMatrix matrix)
{
    switch (matrix) {
    case YCbCrMatrix::itu709: return SWS_CS_ITU709;
    case YCbCrMatrix::smpte240M: return SWS_CS_SMPTE240M;
    case YCbCrMatrix::itu2020: return SWS_CS_BT2020;
    case YCbCrMatrix::fcc: return SWS_CS_FCC;
    case YCbCrMatrix::itu601:
    case YCbCrMatrix::unspecified: break;
    }
    return SWS_CS_ITU601;
}

} // namespace platform::media
