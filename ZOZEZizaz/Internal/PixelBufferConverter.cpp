#include "ZOZEZizaz/Internal/PixelBufferConverter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "ZOZEZizaz/Public/FFmpegError.h"

namespace ZOZEZizaz {

namespace {

using platform::media::PixelBuffer;
using platform::media::PixelBufferPool;

constexpr std::size_t kPoolMinimumBufferCount = 3;
constexpr std::uint8_t kNeutralChroma = 128;

std::mutex& poolLock()
{
    static std::mutex m;
    return m;
}

// Guarded by poolLock().
struct PoolState {
    std::shared_ptr<PixelBufferPool> pool;
    int width = 0;
    int height = 0;
    std::uint32_t format = 0;
};

PoolState& poolState()
{
    static PoolState s;
    return s;
}

std::shared_ptr<PixelBufferPool> getOrCreatePool(int width, int height, std::uint32_t format)
{
    std::lock_guard lock(poolLock());
    PoolState& s = poolState();
    if (s.pool && s.width == width && s.height == height && s.format == format)
        return s.pool;
    auto pool = PixelBufferPool::make(format, width, height, kPoolMinimumBufferCount);
    if (!pool)
        throw FFmpegError::memoryError();
    // The old pool goes; buffers taken from it stay valid with their owners.
    s.pool = pool;
    s.width = width;
    s.height = height;
    s.format = format;
    return pool;
}

// Copies `rows` rows of `rowBytes` bytes from `src` (rows `srcStride` apart,
// `available` bytes readable) into `dst` (rows `dstStride` apart). A row, or
// the part of one, that the source does not hold repeats the row above, or
// takes `fill` on the first row.
void copyPlane(std::uint8_t* dst, std::size_t dstStride, std::size_t rows, std::size_t rowBytes,
               const std::uint8_t* src, std::size_t srcStride, std::size_t available, std::uint8_t fill)
{
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* d = dst + r * dstStride;
        std::size_t n = 0;
        std::size_t start = 0;
        if (!__builtin_mul_overflow(r, srcStride, &start) && start < available)
            n = std::min(rowBytes, available - start);
        if (n > 0)
            std::memcpy(d, src + start, n);
        if (n < rowBytes) {
            if (r > 0)
                std::memcpy(d + n, d - dstStride + n, rowBytes - n);
            else
                std::memset(d + n, fill, rowBytes - n);
        }
    }
}

std::uint8_t* requirePlane(PixelBuffer& buffer, std::size_t index)
{
    std::uint8_t* base = buffer.baseAddressOfPlane(index);
    if (!base)
        throw FFmpegError::memoryError();
    return base;
}

// Bytes of the source that follow the first `offset` bytes (0 when the
// offset is past the end or does not fit).
std::size_t remainingAfter(std::size_t dataSize, std::size_t offset, bool overflowed)
{
    return (!overflowed && offset < dataSize) ? dataSize - offset : 0;
}

void copyBGRA(PixelBuffer& buffer, const std::uint8_t* src, std::size_t width, std::size_t height,
              std::size_t stride, std::size_t dataSize)
{
    std::uint8_t* dst = buffer.baseAddress();
    if (!dst)
        throw FFmpegError::memoryError();
    const std::size_t dstStride = buffer.bytesPerRow();
    const std::size_t payload = width * 4;
    std::size_t total = 0;
    if (dstStride == stride && stride == payload && !__builtin_mul_overflow(height, stride, &total)
        && total <= dataSize) {
        // Rows without padding on both sides: one block.
        std::memcpy(dst, src, total);
        return;
    }
    copyPlane(dst, dstStride, height, std::min({payload, stride, dstStride}), src, stride, dataSize, 0);
}

void copyLuma(PixelBuffer& buffer, const std::uint8_t* src, std::size_t stride, std::size_t dataSize)
{
    std::uint8_t* dst = requirePlane(buffer, 0);
    const std::size_t dstStride = buffer.bytesPerRowOfPlane(0);
    copyPlane(dst, dstStride, buffer.heightOfPlane(0), std::min({buffer.widthOfPlane(0), stride, dstStride}), src,
              stride, dataSize, 0);
}

void copyNV12(PixelBuffer& buffer, const std::uint8_t* src, std::size_t height, std::size_t stride,
              std::size_t dataSize)
{
    if (buffer.planeCount() < 2)
        throw FFmpegError::invalidFormat("Expected planar buffer for NV12");
    copyLuma(buffer, src, stride, dataSize);

    std::uint8_t* dst = requirePlane(buffer, 1);
    std::size_t offset = 0;
    const bool overflowed = __builtin_mul_overflow(height, stride, &offset);
    const std::size_t available = remainingAfter(dataSize, offset, overflowed);
    const std::size_t dstStride = buffer.bytesPerRowOfPlane(1);
    const std::size_t payload = buffer.widthOfPlane(1) * 2; // Cb Cr pairs
    copyPlane(dst, dstStride, buffer.heightOfPlane(1), std::min({payload, stride, dstStride}),
              available ? src + offset : src, stride, available, kNeutralChroma);
}

void copyYUV420P(PixelBuffer& buffer, const std::uint8_t* src, std::size_t height, std::size_t stride,
                 std::size_t dataSize)
{
    if (buffer.planeCount() < 2)
        throw FFmpegError::invalidFormat("Expected planar buffer for YUV420P");
    copyLuma(buffer, src, stride, dataSize);

    std::uint8_t* cb = requirePlane(buffer, 1);
    std::uint8_t* cr = requirePlane(buffer, 2);
    std::size_t lumaBytes = 0;
    const bool overflowed = __builtin_mul_overflow(height, stride, &lumaBytes);
    const std::size_t chromaBytes = remainingAfter(dataSize, lumaBytes, overflowed);
    // Cb first, Cr after it, each half of what follows the luma: the native
    // core's block of S*H/4 bytes per plane for the whole chroma rows, or
    // whole rows of S/2 bytes for every chroma row when it packs them all.
    const std::size_t half = chromaBytes / 2;
    const std::size_t chromaStride = stride / 2;
    const std::uint8_t* srcCb = half ? src + lumaBytes : src;
    const std::uint8_t* srcCr = half ? src + lumaBytes + half : src;
    for (std::size_t p = 1; p <= 2; ++p) {
        const std::size_t dstStride = buffer.bytesPerRowOfPlane(p);
        const std::size_t rowBytes = std::min({buffer.widthOfPlane(p), chromaStride, dstStride});
        copyPlane(p == 1 ? cb : cr, dstStride, buffer.heightOfPlane(p), rowBytes, p == 1 ? srcCb : srcCr,
                  chromaStride, half, kNeutralChroma);
    }
}

} // namespace

