#include "QVRMediaHolder/Services/ImageMediaProbe.h"

#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"

namespace QVRMediaHolder {

std::string ImageMediaProbe::identifier() const
{
    return "ImageIO";
}

std::string ImageMediaProbe::displayName() const
{
    return "ImageIO";
}

std::set<std::string> ImageMediaProbe::supportedExtensions() const
{
    return {"jpg", "jpeg", "png", "gif", "tiff", "tif", "heic", "heif", "webp", "bmp", "ico"};
}

std::set<std::string> ImageMediaProbe::supportedUTTypes() const
{
    return {"public.image", "public.jpeg",  "public.png", "public.tiff",
            "com.compuserve.gif", "public.heic", "public.heif", "org.webmproject.webp"};
}

MediaDescriptor ImageMediaProbe::probe(const MediaLocator&) const
{
    // Reading image properties is not wired up yet.
    throw MediaProbeError::probeFailed(platform::PlatformError(
        "ImageProbe", -1,
        {{std::string(platform::NSLocalizedDescriptionKey), std::string("Image probing is not available")}}));
}

} // namespace QVRMediaHolder
