#pragma once

#include <optional>

#include "LumivexFeature/Engine/Scrubbing/ScrubImage.h"
#include "Platform/Media/PixelBuffer.h"

namespace scrubtest {

// Reads the frame number the test clips draw: bit b is bar b (20 px wide at
// 320 px, scaled for other widths), white when set, in the upper picture.
inline std::optional<int> frameNumber(const LumivexFeature::ScrubImage& image)
{
    if (!image)
        return std::nullopt;
    const auto& buffer = image->pixelBuffer();
    if (!buffer || buffer->width() < 16)
        return std::nullopt;
    const int row = buffer->height() / 3;
    const double bar = buffer->width() / 16.0;
    int number = 0;
    for (int b = 0; b < 16; ++b) {
        const int x = static_cast<int>(bar * b + bar / 2);
        int luma = 0;
        if (buffer->pixelFormatType() == platform::media::kPixelFormatBGRA) {
            const auto* p = buffer->baseAddress() + static_cast<std::size_t>(row) * buffer->bytesPerRow() + 4 * x;
            luma = p[1];  // grey picture: every channel alike
        } else {
            luma = buffer->baseAddressOfPlane(0)[static_cast<std::size_t>(row) * buffer->bytesPerRowOfPlane(0) + x];
        }
        if (luma > 128)
            number |= 1 << b;
    }
    return number;
}

} // namespace scrubtest
