#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/PixelBuffer.h"

namespace platform::media {

// An immutable run of bytes (a compressed sample as stored, or PCM). Its
// owner keeps the memory alive; the bytes are never shared with a reader
// that could change them.
class BlockBuffer {
public:
    BlockBuffer(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
        : owner_(std::move(owner))
        , data_(data)
        , size_(size)
    {
    }
    // A block owning a copy of the bytes.
    static std::shared_ptr<const BlockBuffer> copying(const void* bytes, std::size_t size);

    const std::uint8_t* data() const { return data_; }
    std::size_t dataLength() const { return size_; }

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* data_;
    std::size_t size_;
};

// The layout of linear PCM in a sample buffer.
struct LinearPCMFormat {
    enum class SampleType { float32, int16 };
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    SampleType sampleType = SampleType::float32;
    // Interleaved: one run of frames, channels side by side. Otherwise the
    // channels' runs follow each other in the data block, channel 0 first.
    bool interleaved = true;

    std::size_t bytesPerSample() const { return sampleType == SampleType::float32 ? 4 : 2; }
    friend bool operator==(const LinearPCMFormat&, const LinearPCMFormat&) = default;
};

// One sample handed out by a reader output: a compressed sample (data block),
// a decoded picture (image buffer) or a run of PCM frames (data block plus
// its PCM layout), with its times, format description and sync flag.
class SampleBuffer {
public:
    struct Contents {
        MediaTime presentationTimeStamp = MediaTime::invalid;
        // The start of the picture the sample shows, where that differs from
        // the sample's own time: a composition on a fixed grid shows a longer
        // picture again in the slots after its start.
        MediaTime pictureTime = MediaTime::invalid;
        MediaTime decodeTimeStamp = MediaTime::invalid;
        MediaTime duration = MediaTime::invalid;
        std::shared_ptr<const FormatDescription> formatDescription;
        bool isSync = true;
        std::shared_ptr<const BlockBuffer> dataBuffer;
        std::shared_ptr<PixelBuffer> imageBuffer;
        std::optional<LinearPCMFormat> pcmFormat;
        std::int64_t numSamples = 1;  // PCM frames; 1 for a compressed sample or a picture
    };

    explicit SampleBuffer(Contents contents)
        : c_(std::move(contents))
    {
    }

    MediaTime presentationTimeStamp() const { return c_.presentationTimeStamp; }
    // The time that names the picture on screen: its own start, or the
    // presentation time when the sample is the picture's first showing.
    MediaTime pictureTime() const
    {
        return c_.pictureTime.isNumeric() ? c_.pictureTime : c_.presentationTimeStamp;
    }
    // Invalid when unknown (decoded pictures and PCM carry none).
    MediaTime decodeTimeStamp() const { return c_.decodeTimeStamp; }
    MediaTime duration() const { return c_.duration; }
    const std::shared_ptr<const FormatDescription>& formatDescription() const { return c_.formatDescription; }
    // A sync sample (key frame): decodable without earlier samples. The
    // platform's "not sync" attachment is the negation of this flag.
    bool isSync() const { return c_.isSync; }
    const std::shared_ptr<const BlockBuffer>& dataBuffer() const { return c_.dataBuffer; }
    const std::shared_ptr<PixelBuffer>& imageBuffer() const { return c_.imageBuffer; }
    const std::optional<LinearPCMFormat>& pcmFormat() const { return c_.pcmFormat; }
    std::int64_t numSamples() const { return c_.numSamples; }

    // Copies `frameCount` PCM frames from `frameOffset` into the caller's
    // buffers: one buffer per channel for non-interleaved PCM
    // (`bufferCount` == channels), one buffer for interleaved PCM, each with
    // room for `frameCount` frames. False (nothing copied) for a sample
    // without PCM, a range outside its frames or a wrong buffer count.
    bool copyPCMData(std::int64_t frameOffset, std::int64_t frameCount, void* const* buffers,
                     std::size_t bufferCount) const;

private:
    Contents c_;
};

} // namespace platform::media
