/*
 * Forwards playback, seeking, audio and cache calls to one FFmpegDecoder, which another thread may
 * take away between two calls. The constructor creates the decoder, prepare() opens it and stores
 * the media information, and invalidate() ends it. Between those, the picture calls work on the
 * decoder's own position, so a seek or frame request changes what the sequential reads give next,
 * and callers must order them. The lock guards just the decoder reference and the stored media
 * information, not that position. After invalidate() the queries give neutral values and the
 * commands do nothing, while prepare() and clearCache() throw.
 */
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/StopScope.h"
#include "ZOZEZizaz/Public/FFmpegError.h"

namespace LumivexFeature {

using platform::media::PixelBuffer;
using ZOZEZizaz::FFmpegDecoder;
using ZOZEZizaz::FFmpegError;

namespace {

std::string lowerExtension(const platform::Url& url)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char holds for non-ASCII bytes where char is signed.
    std::string ext = url.pathExtension();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// Lower case, without the dot. The array size must equal the number of entries: a larger one adds
// empty entries at the end, which would match an empty extension.
constexpr std::array<std::string_view, 14> kFFmpegExtensions {"webm", "mkv", "avi", "mpg",  "mpeg", "m2v", "m2ts",
                                                              "mts",  "ts",  "mxf", "wmv", "asf",  "flv", "f4v"};
constexpr std::array<std::string_view, 5> kRawElementaryExtensions {"hevc", "h265", "265", "h264", "264"};

// Compares whole strings, so "m2ts" matches its own entry and not "ts". Case counts here, which is
// why callers lower the extension first.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

FFmpegDecoderBridge::FFmpegDecoderBridge(const platform::Url& url, const ZOZEZizaz::DecoderConfiguration& configuration)
    : FFmpegDecoderBridge(url, configuration, nullptr)
{
}

FFmpegDecoderBridge::FFmpegDecoderBridge(const platform::Url& url, const ZOZEZizaz::DecoderConfiguration& configuration,
                                         std::shared_ptr<ZOZEZizaz::NativeCoreApi> nativeCore)
{
    // If creating the decoder throws, the object was never constructed and its destructor does not
    // run. No lock is taken, since no other thread can have the bridge yet.
    log_.info("Creating FFmpegDecoderBridge for: %s", url.lastPathComponent());
    decoder_ = nativeCore ? std::make_shared<FFmpegDecoder>(url, configuration, std::move(nativeCore))
                          : std::make_shared<FFmpegDecoder>(url, configuration);
}

FFmpegDecoderBridge::~FFmpegDecoderBridge()
{
    // Releasing the reference would not be enough: a call still running on another thread holds
    // its own copy and would keep the native decoder open. After an earlier invalidate() this
    // finds no decoder and just logs.
    invalidate();
}

// The returned copy keeps the decoder object alive for the length of the caller's work, even if
// invalidate() runs meanwhile. Callers take it once and test that copy; asking twice could give a
// decoder first and null afterwards.
std::shared_ptr<FFmpegDecoder> FFmpegDecoderBridge::currentDecoder() const
{
    std::lock_guard lock(lock_);
    return decoder_;
}

void FFmpegDecoderBridge::prepare()
{
    // The callback below holds its own reference to this decoder. If the stop was requested before
    // this point, constructing the callback runs it at once, so the decoder is interrupted before
    // it starts preparing.
    const auto decoder = currentDecoder();
    if (!decoder)
        throw FFmpegError::invalidHandle();
    {
        // Opening and indexing read the whole file: when the work is given
        // up (a load nobody wants any more, quitting) the decoder is given up
        // with it and the preparation ends at its next read.
        const std::stop_callback giveUp(platform::StopScope::current(), [decoder] { decoder->interrupt(); });
        try {
            decoder->prepare();
        } catch (const FFmpegError&) {
            // An interrupted read can surface as a decoder error. When a stop was requested, that
            // error is just its consequence, so the stop is reported instead; otherwise the
            // decoder's own error goes on to the caller.
            platform::StopScope::throwIfStopRequested();
            throw;
        }
        // An interrupted read ends like the end of the file, so preparation can also return
        // normally after covering part of it. This check keeps such a partial result from being
        // stored as the media information.
        platform::StopScope::throwIfStopRequested();
    }
    auto info = decoder->mediaInfo();
    double seconds = 0;
    {
        // The information was fetched before locking, so the lock covers just the move; the
        // duration is copied out so that logging happens after it is released.
        std::lock_guard lock(lock_);
        mediaInfo_ = std::move(info);
        seconds = mediaInfo_ ? mediaInfo_->duration() : 0;
    }
    log_.info("FFmpegDecoderBridge prepared, duration: %fs", seconds);
}

std::optional<ZOZEZizaz::FFmpegMediaInfo> FFmpegDecoderBridge::mediaInfo() const
{
    std::lock_guard lock(lock_);
    return mediaInfo_;
}

double FFmpegDecoderBridge::duration() const
{
    std::lock_guard lock(lock_);
    return mediaInfo_ ? mediaInfo_->duration() : 0;
}

std::shared_ptr<PixelBuffer> FFmpegDecoderBridge::getFrame(const platform::MediaTime& time,
                                                           const platform::MediaTime& tolerance)
{
    auto picture = getPicture(time, tolerance);
    return picture ? std::move(picture->buffer) : nullptr;
}

// No decoder, a thrown error and an empty answer all become "no picture", each with its own log
// line. A returned Picture may still hold a null buffer, so callers such as
// FFmpegEngineState::pictureAt() test both.
std::optional<FFmpegDecoderBridge::Picture> FFmpegDecoderBridge::getPicture(const platform::MediaTime& time,
                                                                            const platform::MediaTime& tolerance)
{
    const auto decoder = currentDecoder();
    if (!decoder) {
        log_.error("getFrame: decoder is nil");
        return std::nullopt;
    }
    const double seconds = time.seconds();
    log_.debug("getFrame: requesting at %fs, tolerance=%fs", seconds, tolerance.seconds());
    std::optional<ZOZEZizaz::FFmpegFrame> frame;
    try {
        frame = decoder->getFrame(seconds, tolerance.seconds());
    } catch (const std::exception&) {
        log_.error("Failed to get frame at %fs: %s", seconds, platform::localizedDescription(std::current_exception()));
        return std::nullopt;
    }
    if (!frame) {
        log_.error("getFrame: returned nil frame");
        return std::nullopt;
    }
    log_.debug("getFrame: got frame at %fs, %ldx%ld", frame->presentationTime(), static_cast<long>(frame->width()),
               static_cast<long>(frame->height()));
    // The time is the frame's own, not the requested one: a request for 1.000 s answered by a
    // frame stamped 0.990 s reports 0.990.
    return Picture {frame->pixelBuffer(), frame->presentationTime()};
}

std::optional<double> FFmpegDecoderBridge::getPictureTime(const platform::MediaTime& time,
                                                          const platform::MediaTime& tolerance)
{
    const auto decoder = currentDecoder();
    if (!decoder)
        return std::nullopt;
    // Times here are on the decoder's clock. With a first picture at 0.02 s, FFmpegEngineState
    // asks for its 1.00 s as 1.02 and subtracts 0.02 from the answer.
    return decoder->pictureTimeAt(time.seconds(), tolerance.seconds());
}

std::shared_ptr<PixelBuffer> FFmpegDecoderBridge::seek(const platform::MediaTime& time)
{
    auto picture = seekToPicture(time);
    return picture ? std::move(picture->buffer) : nullptr;
}

std::optional<FFmpegDecoderBridge::Picture> FFmpegDecoderBridge::seekToPicture(const platform::MediaTime& time)
{
    const auto decoder = currentDecoder();
    if (!decoder) {
        log_.error("seek: decoder is nil");
        return std::nullopt;
    }
    const double seconds = time.seconds();
    log_.debug("seek: seeking to %fs", seconds);
    std::optional<ZOZEZizaz::FFmpegFrame> frame;
    try {
        frame = decoder->seek(seconds);
    } catch (const std::exception&) {
        log_.error("Seek failed to %fs: %s", seconds, platform::localizedDescription(std::current_exception()));
        return std::nullopt;
    }
    if (!frame) {
        log_.error("seek: returned nil frame");
        return std::nullopt;
    }
    log_.debug("seek: got frame at %fs, %ldx%ld", frame->presentationTime(), static_cast<long>(frame->width()),
               static_cast<long>(frame->height()));
    return Picture {frame->pixelBuffer(), frame->presentationTime()};
}

std::shared_ptr<PixelBuffer> FFmpegDecoderBridge::getNextFrame()
{
    const auto decoder = currentDecoder();
    if (!decoder)
        return nullptr;
    auto frame = decoder->getNextFrame();
    return frame ? frame->pixelBuffer() : nullptr;
}

std::optional<FFmpegDecoderBridge::Picture> FFmpegDecoderBridge::getNextPicture()
{
    const auto decoder = currentDecoder();
    if (!decoder)
        return std::nullopt;
    auto frame = decoder->getNextFrame();
    // A frame without pixels counts as no picture, so a returned Picture has a buffer, unlike in
    // getPicture(). The playback feed's source takes "none" as the end of the read.
    if (!frame || !frame->pixelBuffer())
        return std::nullopt;
    return Picture {frame->pixelBuffer(), frame->presentationTime()};
}

std::optional<double> FFmpegDecoderBridge::skipNextPicture()
{
    const auto decoder = currentDecoder();
    return decoder ? decoder->skipNextFrame() : std::nullopt;
}

void FFmpegDecoderBridge::setPlaybackPictureSize(int width, int height)
{
    if (const auto decoder = currentDecoder())
        decoder->setPlaybackPictureSize(width, height);
}

void FFmpegDecoderBridge::setSkipsNonReferencePictures(bool skip)
{
    if (const auto decoder = currentDecoder())
        decoder->setSkipsNonReferencePictures(skip);
}

std::optional<double> FFmpegDecoderBridge::skipToKeyFrame(double time)
{
    const auto decoder = currentDecoder();
    return decoder ? decoder->skipToKeyFrame(time) : std::nullopt;
}

bool FFmpegDecoderBridge::prefetchBehind()
{
    const auto decoder = currentDecoder();
    // False after invalidate() as well, so a caller repeating this while there is more to do
    // stops.
    return decoder && decoder->prefetchBehind();
}

std::optional<double> FFmpegDecoderBridge::keyFrameFrom(double time)
{
    const auto decoder = currentDecoder();
    return decoder ? decoder->keyFrameFrom(time) : std::nullopt;
}

std::optional<ZOZEZizaz::FFmpegAudioFrame> FFmpegDecoderBridge::getNextAudioFrame()
{
    const auto decoder = currentDecoder();
    if (!decoder)
        return std::nullopt;
    return decoder->getNextAudioFrame();
}

long FFmpegDecoderBridge::primeAudioAfterSeek()
{
    const auto decoder = currentDecoder();
    if (!decoder) {
        log_.error("primeAudioAfterSeek: decoder is nil");
        return 0;
    }
    const auto queued = static_cast<long>(decoder->primeAudioAfterSeek());
    log_.info("primeAudioAfterSeek: queued %ld audio packets", queued);
    return queued;
}

void FFmpegDecoderBridge::startDecoding()
{
    if (const auto decoder = currentDecoder())
        decoder->startDecoding();
}

void FFmpegDecoderBridge::stopDecoding()
{
    if (const auto decoder = currentDecoder())
        decoder->stopDecoding();
}

void FFmpegDecoderBridge::startPrefetch(std::int64_t direction, double velocity)
{
    if (const auto decoder = currentDecoder())
        decoder->startPrefetch(direction, velocity);
}

void FFmpegDecoderBridge::stopPrefetch()
{
    if (const auto decoder = currentDecoder())
        decoder->stopPrefetch();
}

ZOZEZizaz::CacheStatistics FFmpegDecoderBridge::cacheStatistics() const
{
    const auto decoder = currentDecoder();
    return decoder ? decoder->cacheStatistics() : ZOZEZizaz::CacheStatistics::empty();
}

void FFmpegDecoderBridge::clearCache()
{
    const auto decoder = currentDecoder();
    // Throws where other commands quietly do nothing, so the caller cannot mistake a missing
    // decoder for an emptied cache.
    if (!decoder)
        throw FFmpegError::invalidHandle();
    decoder->clearCache();
}

double FFmpegDecoderBridge::currentTime() const
{
    // Asked outside our lock: the decoder stays alive through the copy (and
    // answers 0 once invalidated), while a call that waits inside the decoder
    // must not hold up the window's queries of the media information.
    const auto decoder = currentDecoder();
    return decoder ? decoder->currentTime() : 0;
}

bool FFmpegDecoderBridge::hasAudio() const
{
    const auto decoder = currentDecoder();
    return decoder && decoder->hasAudio();
}

std::int64_t FFmpegDecoderBridge::audioSampleRate() const
{
    const auto decoder = currentDecoder();
    // The 0 given without a decoder is no usable rate: setupFFmpegAudioPlayback() rejects it
    // before building a format, as it does 0 channels.
    return decoder ? decoder->audioSampleRate() : 0;
}

std::int64_t FFmpegDecoderBridge::audioChannels() const
{
    const auto decoder = currentDecoder();
    return decoder ? decoder->audioChannels() : 0;
}

void FFmpegDecoderBridge::interrupt()
{
    // Works while another thread is inside the decoder, because that call holds no bridge lock.
    // The bridge keeps its reference, so invalidate() is still needed to release the decoder.
    if (const auto decoder = currentDecoder())
        decoder->interrupt();
}

void FFmpegDecoderBridge::cutLongReads(bool on)
{
    // Must be switched off again, or later reads across a long gap would be cut too.
    // FFmpegEngineState::stopDecoding() turns it on before stopping the feed and off once decoding
    // has stopped.
    if (const auto decoder = currentDecoder())
        decoder->cutLongReads(on);
}

void FFmpegDecoderBridge::invalidate()
{
    // Declared outside the locked block so that, if this is the last reference, the decoder object
    // is destroyed after the lock is released.
    std::shared_ptr<FFmpegDecoder> old;
    {
        std::lock_guard lock(lock_);
        old = std::move(decoder_);
        decoder_.reset();
        // Destroyed under the lock, as its owner; a call that copied the
        // reference before keeps the object, and the decoder answers it with
        // nothing once invalidated.
        if (old)
            old->invalidate();
    }
    log_.info("FFmpegDecoderBridge invalidated");
}

bool FFmpegDecoderBridge::requiresFFmpeg(const platform::Url& url)
{
    // Judges by the name alone, without opening the file: "clip.MKV" gives true, "clip.mp4" false.
    return contains(kFFmpegExtensions, lowerExtension(url));
}

bool FFmpegDecoderBridge::isRawElementaryStream(const platform::Url& url)
{
    // The two lists share no entry, so "clip.h264" is true here and false in requiresFFmpeg(); a
    // false there does not rule out a raw stream.
    return contains(kRawElementaryExtensions, lowerExtension(url));
}

} // namespace LumivexFeature
