#pragma once

#include <cstdint>

namespace qvr_ffmpeg_core::decoder {

// Output pixel-format codes of the core.
enum : uint8_t { kPixelBGRA = 0, kPixelNV12 = 1, kPixelYUV420P = 2 };

// A decoder's configuration, copied from the C record at creation.
struct DecoderConfig {
    uint32_t l1Capacity = 30;
    uint32_t l2Capacity = 100;
    uint32_t l3Capacity = 500;
    uint32_t threadCount = 0;
    uint8_t outputPixelFormat = kPixelBGRA;
    bool preferHardwareDecoding = true;
    bool enablePrefetch = true;
};

} // namespace qvr_ffmpeg_core::decoder
