#pragma once

#include "QVRMediaHolder/Services/MediaProbe.h"

namespace QVRMediaHolder {

// The probe for still images. Making one has no side effect.
class ImageMediaProbe : public MediaProbe {
public:
    ImageMediaProbe() = default;

    std::string identifier() const override;
    std::string displayName() const override;
    std::set<std::string> supportedExtensions() const override;
    std::set<std::string> supportedUTTypes() const override;

    MediaDescriptor probe(const MediaLocator& locator) const override;
};

} // namespace QVRMediaHolder
