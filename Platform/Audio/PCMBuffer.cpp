/*
 * Allocates zeroed sample storage for one format and hands out typed pointers to its planes.
 * make() rejects sizes that cannot be held and works out the layout; the private constructor then
 * takes one block and divides it. The accessors return pointers into storage_, so resizing it
 * after construction would leave them dangling.
 */
#include "Platform/Audio/PCMBuffer.h"

#include <limits>
#include <stdexcept>

namespace platform::audio {

namespace {

// Planes start on 64-byte boundaries so vector loops see aligned data.
constexpr std::size_t planeAlignment = 64;

// Integer division drops the remainder: 1 and 64 both give 64, 65 gives 128.
std::size_t roundUp(std::size_t value) { return (value + planeAlignment - 1) / planeAlignment * planeAlignment; }

} // namespace

std::unique_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity)
{
    if (frameCapacity == 0)
        return nullptr;
    const std::size_t planeCount = format.isInterleaved() ? 1 : format.channelCount();
    const std::size_t samplesPerFrame = format.isInterleaved() ? format.channelCount() : 1;
    const std::size_t bytesPerSample = format.bytesPerSample();
    // Also keeps the capacity check below from dividing by zero.
    if (bytesPerSample == 0)
        return nullptr;

    constexpr std::size_t maxSize = std::numeric_limits<std::size_t>::max() / 2;
    // Dividing the limit, rather than multiplying the sizes, keeps the check itself from wrapping
    // around. Using half the range leaves room for the rounding that follows.
    if (frameCapacity > maxSize / samplesPerFrame / bytesPerSample)
        return nullptr;
    // 1000 planar stereo float frames need 4000 bytes a plane, rounded up to 4032.
    const std::size_t bytesPerPlane = roundUp(std::size_t{frameCapacity} * samplesPerFrame * bytesPerSample);
    if (bytesPerPlane > maxSize / planeCount)
        return nullptr;
    try {
        return std::unique_ptr<PCMBuffer>(new PCMBuffer(format, frameCapacity, planeCount, bytesPerPlane));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

PCMBuffer::PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity, std::size_t planeCount,
                     std::size_t bytesPerPlane)
    : format_(format), frameCapacity_(frameCapacity), planeCount_(planeCount)
{
    storage_.assign(bytesPerPlane * planeCount + planeAlignment, std::byte{0});
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    // The vector's memory may start off a 64-byte boundary; the shift is at most 63 bytes, which
    // the extra planeAlignment bytes cover.
    std::byte* base = storage_.data() + (roundUp(address) - address);
    for (std::size_t plane = 0; plane < planeCount; ++plane) {
        std::byte* start = base + plane * bytesPerPlane;
        switch (format.commonFormat()) {
        case CommonFormat::pcmFormatFloat32: floatPlanes_.push_back(reinterpret_cast<float*>(start)); break;
        case CommonFormat::pcmFormatInt16: int16Planes_.push_back(reinterpret_cast<std::int16_t*>(start)); break;
        // Other sample types get storage but no typed view, so both channel data accessors return
        // null.
        default: break;
        }
    }
}

void PCMBuffer::setFrameLength(std::uint32_t frameLength)
{
    // A length equal to the capacity is accepted; on a throw the old length stays.
    if (frameLength > frameCapacity_)
        throw std::invalid_argument("PCM buffer frame length exceeds its capacity");
    frameLength_ = frameLength;
}

std::size_t PCMBuffer::stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

float* const* PCMBuffer::floatChannelData() { return floatPlanes_.empty() ? nullptr : floatPlanes_.data(); }

const float* const* PCMBuffer::floatChannelData() const
{
    return floatPlanes_.empty() ? nullptr : floatPlanes_.data();
}

std::int16_t* const* PCMBuffer::int16ChannelData() { return int16Planes_.empty() ? nullptr : int16Planes_.data(); }

const std::int16_t* const* PCMBuffer::int16ChannelData() const
{
    return int16Planes_.empty() ? nullptr : int16Planes_.data();
}

} // namespace platform::audio
