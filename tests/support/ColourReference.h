#pragma once

// An independent reference for YCbCr → RGB: the first picture of a file as
// libavcodec decodes it (8-bit 4:2:0), converted pixel by pixel with the
// textbook equations of a chosen matrix and range. The conversions under test
// use libswscale; this does not.

#include <cstdint>
#include <string>
#include <vector>

namespace colourtest {

enum class Matrix { bt601, bt709 };

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // width × 4 bytes per row, no padding
};

// The file's first picture in BGRA through `matrix`, reading the samples as
// full range when `fullRange`, else as video range (16…235, 16…240). Throws
// std::runtime_error when the file has no 8-bit 4:2:0 picture.
Picture referenceBGRA(const std::string& path, Matrix matrix, bool fullRange);

// The picture made `width` × `height` by averaging: each pixel the mean of the
// part of the picture it covers, partly covered pixels by their share.
Picture averagedTo(const Picture& picture, int width, int height);

// The mean absolute difference over the colour bytes (B, G, R; alpha left
// out) of two BGRA pictures of the same size; `bgra` rows are `stride`
// bytes apart.
double meanDifference(const Picture& reference, const std::uint8_t* bgra, std::size_t stride);

} // namespace colourtest
