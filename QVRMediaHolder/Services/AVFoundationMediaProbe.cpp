#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"

#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"

namespace QVRMediaHolder {

std::string AVFoundationMediaProbe::identifier() const
{
    return "AVFoundation";
}

std::string AVFoundationMediaProbe::displayName() const
{
    return "AVFoundation";
}

std::set<std::string> AVFoundationMediaProbe::supportedExtensions() const
{
    return {"mov", "mp4", "m4v", "3gp", "3g2", "m4a", "aac", "mp3", "wav", "aiff", "aif", "caf", "ts", "mts", "m2ts"};
}

std::set<std::string> AVFoundationMediaProbe::supportedUTTypes() const
{
    return {"public.movie", "public.audio", "com.apple.quicktime-movie", "public.mpeg-4", "public.mpeg-4-audio"};
}

MediaDescriptor AVFoundationMediaProbe::probe(const MediaLocator& locator) const
{
    return probeExtended(locator).descriptor();
}

ExtendedProbeResult AVFoundationMediaProbe::probeExtended(const MediaLocator&) const
{
    // Reading assets through the media framework is not wired up yet.
    throw MediaProbeError::probeFailed(platform::PlatformError(
        "AVFoundationProbe", -1,
        {{std::string(platform::NSLocalizedDescriptionKey), std::string("Media probing is not available")}}));
}

} // namespace QVRMediaHolder
