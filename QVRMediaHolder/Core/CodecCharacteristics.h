/*
 * Bundles the chroma subsampling, bit depth and alpha flag of a codec in a small value with
 * read-only accessors. The constexpr constructor and accessors let such values be built and read
 * at compile time.
 */
#pragma once

#include <cstdint>

#include "QVRMediaHolder/Core/ChromaSubsampling.h"

namespace QVRMediaHolder {

// Picture characteristics a codec implies.
class CodecCharacteristics {
public:
    // The bit depth is stored unchecked.
    constexpr CodecCharacteristics(ChromaSubsampling chromaSubsampling, std::int64_t bitDepth, bool hasAlpha)
        : chromaSubsampling_(chromaSubsampling)
        , bitDepth_(bitDepth)
        , hasAlpha_(hasAlpha)
    {
    }

    constexpr ChromaSubsampling chromaSubsampling() const { return chromaSubsampling_; }
    // Bits per colour component.
    constexpr std::int64_t bitDepth() const { return bitDepth_; }
    constexpr bool hasAlpha() const { return hasAlpha_; }

private:
    ChromaSubsampling chromaSubsampling_;
    std::int64_t bitDepth_;
    bool hasAlpha_;
};

} // namespace QVRMediaHolder
