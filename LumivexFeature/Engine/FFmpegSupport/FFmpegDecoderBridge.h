#pragma once

#include "Platform/Foundation/Url.h"

namespace LumivexFeature {

// The playback engine's handle on one FFmpeg decoder, and the two extension
// tests that pick a file's road before any engine exists.
class FFmpegDecoderBridge {
public:
    // The file plays through the native decoding core (container formats the
    // media framework does not read). Compared lower-cased.
    static bool requiresFFmpeg(const platform::Url& url);
    // A bare H.264/HEVC elementary stream: refused, it carries no timing.
    static bool isRawElementaryStream(const platform::Url& url);
};

} // namespace LumivexFeature
