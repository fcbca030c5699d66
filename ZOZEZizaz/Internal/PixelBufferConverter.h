#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Media/PixelBuffer.h"
#include "ZOZEZizaz/Public/PixelFormat.h"

namespace ZOZEZizaz {

// Copies a native picture into a pixel buffer taken from one process-wide
// pool. The pool is made again whenever a picture of another size or format
// arrives; buffers already handed out outlive the pool they came from.
//
// The native picture is the planes one after another: `height` rows of
// `stride` bytes first, then for NV12 the interleaved chroma rows of `stride`
// bytes, for YUV420P the Cb and then the Cr rows of stride/2 bytes, the bytes
// after the luma split evenly between the two. Nothing at or past
// `data + dataSize` is read: chroma rows missing from the native bytes (the
// last row of an odd height) repeat the row above, or are neutral grey when
// there is none.
class PixelBufferConverter {
public:
    PixelBufferConverter() = delete;

    // Throws FFmpegError: memoryError for null data or when no pool, buffer
    // or buffer memory can be had; invalidFormat when the buffer lacks the
    // planes of its format.
    static std::shared_ptr<platform::media::PixelBuffer> convert(const std::uint8_t* data, std::int64_t width,
                                                                 std::int64_t height, std::int64_t stride,
                                                                 PixelFormat format, std::size_t dataSize);

    // The current pool (for tests); null before the first conversion.
    static std::shared_ptr<platform::media::PixelBufferPool> currentPool();

    // Copies into an existing, locked buffer (the part of convert after the
    // buffer was taken from the pool).
    static void copyInto(platform::media::PixelBuffer& buffer, const std::uint8_t* data, std::size_t width,
                         std::size_t height, std::size_t stride, PixelFormat format, std::size_t dataSize);
};

} // namespace ZOZEZizaz
