#include "Platform/Media/AssetReaderVideoCompositionOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ReaderSources.h"

namespace platform::media {

namespace detail {

struct CompositionPipeline {
    VideoFrameSource source;
    PictureConverter converter;
    std::shared_ptr<PixelBufferPool> pool;
    std::shared_ptr<const FormatDescription> description;
    int width = 0;
    int height = 0;
    AffineTransform transform;  // moved into the render area
    MediaTime start = MediaTime::zero;
    MediaTime end = MediaTime::positiveInfinity;
    MediaTime frameDuration;
    // Where the track's presentation ends, as its container states it (an
    // edit list may present the last picture longer than its own duration);
    // invalid when unknown.
    MediaTime trackEnd = MediaTime::invalid;
    std::vector<VideoCompositionInstruction> instructions;
    std::int64_t index = 0;
    FramePtr current;
    MediaTime currentTime = MediaTime::invalid;
    MediaTime currentEnd = MediaTime::invalid;
    FramePtr upcoming;
    MediaTime previousTime = MediaTime::invalid;  // start of the picture `current` followed, if known
    bool sourceEnded = false;
    bool finished = false;  // the slot past the end has been dealt with
    std::shared_ptr<PixelBuffer> lastImage;  // the picture last made from `current`
    std::uint64_t currentSerial = 0;  // counts the pictures `current` has held
    std::uint64_t lastImageSerial = 0;
    std::uint64_t shownSerial = 0;  // the value of `currentSerial` last shown
    bool lastWasBlack = false;
};

} // namespace detail

using namespace detail;

namespace {

constexpr int maxRenderSide = 16384;

std::optional<int> renderSide(double v)
{
    const auto i = checkedInt64(std::round(v));
    if (!i || *i <= 0 || *i > maxRenderSide)
        return std::nullopt;
    return static_cast<int>(*i);
}

// The render size fitted into the maximum picture size (0: none), keeping
// its shape; never larger than the render size.
struct OutputSize {
    int width = 0;
    int height = 0;
    double scale = 1;
};

OutputSize fittedSize(int width, int height, std::uint64_t maximum)
{
    const auto maxWidth = static_cast<int>(maximum >> 32);
    const auto maxHeight = static_cast<int>(maximum & 0xFFFFFFFFu);
    if (maxWidth <= 0 || maxHeight <= 0 || (width <= maxWidth && height <= maxHeight))
        return {width, height, 1};
    const double scale = std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
    return {std::clamp(static_cast<int>(std::lround(width * scale)), 1, width),
            std::clamp(static_cast<int>(std::lround(height * scale)), 1, height), scale};
}

void fillBlack(PixelBuffer& b)
{
    for (int y = 0; y < b.height(); ++y) {
        std::uint8_t* row = b.baseAddress() + static_cast<std::size_t>(y) * b.bytesPerRow();
        for (int x = 0; x < b.width(); ++x) {
            row[4 * x + 0] = 0;
            row[4 * x + 1] = 0;
            row[4 * x + 2] = 0;
            row[4 * x + 3] = 255;
        }
    }
}

// Draws `source` into `target` through `t` (source pixel space to target
// pixel space, y down), nearest sample at pixel centres; the rest is black.
void drawTransformed(const PixelBuffer& source, PixelBuffer& target, const AffineTransform& t)
{
    const int sw = source.width();
    const int sh = source.height();
    if (t.isIdentity() && sw == target.width() && sh == target.height()) {
        for (int y = 0; y < sh; ++y)
            std::memcpy(target.baseAddress() + static_cast<std::size_t>(y) * target.bytesPerRow(),
                        source.baseAddress() + static_cast<std::size_t>(y) * source.bytesPerRow(),
                        static_cast<std::size_t>(sw) * 4);
        return;
    }
    const AffineTransform inv = t.inverted();
    const std::uint8_t black[4] = {0, 0, 0, 255};
    auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    if (unit(inv.a) && unit(inv.b) && unit(inv.c) && unit(inv.d)) {
        // Quarter turns and flips: whole-pixel steps, no rounding per pixel.
        const auto da = static_cast<std::ptrdiff_t>(inv.a);
        const auto db = static_cast<std::ptrdiff_t>(inv.b);
        for (int y = 0; y < target.height(); ++y) {
            std::uint8_t* row = target.baseAddress() + static_cast<std::size_t>(y) * target.bytesPerRow();
            const Point p0 = inv.apply(Point {0.5, y + 0.5});
            const auto sx0 = checkedInt64(std::floor(p0.x + 1e-9));
            const auto sy0 = checkedInt64(std::floor(p0.y + 1e-9));
            if (!sx0 || !sy0)
                return;
            std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(*sx0);
            std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(*sy0);
            for (int x = 0; x < target.width(); ++x, sx += da, sy += db) {
                const bool inside = sx >= 0 && sy >= 0 && sx < sw && sy < sh;
                std::memcpy(row + 4 * x,
                            inside ? source.baseAddress() + static_cast<std::size_t>(sy) * source.bytesPerRow()
                                    + static_cast<std::size_t>(sx) * 4
                                   : black,
                            4);
            }
        }
        return;
    }
    for (int y = 0; y < target.height(); ++y) {
        std::uint32_t* row = reinterpret_cast<std::uint32_t*>(target.baseAddress()
                                                              + static_cast<std::size_t>(y) * target.bytesPerRow());
        const Point p0 = inv.apply(Point {0.5, y + 0.5});
        double sx = p0.x;
        double sy = p0.y;
        for (int x = 0; x < target.width(); ++x, sx += inv.a, sy += inv.b) {
            const double fx = std::floor(sx + 1e-9);
            const double fy = std::floor(sy + 1e-9);
            if (fx >= 0 && fy >= 0 && fx < sw && fy < sh) {
                const auto ix = static_cast<std::size_t>(fx);
                const auto iy = static_cast<std::size_t>(fy);
                std::memcpy(&row[x], source.baseAddress() + iy * source.bytesPerRow() + ix * 4, 4);
            } else {
                std::memcpy(&row[x], black, 4);
            }
        }
    }
}

} // namespace

std::shared_ptr<AssetReaderVideoCompositionOutput> AssetReaderVideoCompositionOutput::make(
    std::vector<std::shared_ptr<AssetTrack>> videoTracks, VideoOutputSettings settings)
{
    return std::shared_ptr<AssetReaderVideoCompositionOutput>(
        new AssetReaderVideoCompositionOutput(std::move(videoTracks), settings));
}

AssetReaderVideoCompositionOutput::AssetReaderVideoCompositionOutput(std::vector<std::shared_ptr<AssetTrack>> tracks,
                                                                     VideoOutputSettings settings)
    : AssetReaderOutput(MediaType::video)
    , tracks_(std::move(tracks))
    , settings_(settings)
{
}

AssetReaderVideoCompositionOutput::~AssetReaderVideoCompositionOutput() = default;

void AssetReaderVideoCompositionOutput::setMaximumPictureSize(int width, int height)
{
    const auto w = static_cast<std::uint64_t>(width > 0 && height > 0 ? width : 0);
    const auto h = static_cast<std::uint64_t>(width > 0 && height > 0 ? height : 0);
    maximumPictureSize_.store((w << 32) | h, std::memory_order_relaxed);
}

std::shared_ptr<AssetTrack> AssetReaderVideoCompositionOutput::layerTrack() const
{
    if (!composition_)
        return nullptr;
    std::optional<std::int32_t> id;
    for (const auto& instruction : composition_->instructions) {
        if (instruction.layerInstructions.empty())
            continue;
        const std::int32_t top = instruction.layerInstructions.front().trackID;
        if (id && *id != top)
            return nullptr;  // one track only
        id = top;
    }
    if (!id)
        return nullptr;
    for (const auto& t : tracks_)
        if (t && t->trackID() == *id)
            return t;
    return nullptr;
}

bool AssetReaderVideoCompositionOutput::isUsable() const
{
    if (!composition_ || settings_.pixelFormat != kPixelFormatBGRA)
        return false;
    for (const auto& t : tracks_)
        if (!t || t->mediaType() != MediaType::video)
            return false;
    const auto track = layerTrack();
    return track && track->isDecodable() && renderSide(composition_->renderSize.width)
        && renderSide(composition_->renderSize.height) && composition_->frameDuration.isNumeric()
        && composition_->frameDuration > MediaTime::zero;
}

std::optional<PlatformError> AssetReaderVideoCompositionOutput::open(const std::shared_ptr<ReaderState>& state)
{
    auto p = std::make_unique<CompositionPipeline>();
    const auto track = layerTrack();
    const MediaTimeRange range = state->range();
    if (auto e = p->source.open(state->asset->path(), *track, range, &state->cancelled))
        return e;
    p->source.setSkipNonReference(&skipsNonReference_);
    p->source.setProgressCounter(&decodeProgress_);
    p->width = *renderSide(composition_->renderSize.width);
    p->height = *renderSide(composition_->renderSize.height);
    p->pool = PixelBufferPool::make(kPixelFormatBGRA, p->width, p->height);
    if (!p->pool)
        return mediaError(mediaErrorUnknown, "The operation could not be completed", "Out of memory.");
    p->frameDuration = composition_->frameDuration;
    p->instructions = composition_->instructions;
    p->start = range.start.isNumeric() ? range.start : MediaTime::zero;
    MediaTime instructionsEnd = MediaTime::zero;
    for (const auto& i : p->instructions)
        if (i.timeRange.isValid())
            instructionsEnd = platform::max(instructionsEnd, i.timeRange.end());
    p->end = platform::min(range.end(), instructionsEnd);
    if (const MediaTimeRange presented = track->timeRange(); presented.isValid() && presented.end().isNumeric())
        p->trackEnd = presented.end();

    // The layer's transform; moved back to the origin when it turns the
    // picture out of the render area.
    AffineTransform t;
    for (const auto& i : p->instructions)
        if (!i.layerInstructions.empty()) {
            t = i.layerInstructions.front().transform;
            break;
        }
    const Rect bounds = Rect(0, 0, track->naturalSize().width, track->naturalSize().height).applying(t);
    if (bounds.minX() < -0.5 || bounds.minY() < -0.5 || bounds.maxX() > p->width + 0.5
        || bounds.maxY() > p->height + 0.5) {
        t.tx -= bounds.minX();
        t.ty -= bounds.minY();
    }
    p->transform = t;

    FormatDescription fd;
    fd.mediaType = FormatDescription::mediaTypeVideo;
    fd.mediaSubType = kPixelFormatBGRA;
    fd.dimensions = {p->width, p->height};
    if (!track->formatDescriptions().empty())
        fd.extensions = track->formatDescriptions()[0]->extensions;
    p->description = std::make_shared<const FormatDescription>(std::move(fd));
    std::lock_guard lock(pipelineMutex_);
    pipeline_ = std::move(p);
    return std::nullopt;
}

void AssetReaderVideoCompositionOutput::skipToKeyFrameFrom(const MediaTime& time)
{
    std::lock_guard lock(skipMutex_);
    skipRequest_ = time;
}

void AssetReaderVideoCompositionOutput::setPassesOverUntil(const MediaTime& time)
{
    std::lock_guard lock(skipMutex_);
    passOverUntil_ = time;
}

std::optional<MediaTime> AssetReaderVideoCompositionOutput::keyFrameFrom(const MediaTime& time) const
{
    std::lock_guard lock(pipelineMutex_);
    if (!pipeline_ || pipeline_->sourceEnded || !time.isNumeric())
        return std::nullopt;
    return pipeline_->source.keyFrameFrom(time);
}

std::shared_ptr<SampleBuffer> AssetReaderVideoCompositionOutput::next(std::optional<PlatformError>& error)
{
    std::lock_guard reading(pipelineMutex_);
    auto& p = *pipeline_;
    if (p.finished)
        return nullptr;
    std::optional<MediaTime> skipTo;
    MediaTime passOverUntil = MediaTime::invalid;
    {
        std::lock_guard lock(skipMutex_);
        skipTo = std::exchange(skipRequest_, std::nullopt);
        passOverUntil = passOverUntil_;
    }
    if (skipTo && skipTo->isNumeric() && !p.sourceEnded) {
        const Int128 at = static_cast<Int128>(p.frameDuration.value) * p.index;
        const MediaTime gridNow = at <= INT64_MAX
            ? p.start + MediaTime(static_cast<std::int64_t>(at), p.frameDuration.timescale)
            : MediaTime::invalid;
        if (gridNow.isNumeric() && *skipTo > gridNow) {
            if (const auto key = p.source.skipToKeyFrameFrom(*skipTo, error)) {
                // The grid goes on from the first slot that shows the key frame.
                const MediaTime ahead = *key - p.start;
                const double slots = std::ceil(ahead.seconds() / p.frameDuration.seconds() - 1e-9);
                if (const auto index = checkedInt64(slots); index && *index > p.index)
                    p.index = *index;
                p.current.reset();
                p.upcoming.reset();
            } else if (error) {
                return nullptr;
            }
        }
    }
    const Int128 offset = static_cast<Int128>(p.frameDuration.value) * p.index;
    if (offset > INT64_MAX)
        return nullptr;
    MediaTime t = p.start + MediaTime(static_cast<std::int64_t>(offset), p.frameDuration.timescale);
    if (!t.isNumeric())
        return nullptr;
    // The first slot at or past the end. The grid is as fine as the gaps
    // between the track's pictures, so every picture but the last starts
    // at most one slot before the slot that shows it; the last one ends the
    // pictures, and when that end comes before the next slot (a slideshow
    // whose gaps are not multiples of the smallest one, a last picture
    // shorter than the others) no slot would show it: it comes out after
    // the grid, at its own time.
    const bool pastEnd = t >= p.end;
    if (pastEnd && p.index == 0)
        return nullptr;
    ++p.index;

    // The picture shown at t: the latest one starting at or before it (past
    // the end: the latest one starting before the end).
    if (!p.current && !p.sourceEnded) {
        p.current = p.source.next(error);
        if (error)
            return nullptr;
        if (!p.current)
            p.sourceEnded = true;
        ++p.currentSerial;
        p.previousTime = MediaTime::invalid;
    }
    while (p.current && !p.sourceEnded) {
        if (!p.upcoming) {
            p.upcoming = p.source.next(error);
            if (error)
                return nullptr;
            if (!p.upcoming) {
                p.sourceEnded = true;
                break;
            }
        }
        const MediaTime upcomingTime = p.source.timeOf(p.upcoming.get());
        if (!upcomingTime.isValid() || (pastEnd ? upcomingTime >= p.end : upcomingTime > t))
            break;
        p.previousTime = p.source.timeOf(p.current.get());
        p.current = std::move(p.upcoming);
        ++p.currentSerial;
    }
    if (state()->cancelled.load())
        return nullptr;
    if (pastEnd) {
        p.finished = true;
        if (!p.current || p.currentSerial == p.shownSerial)
            return nullptr;
        const MediaTime at = p.source.timeOf(p.current.get());
        // After the last slot and before the end; and not left out by a
        // grid coarser than the pictures, which leaves pictures out
        // anywhere, the last one as any other.
        if (!at.isNumeric() || at <= t - p.frameDuration || at >= p.end
            || (p.previousTime.isNumeric() && at - p.previousTime < p.frameDuration))
            return nullptr;
        t = at;
    }

    bool covered = false;
    for (const auto& i : p.instructions)
        if (!i.layerInstructions.empty() && i.timeRange.containsTime(t))
            covered = true;
    bool show = covered && p.current;
    MediaTime shown = MediaTime::invalid;
    if (show) {
        shown = p.source.timeOf(p.current.get());
        const MediaTime duration = p.source.durationOf(p.current.get());
        // The last picture stays until the track's presentation ends: a file
        // cut with a stream copy presents it a few milliseconds past its own
        // duration, and a slot there shows it, not black.
        MediaTime over = shown.isValid() && duration.isValid() ? shown + duration : MediaTime::invalid;
        if (over.isNumeric() && p.trackEnd.isNumeric() && p.trackEnd > over)
            over = p.trackEnd;
        if (shown.isValid() && shown > t)
            show = false;  // the track has not begun yet
        else if (p.sourceEnded && over.isValid() && over <= t)
            show = false;  // the track is over
    }
    if (pastEnd && !show)
        return nullptr;

    // The slot's sample, with or without its picture.
    const auto sample = [&](std::shared_ptr<PixelBuffer> image) {
        if (show)
            p.shownSerial = p.currentSerial;
        SampleBuffer::Contents c;
        c.presentationTimeStamp = t;
        if (show && shown.isNumeric() && shown < t)
            c.pictureTime = shown;
        // Past the grid, the picture lasts until the end.
        c.duration = pastEnd ? p.end - t : p.frameDuration;
        c.formatDescription = p.description;
        c.imageBuffer = std::move(image);
        return std::make_shared<SampleBuffer>(std::move(c));
    };

    // A slot the caller passes over for the next one: converting its
    // picture (as costly as decoding it, at 4K) would be work thrown away.
    // The slot after it lies inside the grid, so a later slot follows.
    if (!pastEnd && passOverUntil.isNumeric() && t + p.frameDuration <= passOverUntil
        && t + p.frameDuration < p.end)
        return sample(nullptr);

    const OutputSize out = fittedSize(p.width, p.height, maximumPictureSize_.load(std::memory_order_relaxed));
    const bool sameSize = p.lastImage && p.lastImage->width() == out.width && p.lastImage->height() == out.height;
    std::shared_ptr<PixelBuffer> image;
    if (sameSize && show && p.lastImageSerial == p.currentSerial && !p.lastWasBlack) {
        image = p.lastImage;  // the same picture again
    } else if (sameSize && !show && p.lastWasBlack) {
        image = p.lastImage;
    } else if (show && p.transform.isIdentity() && p.current->width == p.width && p.current->height == p.height) {
        // Upright and of the render size: the conversion (and scaling to the
        // output size, in the same pass) is the picture; nothing to copy.
        image = p.converter.convert(p.current.get(), kPixelFormatBGRA, out.width, out.height);
        if (!image) {
            error = mediaError(mediaErrorDecodeFailed, "The operation could not be completed",
                               "A picture could not be converted.");
            return nullptr;
        }
        p.lastImage = image;
        p.lastImageSerial = p.currentSerial;
        p.lastWasBlack = false;
    } else {
        if (!p.pool || p.pool->width() != out.width || p.pool->height() != out.height)
            p.pool = PixelBufferPool::make(kPixelFormatBGRA, out.width, out.height);
        image = p.pool ? p.pool->createPixelBuffer() : nullptr;
        if (!image) {
            error = mediaError(mediaErrorUnknown, "The operation could not be completed", "Out of memory.");
            return nullptr;
        }
        image->lockBaseAddress();
        if (show) {
            // Scaled before it is turned: both sides of the transform shrink
            // by the same factor.
            const int w = out.scale < 1 ? std::max(1, static_cast<int>(std::lround(p.current->width * out.scale)))
                                        : p.current->width;
            const int h = out.scale < 1 ? std::max(1, static_cast<int>(std::lround(p.current->height * out.scale)))
                                        : p.current->height;
            auto picture = p.converter.convert(p.current.get(), kPixelFormatBGRA, w, h);
            if (!picture) {
                image->unlockBaseAddress();
                error = mediaError(mediaErrorDecodeFailed, "The operation could not be completed",
                                   "A picture could not be converted.");
                return nullptr;
            }
            image->setPixelAspectRatio(picture->pixelAspectRatio());
            AffineTransform t = p.transform;
            t.tx *= out.scale;
            t.ty *= out.scale;
            picture->lockBaseAddress(PixelBuffer::readOnly);
            drawTransformed(*picture, *image, t);
            picture->unlockBaseAddress(PixelBuffer::readOnly);
        } else {
            fillBlack(*image);
        }
        image->unlockBaseAddress();
        p.lastImage = image;
        p.lastImageSerial = p.currentSerial;
        p.lastWasBlack = !show;
    }
    return sample(std::move(image));
}

} // namespace platform::media
