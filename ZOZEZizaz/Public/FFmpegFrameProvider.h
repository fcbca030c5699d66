#pragma once

#include <cstdint>
#include <optional>

#include "ZOZEZizaz/Public/FFmpegFrame.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace ZOZEZizaz {

// Something that hands out decoded pictures by time or in sequence.
class FFmpegFrameProvider {
public:
    virtual ~FFmpegFrameProvider() = default;

    virtual std::optional<FFmpegMediaInfo> mediaInfo() const = 0;
    virtual double currentTime() const = 0;
    // May throw FFmpegError.
    virtual std::optional<FFmpegFrame> getFrame(double time, double tolerance) = 0;
    virtual std::optional<FFmpegFrame> getNextFrame() = 0;
    // May throw FFmpegError.
    virtual std::optional<FFmpegFrame> seek(double time) = 0;
    virtual void startPrefetch(std::int64_t direction, double velocity) = 0;
    virtual void stopPrefetch() = 0;
};

} // namespace ZOZEZizaz
