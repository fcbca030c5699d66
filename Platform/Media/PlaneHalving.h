#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::media {

// Halves one plane of 8-bit samples: each sample written is the rounded mean
// of the 2 × 2 block of source samples it covers (a last odd row or column of
// the source counts twice). At this ratio that is what an area filter
// computes, for a fraction of its cost. Writes min(dstWidth, (srcWidth + 1) / 2)
// samples of min(dstHeight, (srcHeight + 1) / 2) rows.
void halvePlane(const std::uint8_t* src, std::size_t srcStride, std::size_t srcWidth, std::size_t srcHeight,
                std::uint8_t* dst, std::size_t dstStride, std::size_t dstWidth, std::size_t dstHeight);
// Only the rows [firstRow, endRow) of what halvePlane writes, read from the
// whole source: a large plane can be halved in bands on several threads.
void halvePlaneRows(const std::uint8_t* src, std::size_t srcStride, std::size_t srcWidth, std::size_t srcHeight,
                    std::uint8_t* dst, std::size_t dstStride, std::size_t dstWidth, std::size_t dstHeight,
                    std::size_t firstRow, std::size_t endRow);

} // namespace platform::media
