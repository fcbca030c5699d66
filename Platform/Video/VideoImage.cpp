#include "Platform/Video/VideoImage.h"

#include <atomic>
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Logger.h"

namespace platform::video {

namespace {

const Logger& logger()
{
    static const Logger logger("Lumivex", "VideoImage");
    return logger;
}

std::shared_ptr<media::PixelBuffer> convertToBGRA(media::PixelBuffer& source)
{
    AVPixelFormat format;
    switch (source.pixelFormatType()) {
    case media::kPixelFormat420v: format = AV_PIX_FMT_NV12; break;
    case media::kPixelFormatY420: format = AV_PIX_FMT_YUV420P; break;
    default: return nullptr;
    }
    const int width = source.width();
    const int height = source.height();
    auto target = media::PixelBuffer::make(media::kPixelFormatBGRA, width, height);
    if (!target)
        return nullptr;
    SwsContext* context = sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGRA,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (context == nullptr)
        return nullptr;
    // Video-range YUV in, full-range RGB out; the matrix follows the picture size.
    const int matrix = width > 1024 || height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    sws_setColorspaceDetails(context, sws_getCoefficients(matrix), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    const uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    for (std::size_t plane = 0; plane < source.planeCount() && plane < 3; ++plane) {
        sourcePlanes[plane] = source.baseAddressOfPlane(plane);
        sourceStrides[plane] = static_cast<int>(source.bytesPerRowOfPlane(plane));
    }
    uint8_t* targetPlanes[4] = {target->baseAddress()};
    int targetStrides[4] = {static_cast<int>(target->bytesPerRow())};
    source.lockBaseAddress(media::PixelBuffer::readOnly);
    target->lockBaseAddress();
    const int rows = sws_scale(context, sourcePlanes, sourceStrides, 0, height, targetPlanes, targetStrides);
    target->unlockBaseAddress();
    source.unlockBaseAddress(media::PixelBuffer::readOnly);
    sws_freeContext(context);
    return rows == height ? target : nullptr;
}

} // namespace

struct VideoImage::Source {
    std::shared_ptr<media::PixelBuffer> buffer;
    std::once_flag conversion;
    std::shared_ptr<media::PixelBuffer> bgra;
    std::atomic<bool> converted {false};
};

std::shared_ptr<const VideoImage> VideoImage::make(std::shared_ptr<media::PixelBuffer> pixelBuffer)
{
    if (!pixelBuffer)
        return nullptr;
    auto source = std::make_shared<Source>();
    const Rect extent(0, 0, pixelBuffer->width(), pixelBuffer->height());
    source->buffer = std::move(pixelBuffer);
    return std::shared_ptr<const VideoImage>(new VideoImage(std::move(source), extent, AffineTransform::identity()));
}

VideoImage::VideoImage(std::shared_ptr<Source> source, const Rect& extent, const AffineTransform& transform)
    : source_(std::move(source))
    , extent_(extent)
    , transform_(transform)
{
}

const std::shared_ptr<media::PixelBuffer>& VideoImage::pixelBuffer() const { return source_->buffer; }

std::shared_ptr<const VideoImage> VideoImage::transformed(const AffineTransform& transform) const
{
    return std::shared_ptr<const VideoImage>(
        new VideoImage(source_, extent_.applying(transform), transform_.concatenating(transform)));
}

bool VideoImage::isBGRAReady() const
{
    return source_->buffer->pixelFormatType() == media::kPixelFormatBGRA || source_->converted.load();
}

std::shared_ptr<media::PixelBuffer> VideoImage::bgraPixelBuffer() const
{
    if (source_->buffer->pixelFormatType() == media::kPixelFormatBGRA)
        return source_->buffer;
    std::call_once(source_->conversion, [&] {
        if (isMainThread())
            logger().warning("Converting a %dx%d picture to BGRA on the main thread", source_->buffer->width(),
                             source_->buffer->height());
        source_->bgra = convertToBGRA(*source_->buffer);
        source_->converted.store(true);
    });
    return source_->bgra;
}

} // namespace platform::video
