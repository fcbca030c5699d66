/*
 * Supplies the shared default values, each built on first use, and picks a decode-frame limit by
 * pixel count.
 */
#include "LumivexFeature/Engine/EngineConfiguration.h"

namespace LumivexFeature {

const ResolutionBasedFrameLimit& ResolutionBasedFrameLimit::defaultLimit()
{
    static const ResolutionBasedFrameLimit value {15, 30, 90};
    return value;
}

std::int64_t ResolutionBasedFrameLimit::limit(std::int64_t pixelCount) const
{
    // Exactly 8,294,400 pixels is not above the bound, so it gets hd4K.
    if (pixelCount > 8'294'400)
        return ultra4K;
    if (pixelCount > 2'073'600)
        return hd4K;
    return hdAndBelow;
}

const EngineConfiguration& EngineConfiguration::defaultConfiguration()
{
    static const EngineConfiguration value {};
    return value;
}

} // namespace LumivexFeature
