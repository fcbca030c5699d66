#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Foundation/Url.h"
#include "Platform/Media/ImageSource.h"
#include "QVRMediaHolder/Services/MediaProbe.h"

namespace QVRMediaHolder {

// The largest decoded still picture the player accepts, in bytes of 32-bit
// pixels: 1 GiB, room for the 100-200 megapixel stills of medium-format
// cameras. The probe refuses a file whose header claims more, and the
// still-image view reads nothing larger, so a few bytes promising billions of
// pixels end in an error instead of an empty view.
inline constexpr std::int64_t maxStillImageBytes = std::int64_t{1024} * 1024 * 1024;

// The probe for still images: one video track with the picture's size, colour
// and codec, read from the file's headers without decoding. Making one has no
// side effect.
class ImageMediaProbe : public MediaProbe {
public:
    // Opens an image source for a resolved URL; null when none can be made.
    using SourceFactory = std::function<std::unique_ptr<platform::media::ImageSource>(const platform::Url&)>;

    // Reads files through platform::media::ImageSource::createWithURL.
    ImageMediaProbe();
    // Reads through the given factory (sources that files cannot give).
    explicit ImageMediaProbe(SourceFactory makeSource);

    std::string identifier() const override;
    std::string displayName() const override;
    std::set<std::string> supportedExtensions() const override;
    std::set<std::string> supportedUTTypes() const override;

    // Resolves the locator and describes the first image. Throws
    // MediaProbeError::locatorResolutionFailed (resolution errors),
    // unsupportedFormat("Failed to create image source"), noTracksFound,
    // propertyLoadFailed (domain "ImageProbe", -1 "Failed to get image
    // properties", -2 "Invalid image dimensions"), notPlayable when the
    // claimed picture exceeds maxStillImageBytes, and the file system's error
    // unchanged. Security-scoped access started by the resolution ends on
    // every exit. Blocking: never on the main thread.
    MediaDescriptor probe(const MediaLocator& locator) const override;

private:
    SourceFactory makeSource_;
};

} // namespace QVRMediaHolder