std::shared_ptr<PixelBufferPool> PixelBufferConverter::currentPool()
{
    std::lock_guard lock(poolLock());
    return poolState().pool;
}

void PixelBufferConverter::copyInto(PixelBuffer& buffer, const std::uint8_t* data, std::size_t width,
                                    std::size_t height, std::size_t stride, PixelFormat format,
                                    std::size_t dataSize)
{
    switch (format) {
    case PixelFormat::bgra:
        copyBGRA(buffer, data, width, height, stride, dataSize);
        break;
    case PixelFormat::nv12:
        copyNV12(buffer, data, height, stride, dataSize);
        break;
    case PixelFormat::yuv420p:
        copyYUV420P(buffer, data, height, stride, dataSize);
        break;
    }
}

std::shared_ptr<PixelBuffer> PixelBufferConverter::convert(const std::uint8_t* data, std::int64_t width,
                                                           std::int64_t height, std::int64_t stride,
                                                           PixelFormat format, std::size_t dataSize)
{
    if (!data)
        throw FFmpegError::memoryError();
    constexpr std::int64_t maxInt = std::numeric_limits<int>::max();
    // A size the platform cannot make a buffer for has no memory to go into.
    if (width <= 0 || height <= 0 || width > maxInt || height > maxInt || stride < 0)
        throw FFmpegError::memoryError();

    auto pool = getOrCreatePool(static_cast<int>(width), static_cast<int>(height), cvPixelFormat(format));
    std::shared_ptr<PixelBuffer> buffer = pool->createPixelBuffer();
    if (!buffer)
        throw FFmpegError::memoryError();

    buffer->lockBaseAddress(PixelBuffer::readWrite);
    try {
        copyInto(*buffer, data, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                 static_cast<std::size_t>(stride), format, dataSize);
    } catch (...) {
        buffer->unlockBaseAddress(PixelBuffer::readWrite);
        throw;
    }
    buffer->unlockBaseAddress(PixelBuffer::readWrite);
    return buffer;
}

} // namespace ZOZEZizaz
