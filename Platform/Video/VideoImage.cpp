#include "Platform/Video/VideoImage.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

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

struct ConversionKey {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    media::YCbCrMatrix matrix = media::YCbCrMatrix::itu601;
    bool operator==(const ConversionKey&) const = default;
};

// Setting up a conversion builds tables (about as long as converting a 1080p
// picture), so a few idle contexts are kept for reuse. A context converts one
// picture at a time: each conversion takes one out and puts it back.
class ConverterCache {
public:
    ~ConverterCache()
    {
        for (const auto& [key, context] : idle_)
            sws_freeContext(context);
    }

    SwsContext* take(const ConversionKey& key)
    {
        {
            std::lock_guard lock(mutex_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it) {
                if (it->first == key) {
                    SwsContext* context = it->second;
                    idle_.erase(it);
                    return context;
                }
            }
        }
        // Same size, so no scaling: without exact rounding and full chroma
        // interpolation libswscale takes its direct YUV→RGB routine, about
        // 30 times faster at 1080p. Chroma is then shared by each 2×2 block
        // as stored; colours stay within a few levels except at sharp colour
        // edges.
        SwsContext* context = sws_getContext(key.width, key.height, key.format, key.width, key.height, AV_PIX_FMT_BGRA,
                                             SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (context == nullptr)
            return nullptr;
        // Video-range YUV in, full-range RGB out, through the picture's matrix.
        sws_setColorspaceDetails(context, sws_getCoefficients(media::swsColorspaceOf(key.matrix)), 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        return context;
    }

    void give(const ConversionKey& key, SwsContext* context)
    {
        SwsContext* dropped = nullptr;
        {
            std::lock_guard lock(mutex_);
            idle_.emplace_back(key, context);
            if (idle_.size() > maxIdle) {
                dropped = idle_.front().second;
                idle_.erase(idle_.begin());
            }
        }
        sws_freeContext(dropped);
    }

private:
    static constexpr std::size_t maxIdle = 4;
    std::mutex mutex_;
    std::vector<std::pair<ConversionKey, SwsContext*>> idle_;  // oldest first
};

// Ordinary statics, as the pools below: the work that converts pictures
// (scrub decodes, the picture feed) ends, joined, before `main` returns.
ConverterCache& converters()
{
    static ConverterCache cache;
    return cache;
}

// The converted pictures come from a pool per size, so a player stepping
// through frames reuses the memory of the pictures it no longer shows
// instead of touching new memory for each one.
std::shared_ptr<media::PixelBuffer> bgraBuffer(int width, int height)
{
    static std::mutex mutex;
    static std::vector<std::shared_ptr<media::PixelBufferPool>> pools;  // most recently used last
    std::shared_ptr<media::PixelBufferPool> pool;
    {
        std::lock_guard lock(mutex);
        for (auto it = pools.begin(); it != pools.end(); ++it) {
            if ((*it)->width() == width && (*it)->height() == height) {
                pool = *it;
                pools.erase(it);
                break;
            }
        }
    }
    if (!pool) {
        // Two waiting pictures per size: the one shown and the one coming.
        pool = media::PixelBufferPool::make(media::kPixelFormatBGRA, width, height, 1);
        if (!pool)
            return nullptr;
    }
    auto buffer = pool->createPixelBuffer();
    std::lock_guard lock(mutex);
    pools.push_back(std::move(pool));
    // A couple of sizes in use at once (a picture and its thumbnails).
    if (pools.size() > 3)
        pools.erase(pools.begin());
    return buffer;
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
    auto target = bgraBuffer(width, height);
    if (!target)
        return nullptr;
    const ConversionKey key {format, width, height, media::resolvedYCbCrMatrix(source.yCbCrMatrix(), width, height)};
    SwsContext* context = converters().take(key);
    if (context == nullptr)
        return nullptr;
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
    // The vector routines may write whole blocks past a row's last pixel.
    target->zeroRowPadding();
    target->unlockBaseAddress();
    source.unlockBaseAddress(media::PixelBuffer::readOnly);
    converters().give(key, context);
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
    // Non-square pixels are widened (or narrowed) to the display aspect, so
    // every consumer sees the picture as it is meant to be shown.
    const double aspect = pixelBuffer->pixelAspectRatio();
    const Rect extent(0, 0, pixelBuffer->width() * aspect, pixelBuffer->height());
    const AffineTransform transform = aspect == 1.0 ? AffineTransform::identity() : AffineTransform {aspect, 0, 0, 1, 0, 0};
    source->buffer = std::move(pixelBuffer);
    return std::shared_ptr<const VideoImage>(new VideoImage(std::move(source), extent, transform));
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
