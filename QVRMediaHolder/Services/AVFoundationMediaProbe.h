#pragma once

#include "QVRMediaHolder/Core/ExtendedProbeResult.h"
#include "QVRMediaHolder/Services/MediaProbe.h"

namespace QVRMediaHolder {

// The probe for audiovisual files read through the platform's media
// framework. Making one has no side effect.
class AVFoundationMediaProbe : public MediaProbe {
public:
    AVFoundationMediaProbe() = default;

    std::string identifier() const override;
    std::string displayName() const override;
    std::set<std::string> supportedExtensions() const override;
    std::set<std::string> supportedUTTypes() const override;

    // The descriptor of probeExtended().
    MediaDescriptor probe(const MediaLocator& locator) const override;
    // The descriptor together with the start-timecode result.
    virtual ExtendedProbeResult probeExtended(const MediaLocator& locator) const;
};

} // namespace QVRMediaHolder
