/*
 * Describes a still image as a media file with one endless video track. The probe resolves the
 * locator, opens an image source through a replaceable factory and checks the header's facts
 * before it reads the file system's values. Helpers then derive colour from the image properties,
 * the container from the extension and the codec from the source's own type. Each check throws its
 * own error, and the file's access ends on all of these ways out.
 */
#include "QVRMediaHolder/Services/ImageMediaProbe.h"

#include <QString>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Foundation/Text.h"
#include "QVRMediaHolder/Services/FileResourceValues.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"

namespace QVRMediaHolder {

namespace {

// The text goes under the localized description key, so code that asks for the error's description
// finds it there.
platform::PlatformError imageProbeError(std::int64_t code, std::string text)
{
    return platform::PlatformError("ImageProbe", code,
                                   {{std::string(platform::NSLocalizedDescriptionKey), std::move(text)}});
}

// Ends the security-scoped access of a resolution when the probe leaves.
class AccessGuard {
public:
    // Stores a reference, so the resolution has to live longer than the guard; probe() declares
    // them in that order.
    explicit AccessGuard(const MediaLocator::ResolvedURL& resolved)
        : resolved_(resolved)
    {
    }
    ~AccessGuard() { resolved_.stopAccessing(); }
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

private:
    const MediaLocator::ResolvedURL& resolved_;
};

// Missing facts become defaults: 8 bits, BT.709 primaries. The transfer function is sRGB and the
// range flag true for every image.
ColorInfo extractColorInfo(const platform::media::ImageProperties& properties)
{
    const std::int64_t bitDepth = properties.depth.value_or(8);
    ColorPrimaries primaries = ColorPrimaries::bt709;
    if (properties.profileName) {
        // The name is searched for fragments, with "p3" tried first: "Display P3" gives p3, and a
        // name containing "2020" gives bt2020. Other names keep BT.709.
        const std::string name = platform::text::lowercased(*properties.profileName);
        if (name.find("p3") != std::string::npos)
            primaries = ColorPrimaries::p3;
        else if (name.find("2020") != std::string::npos)
            primaries = ColorPrimaries::bt2020;
    }
    // An EXIF colour space of sRGB or Adobe RGB outranks the profile's name.
    if (properties.exifColorSpace == 1 || properties.exifColorSpace == 2)
        primaries = ColorPrimaries::bt709;
    return ColorInfo(primaries, TransferFunction::sRGB, std::nullopt, true, bitDepth, std::nullopt);
}

// Goes by the extension alone, unlike buildCodecInfo(). A JPEG file named "photo.png" therefore
// has the container PNG and the codec JPEG.
ContainerInfo buildContainerInfo(const platform::Url& url, const FileResourceValues& fileInfo)
{
    const std::string extension = platform::text::lowercased(url.pathExtension());
    std::string format = "Image";
    if (extension == "jpg" || extension == "jpeg")
        format = "JPEG";
    else if (extension == "png")
        format = "PNG";
    else if (extension == "gif")
        format = "GIF";
    else if (extension == "tiff" || extension == "tif")
        format = "TIFF";
    else if (extension == "heic" || extension == "heif")
        format = "HEIC";
    else if (extension == "webp")
        format = "WebP";
    else if (extension == "bmp")
        format = "BMP";
    else if (extension == "ico")
        format = "ICO";
    return ContainerInfo(std::move(format), extension, fileInfo.contentType, false);
}

CodecInfo buildCodecInfo(const platform::Url& url, const platform::media::ImageSource& source)
{
    const std::optional<std::string> type = source.type();
    // Without a type from the source, the uppercased extension serves as both code and name:
    // "webp" gives "WEBP" twice.
    if (!type) {
        const std::string upper = QString::fromStdString(url.pathExtension()).toUpper().toStdString();
        return CodecInfo(upper, upper);
    }
    // A type outside the chain below keeps its full identifier as the display name.
    std::string displayName = *type;
    if (*type == "public.jpeg")
        displayName = "JPEG";
    else if (*type == "public.png")
        displayName = "PNG";
    else if (*type == "com.compuserve.gif")
        displayName = "GIF";
    else if (*type == "public.tiff")
        displayName = "TIFF";
    else if (*type == "public.heic" || *type == "public.heif")
        displayName = "HEIC";
    else if (*type == "org.webmproject.webp")
        displayName = "WebP";
    else if (*type == "com.microsoft.bmp")
        displayName = "BMP";
    else if (*type == "com.microsoft.ico")
        displayName = "ICO";
    // The first four characters: "publ" for every public.* type.
    return CodecInfo(platform::text::prefixCharacters(*type, 4), std::move(displayName));
}

} // namespace

ImageMediaProbe::ImageMediaProbe()
    : ImageMediaProbe(&platform::media::ImageSource::createWithURL)
{
}

// An empty factory is replaced by the default one, because calling an empty std::function would
// throw in the middle of a probe.
ImageMediaProbe::ImageMediaProbe(SourceFactory makeSource)
    : makeSource_(makeSource ? std::move(makeSource) : SourceFactory(&platform::media::ImageSource::createWithURL))
{
}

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

MediaDescriptor ImageMediaProbe::probe(const MediaLocator& locator) const
{
    // The optional lets the resolution happen inside the try block while its result lives on to
    // the end of the function, where the guard still needs it.
    std::optional<MediaLocator::ResolvedURL> resolved;
    try {
        resolved.emplace(locator.resolve());
    } catch (const MediaLocator::ResolutionError& error) {
        throw MediaProbeError::locatorResolutionFailed(error);
    }
    // Declared after the resolution and therefore destroyed before it, so the reference is still
    // valid when access ends.
    const AccessGuard access(*resolved);
    const platform::Url& url = resolved->url();

    const std::unique_ptr<platform::media::ImageSource> source = makeSource_(url);
    if (!source)
        throw MediaProbeError::unsupportedFormat("Failed to create image source");
    if (source->count() < 1)
        throw MediaProbeError::noTracksFound();
    // Only the first image is described; further frames or pages of the file are ignored.
    const std::optional<platform::media::ImageProperties> properties = source->propertiesAtIndex(0);
    if (!properties)
        throw MediaProbeError::propertyLoadFailed(imageProbeError(-1, "Failed to get image properties"));
    // An absent dimension becomes 0 and is refused by the next check, so it ends in the same error
    // as an invalid one.
    const std::int64_t width = properties->pixelWidth.value_or(0);
    const std::int64_t height = properties->pixelHeight.value_or(0);
    // Both sides must be positive from here on: the size check would take the product of two
    // negative sides for a valid area, and the aspect below divides by the height. The limit works
    // out at 268435456 pixels of four bytes, so 16384 x 16384 just passes and 16384 x 16385 is
    // refused.
    if (width <= 0 || height <= 0)
        throw MediaProbeError::propertyLoadFailed(imageProbeError(-2, "Invalid image dimensions"));
    // Decided by the header alone, before anything is decoded. Each side is at
    // most 2^30 when the product is formed, so it cannot overflow.
    if (width > maxStillImageBytes || height > maxStillImageBytes || width * height > maxStillImageBytes / 4)
        throw MediaProbeError::notPlayable(platform::format("the picture is too large to show (%lld x %lld pixels)",
                                                            static_cast<long long>(width),
                                                            static_cast<long long>(height)));

    // Comes after the header checks, so a refused picture costs no file system query.
    const FileResourceValues fileInfo = FileResourceValues::read(url);
    ColorInfo colorInfo = extractColorInfo(*properties);
    ContainerInfo container = buildContainerInfo(url, fileInfo);
    CodecInfo codec = buildCodecInfo(url, *source);

    // Converted before dividing, since integer division would cut the aspect: 4000 / 3000 has to
    // give 1.333, not 1.
    const auto w = static_cast<double>(width);
    const auto h = static_cast<double>(height);
    // A still has no frame timing, hence a frame rate of 0 and an invalid frame duration. Its time
    // range starts at zero and never ends, like the duration given to the descriptor below.
    VideoTrackDescriptor track(0, 0, std::move(codec), platform::Size {w, h}, w / h, 0.0f,
                               platform::MediaTime::invalid, false, std::move(colorInfo),
                               platform::MediaTimeRange {platform::MediaTime::zero, platform::MediaTime::positiveInfinity},
                               1, std::nullopt);
    // The single picture depends on no other frame, so it counts as all keyframes. The audio list
    // is empty, and the timebase is 1.
    return MediaDescriptor(MediaType::image, std::move(container), platform::MediaTime::positiveInfinity, 1, {track},
                           {}, KeyframeHint::allKeyframes, fileInfo.size, fileInfo.creationDate,
                           fileInfo.modificationDate, url.lastPathComponent(), identifier());
}

} // namespace QVRMediaHolder
