#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

// A decoded scrub picture: a shared, immutable image over the decoder's own
// pixel buffer (never copied while cached).
using ScrubImage = std::shared_ptr<const platform::video::VideoImage>;

// The memory a cached picture keeps alive: its pixel buffer, and its BGRA
// conversion once one was made (then a buffer of its own).
inline std::size_t scrubImageBytes(const ScrubImage& image)
{
    if (!image || !image->pixelBuffer())
        return 0;
    std::size_t bytes = image->pixelBuffer()->dataSize();
    if (image->isBGRAReady()) {
        const auto bgra = image->bgraPixelBuffer();
        if (bgra && bgra != image->pixelBuffer())
            bytes += bgra->dataSize();
    }
    return bytes;
}

// What the scrub caches may keep, sized from the picture: a picture's bytes
// times a number of pictures, within a floor and a ceiling, so a 4K stream
// holds fewer pictures than a small one and no stream holds more than the
// ceiling.
struct ScrubMemoryBudget {
    std::size_t gopDecodeCacheBytes = 0;
    std::size_t keyframeCacheBytes = 0;
    std::size_t lookaheadBytes = 0;

    // Bytes of one decoded picture of the size (planar 4:2:0, rows padded).
    static std::size_t pictureBytes(int width, int height)
    {
        if (width <= 0 || height <= 0)
            return 0;
        const std::size_t w = (static_cast<std::size_t>(width) + 63) / 64 * 64;
        return w * static_cast<std::size_t>(height) * 3 / 2;
    }
    static ScrubMemoryBudget forPicture(int width, int height)
    {
        const std::size_t picture = pictureBytes(width, height);
        const auto within = [picture](std::size_t pictures, std::size_t floorMB, std::size_t ceilingMB) {
            const std::size_t mb = std::size_t(1) << 20;
            return std::clamp(picture * pictures, floorMB * mb, ceilingMB * mb);
        };
        ScrubMemoryBudget budget;
        budget.gopDecodeCacheBytes = within(24, 16, 200);
        budget.keyframeCacheBytes = within(6, 4, 48);
        budget.lookaheadBytes = within(10, 4, 64);
        return budget;
    }
};

} // namespace LumivexFeature
