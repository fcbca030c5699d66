#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace platform::audio {

// A buffer of linear PCM audio in one format: room for `frameCapacity` frames,
// of which the first `frameLength` hold valid audio. Samples start zeroed.
//
// Non-interleaved formats keep one contiguous plane per channel; interleaved
// formats keep one plane with the channels of each frame side by side (stride
// = channel count), so the channel data then has a single entry.
class PCMBuffer {
public:
    // A new buffer, or nothing when the capacity is 0 or the storage would
    // exceed what the address space allows.
    static std::unique_ptr<PCMBuffer> make(const AudioFormat& format, std::uint32_t frameCapacity);

    PCMBuffer(const PCMBuffer&) = delete;
    PCMBuffer& operator=(const PCMBuffer&) = delete;

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Throws std::invalid_argument when the length exceeds the capacity.
    void setFrameLength(std::uint32_t frameLength);

    // Distance in samples between two frames of one channel's data.
    std::size_t stride() const;
    // Number of entries in the channel data: the channel count, or 1 when interleaved.
    std::size_t planeCount() const { return planeCount_; }

    // Per-plane sample pointers for 32-bit float formats, otherwise null.
    float* const* floatChannelData();
    const float* const* floatChannelData() const;
    // Per-plane sample pointers for 16-bit integer formats, otherwise null.
    std::int16_t* const* int16ChannelData();
    const std::int16_t* const* int16ChannelData() const;

private:
    PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity, std::size_t planeCount,
              std::size_t bytesPerPlane);

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<std::byte> storage_;
    // Typed views of the planes; only the one matching the format is filled.
    std::vector<float*> floatPlanes_;
    std::vector<std::int16_t*> int16Planes_;
    std::size_t planeCount_;
};

} // namespace platform::audio
