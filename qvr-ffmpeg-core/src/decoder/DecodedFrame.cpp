#include "qvr-ffmpeg-core/src/decoder/DecodedFrame.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace qvr_ffmpeg_core::decoder::buffers {

namespace {

// Blocks of this size or more get a mapping of their own, placed so the
// kernel can back it with huge pages: memory touched for the first time costs
// a page fault per 4 KB page, tens of milliseconds for one 1080p BGRA picture
// on a virtual machine, against one fault per 2 MB with huge pages.
constexpr size_t kHugePage = size_t{2} << 20;

size_t roundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// The bytes mapped for a block of `size`: whole huge pages when that wastes
// little (a 1080p BGRA picture is 1 % short of four), else whole pages.
size_t mappedLength(size_t size)
{
    const size_t whole = roundUp(size, kHugePage);
    return whole - size <= size / 8 ? whole : roundUp(size, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

uint8_t* allocate(size_t size)
{
    if (size < kHugePage)
        return static_cast<uint8_t*>(av_malloc(size));
    const size_t length = mappedLength(size);
    const size_t reserve = length + kHugePage;
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const size_t tail = reserve - (aligned - start) - length; tail > 0)
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* block = reinterpret_cast<uint8_t*>(aligned);
    // Only advice: without transparent huge pages the block works as usual.
    (void)madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void release(uint8_t* data, size_t size) noexcept
{
    if (size < kHugePage)
        av_free(data);
    else
        munmap(data, mappedLength(size));
}

// Blocks smaller than this are left to the allocator.
constexpr size_t kMinRecycled = size_t{256} << 10;
// At most this many bytes wait for reuse.
constexpr size_t kMaxRecycledBytes = size_t{96} << 20;

// Set once the recycled blocks are gone (trivially destructible, so it can
// be read until the very end): a block given back later, by a frame some
// other static object still held, is released at once.
std::atomic<bool> recycledGone {false};

struct Recycled {
    std::mutex mutex;
    std::vector<std::pair<uint8_t*, size_t>> blocks; // most recently freed last
    size_t bytes = 0;

    ~Recycled()
    {
        recycledGone.store(true);
        for (const auto& [p, n] : blocks)
            release(p, n);
    }
};

Recycled& recycled()
{
    static Recycled r;
    return r;
}

// Picture blocks made ready ahead of need, their memory already touched.
// While a player steps back, each new step's picture is kept by the
// recent-picture tier, so no block comes free for the next one; on a busy
// virtual machine the page faults of a fresh 8 MB block then cost 20–50 ms
// even with huge pages. A background thread keeps two blocks of the size last
// asked for ready, so such a step takes memory that is already in place and
// the faulting happens between steps, on the other core.
constexpr size_t kReadyBlocks = 2;

struct Reserve {
    std::mutex mutex;
    std::condition_variable wake;
    size_t size = 0;             // of the blocks kept ready; 0: none wanted yet
    std::vector<uint8_t*> ready; // all of `size` bytes
    bool ending = false;         // the thread is asked to end
    std::thread thread;

    ~Reserve() { end(); }
    // Ends the thread (it finishes the block it is making) and frees the
    // blocks kept ready; the next block asked for starts it again.
    void end();
};

Reserve& reserve()
{
    static Reserve r;
    return r;
}

void fault(uint8_t* block, size_t size)
{
    // One write per page brings the page in; the bytes stay zero.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t offset = 0; offset < size; offset += page)
        static_cast<volatile uint8_t*>(block)[offset] = 0;
}

void keepReady()
{
    pthread_setname_np(pthread_self(), "blockreserve");
    Reserve& r = reserve();
    std::unique_lock lock(r.mutex);
    for (;;) {
        r.wake.wait(lock, [&] { return r.ending || (r.size != 0 && r.ready.size() < kReadyBlocks); });
        if (r.ending)
            return;
        const size_t size = r.size;
        lock.unlock();
        uint8_t* block = allocate(size);
        if (block)
            fault(block, size);
        lock.lock();
        if (!block) {
            // Out of memory: ask again only when a block is next wanted.
            r.size = 0;
        } else if (r.size == size && r.ready.size() < kReadyBlocks) {
            r.ready.push_back(block);
            block = nullptr;
        }
        if (block) {
            lock.unlock();
            release(block, size);
            lock.lock();
        }
    }
}

void Reserve::end()
{
    std::thread ended;
    std::vector<uint8_t*> blocks;
    size_t blockSize = 0;
    {
        std::lock_guard lock(mutex);
        ending = true;
        ended = std::move(thread);
    }
    wake.notify_all();
    // Bounded: the thread is at most making one block.
    if (ended.joinable())
        ended.join();
    {
        std::lock_guard lock(mutex);
        ending = false;
        blocks.swap(ready);
        blockSize = size;
        size = 0;
    }
    for (uint8_t* p : blocks)
        release(p, blockSize);
}

// A ready block of `size` bytes, or nullptr; either way the reserve is
// refilled with blocks of this size in the background.
uint8_t* takeReady(size_t size)
{
    Reserve& r = reserve();
    uint8_t* block = nullptr;
    std::vector<uint8_t*> stale;
    size_t staleSize = 0;
    {
        std::lock_guard lock(r.mutex);
        if (r.size == size) {
            if (!r.ready.empty()) {
                block = r.ready.back();
                r.ready.pop_back();
            }
        } else {
            stale.swap(r.ready);
            staleSize = r.size;
            r.size = size;
        }
        if (!r.thread.joinable() && !r.ending) {
            try {
                r.thread = std::thread(keepReady);
            } catch (const std::system_error&) {
                // No thread: blocks are simply made when asked for.
            }
        }
    }
    r.wake.notify_one();
    for (uint8_t* p : stale)
        release(p, staleSize);
    return block;
}

} // namespace

uint8_t* take(size_t size, bool ready)
{
    if (size >= kMinRecycled && !recycledGone.load()) {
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
    if (ready && size >= kHugePage) {
        if (uint8_t* p = takeReady(size))
            return p;
    }
    return allocate(size);
}

void give(uint8_t* data, size_t size) noexcept
{
    if (!data)
        return;
    if (size >= kMinRecycled && size <= kMaxRecycledBytes && !recycledGone.load()) {
        Recycled& r = recycled();
        std::vector<std::pair<uint8_t*, size_t>> dropped;
        {
            std::lock_guard lock(r.mutex);
            // The oldest blocks (perhaps of a size no longer decoded) go first.
            while (!r.blocks.empty() && r.bytes + size > kMaxRecycledBytes) {
                dropped.push_back(r.blocks.front());
                r.bytes -= r.blocks.front().second;
                r.blocks.erase(r.blocks.begin());
            }
            r.blocks.emplace_back(data, size);
            r.bytes += size;
        }
        for (const auto& [p, n] : dropped)
            release(p, n);
        return;
    }
    release(data, size);
}

void endReserve()
{
    reserve().end();
}

} // namespace qvr_ffmpeg_core::decoder::buffers
