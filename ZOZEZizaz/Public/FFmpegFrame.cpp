/*
 * Presents a decoded picture's stored values in the forms callers need: platform sizes and times,
 * buffer facts, text and a hash. The buffer queries accept a null pixel buffer and answer 0 or
 * false, and both text forms build on them, so a frame without a buffer can still be printed. The
 * free functions at the end name a format code and hash a number with a time, without needing a
 * frame.
 */
#include "ZOZEZizaz/Public/FFmpegFrame.h"

#include "Platform/Foundation/Format.h"

namespace ZOZEZizaz {

FFmpegFrame::FFmpegFrame(std::shared_ptr<platform::media::PixelBuffer> pixelBuffer, double presentationTime,
                         double duration, bool isKeyframe, int width, int height, std::int64_t frameNumber)
    : pixelBuffer_(std::move(pixelBuffer))
    , presentationTime_(presentationTime)
    , duration_(duration)
    , isKeyframe_(isKeyframe)
    , width_(width)
    , height_(height)
    , frameNumber_(frameNumber)
{
}

platform::Size FFmpegFrame::size() const
{
    return {static_cast<double>(width_), static_cast<double>(height_)};
}

platform::MediaTime FFmpegFrame::cmTime() const
{
    // At 600 units a second, one picture at 24, 25, 30 or 60 fps lasts a whole 25, 24, 20 or 10
    // units, and 1.4 s becomes 840. Times at other rates can fall between units, so
    // presentationTime_ stays the exact value.
    return platform::MediaTime::fromSeconds(presentationTime_, 600);
}

platform::MediaTime FFmpegFrame::cmDuration() const
{
    return platform::MediaTime::fromSeconds(duration_, 600);
}

std::uint32_t FFmpegFrame::pixelFormatType() const
{
    return pixelBuffer_ ? pixelBuffer_->pixelFormatType() : 0;
}

std::size_t FFmpegFrame::bytesPerRow() const
{
    return pixelBuffer_ ? pixelBuffer_->bytesPerRow() : 0;
}

bool FFmpegFrame::isPlanar() const
{
    return pixelBuffer_ && pixelBuffer_->isPlanar();
}

std::size_t FFmpegFrame::planeCount() const
{
    return pixelBuffer_ ? pixelBuffer_->planeCount() : 0;
}

std::string FFmpegFrame::pixelFormatDescription() const
{
    // The qualified name is needed: unqualified, it would find this member, which takes no
    // argument. Without a buffer the code is 0 and the text is "Unknown (0)".
    return ZOZEZizaz::pixelFormatDescription(pixelFormatType());
}

std::string FFmpegFrame::description() const
{
    return platform::format("Frame #%lld%s @ %.3fs (%dx%d %s)", static_cast<long long>(frameNumber_),
                            isKeyframe_ ? " [K]" : "", presentationTime_, width_, height_,
                            pixelFormatDescription());
}

std::string FFmpegFrame::debugDescription() const
{
    std::string s = "FFmpegFrame(\n    frameNumber: " + std::to_string(frameNumber_);
    s += ",\n    presentationTime: " + platform::formatDouble(presentationTime_);
    s += ",\n    duration: " + platform::formatDouble(duration_);
    s += std::string(",\n    isKeyframe: ") + (isKeyframe_ ? "true" : "false");
    s += ",\n    size: " + std::to_string(width_) + "x" + std::to_string(height_);
    s += ",\n    format: " + pixelFormatDescription();
    s += ",\n    bytesPerRow: " + std::to_string(bytesPerRow());
    s += std::string(",\n    planar: ") + (isPlanar() ? "true" : "false");
    s += ",\n    planes: " + std::to_string(planeCount());
    s += "\n)";
    return s;
}

std::size_t FFmpegFrame::hashValue() const
{
    return frameHash(frameNumber_, presentationTime_);
}

std::string pixelFormatDescription(std::uint32_t code)
{
    switch (code) {
    case 0x34323066: // '420f'
        return "NV12 (Full Range)";
    case 0x34323076: // '420v'
        return "NV12 (Video Range)";
    case 0x42475241: // 'BGRA'
        return "BGRA";
    case 0x78343230: // 'x420'
        return "P010 (Video Range)";
    case 0x78663230: // 'xf20'
        return "P010 (Full Range)";
    case 0x79343230: // 'y420'
        return "YUV420P";
    default:
        return "Unknown (" + std::to_string(code) + ")";
    }
}

std::size_t frameHash(std::int64_t frameNumber, double presentationTime)
{
    // -0.0 == 0.0, so both must hash alike.
    const double t = presentationTime == 0 ? 0.0 : presentationTime;
    std::size_t h = std::hash<std::int64_t>{}(frameNumber);
    // The shifted copies of the number's hash keep the two inputs from simply cancelling when
    // their hashes are equal. Only the fields operator== compares may enter here, or equal frames
    // could hash differently.
    h ^= std::hash<double>{}(t) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

} // namespace ZOZEZizaz
