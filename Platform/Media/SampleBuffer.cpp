#include "Platform/Media/SampleBuffer.h"

#include <cstring>
#include <vector>

namespace platform::media {

std::shared_ptr<const BlockBuffer> BlockBuffer::copying(const void* bytes, std::size_t size)
{
    auto storage = std::make_shared<std::vector<std::uint8_t>>(size);
    if (size > 0)
        std::memcpy(storage->data(), bytes, size);
    const std::uint8_t* data = storage->data();
    return std::make_shared<const BlockBuffer>(std::move(storage), data, size);
}

bool SampleBuffer::copyPCMData(std::int64_t frameOffset, std::int64_t frameCount, void* const* buffers,
                               std::size_t bufferCount) const
{
    if (!c_.pcmFormat || !c_.dataBuffer || buffers == nullptr || frameOffset < 0 || frameCount < 0
        || frameOffset > c_.numSamples || frameCount > c_.numSamples - frameOffset)
        return false;
    const auto& f = *c_.pcmFormat;
    const std::size_t sampleBytes = f.bytesPerSample();
    const auto offset = static_cast<std::size_t>(frameOffset);
    const auto count = static_cast<std::size_t>(frameCount);
    const auto total = static_cast<std::size_t>(c_.numSamples);
    const std::uint8_t* data = c_.dataBuffer->data();
    if (f.interleaved) {
        if (bufferCount != 1 || buffers[0] == nullptr)
            return false;
        const std::size_t frameBytes = sampleBytes * f.channelCount;
        if (count > 0)
            std::memcpy(buffers[0], data + offset * frameBytes, count * frameBytes);
        return true;
    }
    if (bufferCount != f.channelCount)
        return false;
    for (std::size_t ch = 0; ch < bufferCount; ++ch) {
        if (buffers[ch] == nullptr)
            return false;
        if (count > 0)
            std::memcpy(buffers[ch], data + (ch * total + offset) * sampleBytes, count * sampleBytes);
    }
    return true;
}

} // namespace platform::media
