#include "LumivexFeature/Views/StillImageLoading.h"

#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Foundation/ApplicationStart.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Media/ImageSource.h"
#include "QVRMediaHolder/Services/ImageMediaProbe.h"

namespace LumivexFeature {

namespace {

// Qt states its allocation limit in megabytes.
constexpr int byteLimitMegabytes = static_cast<int>(QVRMediaHolder::maxStillImageBytes / (1024 * 1024));

const char* mediaTypeText(QVRMediaHolder::MediaType type)
{
    using QVRMediaHolder::MediaType;
    switch (type) {
    case MediaType::video: return "video";
    case MediaType::audio: return "audio";
    case MediaType::image: return "image";
    case MediaType::imageSequence: return "imageSequence";
    case MediaType::unknown: return "unknown";
    }
    return "unknown";
}

} // namespace

const platform::Logger& imageLogger()
{
    static const platform::Logger logger("Lumivex", "Image");
    return logger;
}

std::int64_t stillImageByteLimit()
{
    return QVRMediaHolder::maxStillImageBytes;
}

void prepareStillImageReading()
{
    // Qt's readers refuse pictures above a process-wide allocation limit
    // (256 MB by default), which must not be lower than ours.
    const int current = QImageReader::allocationLimit();
    if (current > 0 && current < byteLimitMegabytes)
        QImageReader::setAllocationLimit(byteLimitMegabytes);
}

namespace {

// The file a Qt image reader reads from. Once the picture is no longer
// wanted each further read fails, so the reader gives up at its next block
// of rows (PNG, TIFF, GIF) or finishes what it holds without the rest (JPEG).
class StoppableFile final : public QFile {
public:
    StoppableFile(std::stop_token stop, const std::function<void()>& progress)
        : stop_(std::move(stop))
        , progress_(progress)
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (stop_.stop_requested())
            return -1;
        if (progress_)
            progress_();
        return QFile::readData(data, maxSize);
    }

private:
    std::stop_token stop_;
    const std::function<void()>& progress_;
};

} // namespace

std::optional<QImage> readStillImage(const std::string& path, int maxSide, std::stop_token stop,
                                     const std::function<void()>& progress)
{
    if (path.find('\0') != std::string::npos || stop.stop_requested())
        return std::nullopt;
    // The picture is read as what its content is, whatever its name says:
    // browsers save WebP pictures as .jpg, and a renamed file keeps its bytes.
    // HEIF pictures go to libheif, which Qt's readers here lack.
    const platform::Url url = platform::Url::fromFilePath(path);
    std::optional<std::string> type;
    if (const auto source = platform::media::ImageSource::createWithURL(url))
        type = source->type();
    if (!type)
        return std::nullopt;
    if (*type == "public.heic" || *type == "public.heif")
        return platform::media::decodeHeifImage(url, stillImageByteLimit(), stop, progress);
    const QByteArray format = platform::media::qtImageFormat(*type);
    if (format.isEmpty())
        return std::nullopt;
    // Opened by its bytes: a name that is not valid text does not survive
    // the way through a QString.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    StoppableFile file(stop, progress);
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::nullopt;
    }
    // The reader looks Qt's image plugins up, which must not overlap the
    // making of the application object.
    platform::waitForApplicationSetUp();
    QImageReader reader(&file, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    // The header's claim is checked before decoding: a few bytes may promise
    // billions of pixels, and not every image plug-in keeps to the reader's
    // allocation limit.
    const QSize claimed = reader.size();
    if (claimed.isValid()) {
        const std::int64_t bytes = std::int64_t{claimed.width()} * claimed.height() * 4;
        if (claimed.width() <= 0 || claimed.height() <= 0 || bytes > stillImageByteLimit())
            return std::nullopt;
        if (maxSide > 0 && (claimed.width() > maxSide || claimed.height() > maxSide))
            reader.setScaledSize(claimed.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    }
    QImage image;
    // A picture finished after the stop is no longer wanted either.
    if (!reader.read(&image) || image.isNull() || stop.stop_requested())
        return std::nullopt;
    return image;
}

std::optional<QImage> loadStillImage(const QVRMediaHolder::MediaHolder& holder, std::stop_token stop)
{
    const platform::Logger& log = imageLogger();
    log.info("loadImage: Starting to load image for %s", holder.displayName());
    log.info("loadImage: locator = %s", holder.locator().description());
    log.info("loadImage: mediaType = %s", mediaTypeText(holder.descriptor().mediaType()));

    std::optional<QVRMediaHolder::MediaLocator::ResolvedURL> resolved;
    try {
        resolved.emplace(holder.locator().resolve());
    } catch (...) {
        log.error("loadImage: Failed to resolve locator: %s", platform::localizedDescription(std::current_exception()));
        return std::nullopt;
    }
    const std::string path = resolved->url().path();
    log.info("loadImage: Resolved URL = %s", path);
    log.info("loadImage: isSecurityScoped = %{bool}d", resolved->isSecurityScoped());

    std::optional<QImage> image;
    try {
        image = readStillImage(path, stillImageDisplayMaxSide, stop);
    } catch (...) {
        resolved->stopAccessing();
        throw;
    }
    // Access is held only for the read.
    resolved->stopAccessing();

    if (!image && stop.stop_requested()) {
        log.info("loadImage: The read of %s ended: the picture is no longer wanted", path);
        return std::nullopt;
    }
    if (!image) {
        log.error("loadImage: NSImage(contentsOf:) returned nil for %s", path);
        return std::nullopt;
    }
    log.info("loadImage: Successfully loaded image, size = %fx%f", double(image->width()), double(image->height()));
    // Formats whose size is known only after decoding come back whole.
    if (image->width() > stillImageDisplayMaxSide || image->height() > stillImageDisplayMaxSide)
        image = image->scaled(stillImageDisplayMaxSide, stillImageDisplayMaxSide, Qt::KeepAspectRatio,
                              Qt::SmoothTransformation);
    return image;
}

} // namespace LumivexFeature
