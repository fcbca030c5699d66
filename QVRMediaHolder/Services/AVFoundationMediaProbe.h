#pragma once

#include <functional>
#include <memory>

#include "QVRMediaHolder/Core/ExtendedProbeResult.h"
#include "QVRMediaHolder/Services/MediaProbe.h"
#include "QVRMediaHolder/Services/FileResourceValues.h"
#include "QVRMediaHolder/Services/ProbeAsset.h"

namespace QVRMediaHolder {

// The probe for audiovisual files read through the media framework. It
// decodes nothing: everything comes from the container's header and index,
// the file system, and the first sample of a timecode track. Making one has
// no side effect.
class AVFoundationMediaProbe : public MediaProbe {
public:
    using AssetFactory = std::function<std::shared_ptr<const ProbeAsset>(const platform::Url&)>;
    using FileInfoReader = std::function<FileResourceValues(const platform::Url&)>;

    AVFoundationMediaProbe();
    // With another source of assets and file information (tests).
    AVFoundationMediaProbe(AssetFactory assets, FileInfoReader fileInfo);

    std::string identifier() const override;
    std::string displayName() const override;
    std::set<std::string> supportedExtensions() const override;
    std::set<std::string> supportedUTTypes() const override;

    // The descriptor of probeExtended().
    MediaDescriptor probe(const MediaLocator& locator) const override;
    // The descriptor together with the start-timecode result.
    virtual ExtendedProbeResult probeExtended(const MediaLocator& locator) const;

private:
    AssetFactory assets_;
    FileInfoReader fileInfo_;
};

} // namespace QVRMediaHolder
