#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include <QByteArray>
#include <QImage>

#include "Platform/Foundation/Url.h"

namespace platform::media {

// What an image source reports about one of its images, read from the
// container's headers and metadata; no pixels are decoded. A field is absent
// when the file does not say.
struct ImageProperties {
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    // Bits per colour component (8 for ordinary pictures, 16 for deep PNG and
    // TIFF files, the luma depth of a HEIC picture).
    std::optional<std::int64_t> depth;
    // The description of the embedded ICC profile ("Display P3", ...).
    std::optional<std::string> profileName;
    // The EXIF ColorSpace tag (1 sRGB, 2 Adobe RGB, 65535 uncalibrated).
    std::optional<std::int64_t> exifColorSpace;

    friend bool operator==(const ImageProperties&, const ImageProperties&) = default;
};

// A still-image file opened for its properties: how many images it holds, what
// each image's properties are, and what type of file it is by its content.
// Abstract so that callers can be tested with sources real files cannot give;
// createWithURL() makes the one over a file. A source is used from one thread
// at a time.
class ImageSource {
public:
    virtual ~ImageSource() = default;

    // A source over a local regular file. Null when the file cannot be opened
    // for reading or is not a regular file (a directory, a FIFO, a device).
    // A readable file whose content is no image still gives a source, one that
    // holds no image and has no type.
    static std::unique_ptr<ImageSource> createWithURL(const Url& url);

    // The number of images (pages, frames, icons) in the file; 0 when the file
    // is no image the source can read.
    virtual std::size_t count() const = 0;
    // The properties of an image; absent when the index is out of range or the
    // image's header cannot be read.
    virtual std::optional<ImageProperties> propertiesAtIndex(std::size_t index) const = 0;
    // The type identifier by the file's content: "public.jpeg", "public.png",
    // "com.compuserve.gif", "public.tiff", "public.heic", "public.heif",
    // "org.webmproject.webp", "com.microsoft.bmp", "com.microsoft.ico".
    // Absent for anything else.
    virtual std::optional<std::string> type() const = 0;

    // The type identifier of a file starting with these bytes (at least the
    // first 64 bytes of the file, when it has that many), as type() gives it.
    static std::optional<std::string> typeIdentifierForContent(std::span<const std::uint8_t> header);
};

// The format name Qt's image readers know a type identifier by, as type()
// gives it ("jpeg", "png", "gif", "tiff", "webp", "bmp", "ico"); empty for
// HEIF, which they do not read here, and for anything else.
QByteArray qtImageFormat(const std::string& type);

// The primary picture of a HEIF file (a HEIC picture, or one of another
// coding that libheif has a decoder for), decoded for display: Qt's image
// readers read no HEIF on this platform. Turned upright as the file's
// transformations say, 8 bits per component, with alpha when the picture has
// it. Nothing when the file is no HEIF by its content, when what the decode
// would hold at its peak (the decoder's planes at the size the coded data
// gives, and the converted picture) is beyond `byteLimit` bytes (checked
// before anything is decoded), or when it cannot be decoded.
//
// Once `stop` is requested the decode ends at its next piece of coded data
// (the next tile of a grid), gives nothing, and lets go of what it holds.
// `progress`, when set, is called on the decoding threads before each such
// piece is read. Blocking file I/O.
std::optional<QImage> decodeHeifImage(const Url& url, std::int64_t byteLimit, std::stop_token stop = {},
                                      const std::function<void()>& progress = {});

} // namespace platform::media
