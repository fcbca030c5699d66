#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Media/FormatDescription.h"

namespace platform::media {

// Pixel formats a picture can be handed around in.
inline constexpr FourCharCode kPixelFormatBGRA = 0x42475241;     // 'BGRA': 32-bit BGRA, one plane
inline constexpr FourCharCode kPixelFormat420v = 0x34323076;     // '420v': 8-bit 4:2:0 bi-planar, video range
inline constexpr FourCharCode kPixelFormatY420 = 0x79343230;     // 'y420': 8-bit 4:2:0 planar, three planes

// The YCbCr matrix a planar picture's samples were coded with: the
// platform's YCbCr-matrix attachment of a pixel buffer.
enum class YCbCrMatrix : std::uint8_t { unspecified, itu601, itu709, smpte240M, itu2020, fcc };

// The matrix to read a picture with, the same on every route: the one the
// file names; when it names none, BT.709 for HD and larger pictures (wider
// than 1024 or taller than 576 pixels, so anything beyond PAL's 1024x576
// square-pixel frame) and BT.601 for SD. `width` and `height` are the stored
// picture's.
YCbCrMatrix resolvedYCbCrMatrix(YCbCrMatrix tagged, int width, int height);
// libswscale's coefficient set (SWS_CS_*) for a matrix; `unspecified` gives
// BT.601, libswscale's own default.
int swsColorspaceOf(YCbCrMatrix matrix);

// One decoded picture in memory. Rows start 64 bytes apart at least (every
// row's start is 64-byte aligned) and the bytes between a row's pixels and the
// next row are zero when the buffer is made, so a picture handed on never
// carries uninitialised memory. Writers fill the pixels only and keep that
// padding zero (zeroRowPadding() restores it after a routine that may not).
//
// A packed buffer ('BGRA') reports no planes, as the platform does; its one
// block is reached through baseAddress()/bytesPerRow(). A planar buffer
// ('420v', 'y420') reports two or three planes; baseAddress() and
// bytesPerRow() then describe plane 0.
//
// Buffers are shared through std::shared_ptr. lockBaseAddress/unlockBaseAddress
// keep the platform's discipline: callers lock before touching the bytes.
class PixelBuffer {
public:
    enum LockFlags : unsigned { readWrite = 0, readOnly = 1 };

    struct Plane {
        std::uint8_t* base = nullptr;
        std::size_t bytesPerRow = 0;
        std::size_t width = 0;   // in samples of the plane (pairs for the NV12 chroma plane)
        std::size_t height = 0;  // rows
    };

    // A zeroed buffer of the given format and size; nullptr for an unknown
    // format, a zero or negative size, or a size whose bytes do not fit.
    static std::shared_ptr<PixelBuffer> make(FourCharCode format, int width, int height);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    FourCharCode pixelFormatType() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // 0 for 'BGRA', 2 for '420v', 3 for 'y420'.
    std::size_t planeCount() const;
    bool isPlanar() const { return planeCount() > 0; }

    std::uint8_t* baseAddress() const { return planes_[0].base; }
    std::size_t bytesPerRow() const { return planes_[0].bytesPerRow; }
    std::size_t dataSize() const { return size_; }

    // Plane access; an index past the planes gives nullptr / 0. For 'BGRA',
    // index 0 describes the one block.
    std::uint8_t* baseAddressOfPlane(std::size_t index) const;
    std::size_t bytesPerRowOfPlane(std::size_t index) const;
    std::size_t widthOfPlane(std::size_t index) const;
    std::size_t heightOfPlane(std::size_t index) const;
    const Plane* plane(std::size_t index) const;

    void lockBaseAddress(unsigned flags = readWrite);
    void unlockBaseAddress(unsigned flags = readWrite);
    int lockCount() const { return locks_.load(std::memory_order_relaxed); }

    // The matrix of a planar buffer's samples, as its producer set it;
    // `unspecified` for a new or recycled buffer until then.
    YCbCrMatrix yCbCrMatrix() const { return matrix_; }
    void setYCbCrMatrix(YCbCrMatrix matrix) { matrix_ = matrix; }
    // The width of one stored pixel relative to its height (the platform's
    // pixel-aspect attachment): 64/45 for 16:9 PAL stored 720 wide. 1 for a
    // new or recycled buffer; a value that is not finite and positive is
    // stored as 1.
    double pixelAspectRatio() const { return pixelAspect_; }
    void setPixelAspectRatio(double ratio) { pixelAspect_ = std::isfinite(ratio) && ratio > 0 ? ratio : 1.0; }

    // Sets the bytes between each row's pixels and the next row to zero.
    void zeroRowPadding();

    // Bytes per row used for a plane of `bytes` payload bytes.
    static std::size_t alignedRowBytes(std::size_t bytes);

private:
    friend class PixelBufferPool;
    PixelBuffer() = default;
    bool allocate(FourCharCode format, int width, int height);

    FourCharCode format_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::size_t planeCount_ = 0;  // planes laid out (1 for BGRA)
    Plane planes_[3] {};
    std::uint8_t* storage_ = nullptr;
    std::size_t mappedLength_ = 0;  // a mapping of its own (large pictures), else 0 (heap)
    std::size_t size_ = 0;
    std::atomic<int> locks_ {0};
    YCbCrMatrix matrix_ = YCbCrMatrix::unspecified;
    double pixelAspect_ = 1.0;
};

// A pool of buffers of one format and size. Buffers handed out return to the
// pool when their last owner lets go; a buffer outlives its pool (it is then
// simply freed).
class PixelBufferPool {
public:
    // nullptr when the format or size cannot make a buffer.
    static std::shared_ptr<PixelBufferPool> make(
        FourCharCode format, int width, int height, std::size_t minimumBufferCount = 0);

    ~PixelBufferPool();

    FourCharCode pixelFormatType() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t minimumBufferCount() const { return minimumBufferCount_; }

    // A free buffer, recycled when one is waiting (its pixels are the last
    // ones drawn into it, its row padding zero), else new (zeroed). nullptr
    // only when memory runs out.
    std::shared_ptr<PixelBuffer> createPixelBuffer();

    // Buffers waiting to be reused (for tests and statistics).
    std::size_t idleBufferCount() const;

private:
    struct Shared;
    PixelBufferPool() = default;

    FourCharCode format_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::size_t minimumBufferCount_ = 0;
    std::shared_ptr<Shared> shared_;
};

} // namespace platform::media
