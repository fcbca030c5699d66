#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

namespace ZOZEZizaz {

// One decoded picture: a shared pixel buffer with its times and size. Built by
// the decoder's bridge; immutable. Copies share the pixel buffer.
class FFmpegFrame {
public:
    FFmpegFrame(std::shared_ptr<platform::media::PixelBuffer> pixelBuffer, double presentationTime, double duration,
                bool isKeyframe, int width, int height, std::int64_t frameNumber);

    const std::shared_ptr<platform::media::PixelBuffer>& pixelBuffer() const { return pixelBuffer_; }
    double presentationTime() const { return presentationTime_; }
    double duration() const { return duration_; }
    bool isKeyframe() const { return isKeyframe_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t frameNumber() const { return frameNumber_; }

    platform::Size size() const;
    // The times at timescale 600.
    platform::MediaTime cmTime() const;
    platform::MediaTime cmDuration() const;
    // The pixel buffer's four-character format; 0 without a buffer.
    std::uint32_t pixelFormatType() const;
    // Bytes per row of the whole buffer as the platform reports it.
    std::size_t bytesPerRow() const;
    bool isPlanar() const;
    std::size_t planeCount() const;
    // "BGRA", "NV12 (Video Range)", "YUV420P", ... or "Unknown (<code>)".
    std::string pixelFormatDescription() const;

    // "Frame #42 [K] @ 1.400s (1920x1080 BGRA)".
    std::string description() const;
    // Eleven lines naming every field.
    std::string debugDescription() const;

    // Frames are the same frame when their number and time agree; the pixel
    // buffer is not compared.
    friend bool operator==(const FFmpegFrame& a, const FFmpegFrame& b)
    {
        return a.frameNumber_ == b.frameNumber_ && a.presentationTime_ == b.presentationTime_;
    }
    std::size_t hashValue() const;

private:
    std::shared_ptr<platform::media::PixelBuffer> pixelBuffer_;
    double presentationTime_;
    double duration_;
    bool isKeyframe_;
    int width_;
    int height_;
    std::int64_t frameNumber_;
};

// The description of a four-character pixel format as frames show it.
std::string pixelFormatDescription(std::uint32_t pixelFormatType);

// Hash of a frame number and time, consistent with the frames' equality
// (positive and negative zero hash alike).
std::size_t frameHash(std::int64_t frameNumber, double presentationTime);

} // namespace ZOZEZizaz

template <>
struct std::hash<ZOZEZizaz::FFmpegFrame> {
    std::size_t operator()(const ZOZEZizaz::FFmpegFrame& f) const { return f.hashValue(); }
};
