#pragma once

#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"

namespace QVRMediaHolder {

// A probed descriptor together with the item's start timecode (always
// present: embedded, or inferred).
class ExtendedProbeResult {
public:
    ExtendedProbeResult(MediaDescriptor descriptor, TimecodeExtractionResult timecode)
        : descriptor_(std::move(descriptor))
        , timecode_(std::move(timecode))
    {
    }

    const MediaDescriptor& descriptor() const { return descriptor_; }
    const TimecodeExtractionResult& timecode() const { return timecode_; }

private:
    MediaDescriptor descriptor_;
    TimecodeExtractionResult timecode_;
};

} // namespace QVRMediaHolder
