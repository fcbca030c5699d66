#pragma once

#include <cstdint>

#include "Platform/Foundation/Coding.h"
#include "ZOZEZizaz/Public/CacheConfiguration.h"
#include "ZOZEZizaz/Public/PixelFormat.h"

namespace ZOZEZizaz {

// How one decoder is set up: hardware preference (passed to the native core
// unchanged), cache, decoding threads (0 leaves the library's default) and
// the pixel format of the delivered pictures.
class DecoderConfiguration {
public:
    DecoderConfiguration(bool preferHardwareDecoding, CacheConfiguration cacheConfiguration, std::int64_t threadCount,
                         PixelFormat outputPixelFormat)
        : preferHardwareDecoding_(preferHardwareDecoding)
        , cacheConfiguration_(cacheConfiguration)
        , threadCount_(threadCount)
        , outputPixelFormat_(outputPixelFormat)
    {
    }

    // Presets, built once on first use.
    static const DecoderConfiguration& defaultConfig(); // cache default, 0 threads, BGRA
    static const DecoderConfiguration& performance();   // cache performance, 0 threads, BGRA
    static const DecoderConfiguration& lowMemory();     // cache lowMemory, 2 threads, NV12
    static const DecoderConfiguration& scrubbing();     // cache scrubbing, 0 threads, BGRA

    bool preferHardwareDecoding() const { return preferHardwareDecoding_; }
    const CacheConfiguration& cacheConfiguration() const { return cacheConfiguration_; }
    std::int64_t threadCount() const { return threadCount_; }
    PixelFormat outputPixelFormat() const { return outputPixelFormat_; }

    friend bool operator==(const DecoderConfiguration&, const DecoderConfiguration&) = default;

private:
    bool preferHardwareDecoding_;
    CacheConfiguration cacheConfiguration_;
    std::int64_t threadCount_;
    PixelFormat outputPixelFormat_;
};

} // namespace ZOZEZizaz

// Keyed: "preferHardwareDecoding", "cacheConfiguration", "threadCount",
// "outputPixelFormat".
template <>
struct platform::coding::Coding<ZOZEZizaz::DecoderConfiguration> {
    static void encode(Encoder& e, const ZOZEZizaz::DecoderConfiguration& v);
    static ZOZEZizaz::DecoderConfiguration decode(Decoder& d);
};
