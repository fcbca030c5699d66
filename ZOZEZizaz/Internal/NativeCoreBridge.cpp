/*
 * Drives a native video decoder through a C-style interface and hands its results back as C++
 * values that own their data. A call first turns seconds into microseconds, then enters the core
 * through one of two wrappers: one takes a mutex and throws on failure, the other shares the
 * handle and answers with a fallback value once the handle is gone. Records the core hands out are
 * held by small release guards while the convert methods copy them, so the native memory goes back
 * even when a conversion throws. Pictures pass on to PixelBufferConverter, which copies the pixels
 * into pooled buffers. Destruction takes the mutex first and the exclusive handle lock second, and
 * other code that needs both must keep that order.
 */
#include "ZOZEZizaz/Internal/NativeCoreBridge.h"

#include <cmath>
#include <limits>
#include <vector>

#include "Platform/Foundation/CheckedInt.h"
#include "ZOZEZizaz/Internal/PixelBufferConverter.h"
#include "ZOZEZizaz/Public/FFmpegError.h"

namespace ZOZEZizaz {

namespace {

// Saturates instead of casting, because a plain cast wraps: -1 would become 4294967295, a huge
// capacity, where this gives 0, and 4294967296 would become 0 where this gives 4294967295.
std::uint32_t clampToUInt32(std::int64_t value)
{
    if (value < 0)
        return 0;
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// Counters above the signed maximum stay at that maximum; a bare cast would turn them negative.
std::int64_t toInt64(std::uint64_t value)
{
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > max ? max : value);
}

double secondsFromMicroseconds(std::int64_t us)
{
    return static_cast<double>(us) / 1'000'000.0;
}

// Codes other than 1, 2 and 3 give no field order, and that includes the 0 of a zeroed track
// record.
std::optional<platform::media::FieldOrder> fieldOrder(std::int32_t code)
{
    switch (code) {
    case 1: return platform::media::FieldOrder::progressive;
    case 2: return platform::media::FieldOrder::topFieldFirst;
    case 3: return platform::media::FieldOrder::bottomFieldFirst;
    default: return std::nullopt;
    }
}

// Building a std::string from a null pointer is undefined, so null is tested first. Only null
// takes the fallback: an empty text stays empty here, unlike in the optional texts of
// convertMediaInfo.
std::string textOr(const char* text, const char* fallback)
{
    return text ? std::string(text) : std::string(fallback);
}

// Releases a native frame however the conversion ends.
struct FrameRelease {
    // Borrowed from the bridge's api_, which outlives the guard because the guard lives only
    // inside a member call.
    NativeCoreApi& api;
    QvrFrame* frame;
    ~FrameRelease() { api.frameRelease(frame); }
};

} // namespace

std::optional<std::int64_t> NativeCoreBridge::microseconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    return platform::checkedInt64(std::round(seconds * 1'000'000.0));
}

QvrDecoderConfig NativeCoreBridge::toQvrConfig(const DecoderConfiguration& configuration)
{
    // Zeroed first, so a field of the C record that is not set below reaches the core as 0 and not
    // as stack garbage.
    QvrDecoderConfig c {};
    c.prefer_hardware_decoding = configuration.preferHardwareDecoding();
    const CacheConfiguration& cache = configuration.cacheConfiguration();
    c.cache.l1_capacity = clampToUInt32(cache.l1Capacity());
    c.cache.l2_capacity = clampToUInt32(cache.l2Capacity());
    c.cache.l3_capacity = clampToUInt32(cache.l3Capacity());
    c.cache.enable_prefetch = cache.enablePrefetch();
    c.thread_count = clampToUInt32(configuration.threadCount());
    c.output_pixel_format = toQvrFormat(configuration.outputPixelFormat());
    return c;
}

NativeCoreBridge::NativeCoreBridge(const std::string& path, const DecoderConfiguration& configuration,
                                   std::shared_ptr<NativeCoreApi> api, int heldDescriptor)
    : api_(std::move(api))
{
    // Comes before the create calls, so the core is set up by the time it is asked for a decoder.
    api_->ensureInitialized();
    const QvrDecoderConfig config = toQvrConfig(configuration);
    // 0 is a valid descriptor, so the test is for not negative rather than for not zero.
    handle_ = heldDescriptor >= 0 ? api_->decoderCreateHeld(path.c_str(), heldDescriptor, &config)
                                  : api_->decoderCreate(path.c_str(), &config);
    // Throwing here means the destructor does not run, which leaks nothing because there is no
    // handle to free.
    if (!handle_)
        throw FFmpegError::invalidFormat(textOr(api_->lastError(), "Failed to create decoder"));
}

NativeCoreBridge::~NativeCoreBridge()
{
    destroy();
}

// Runs the body with lock_ held from the check to the end of the native call. Reading handle_
// without handleLock_ is sound here because destroy() changes it only while it holds lock_ as
// well. The mutex is not recursive, so a body must not call another method that takes lock_,
// destroy() included, or the thread deadlocks on itself. An exception from the body passes through
// and the guard unlocks.
template <class Body>
auto NativeCoreBridge::withHandle(Body&& body)
{
    std::lock_guard guard(lock_);
    if (destroyed_.load(std::memory_order_acquire) || !handle_)
        throw FFmpegError::invalidHandle();
    return body(handle_);
}

// The return type is deduced, so the body and the fallback must have exactly the same type. That
// is why lambdas returning an optional spell out their return type, why the audio getters cast to
// std::int64_t, and why calls with nothing to report use a comma expression that ends in true
// against a false fallback. Calls on several threads can be inside at once, since the lock is
// shared.
template <class Body, class Fallback>
auto NativeCoreBridge::withSharedHandle(Body&& body, Fallback fallback)
{
    // Once destruction has begun, new calls do not queue up behind it.
    if (destroying_.load(std::memory_order_acquire))
        return fallback;
    // The handle is tested again under the lock: destroy() may start and finish between the flag
    // test above and this line, and then handle_ is null.
    std::shared_lock guard(handleLock_);
    if (!handle_)
        return fallback;
    return body(handle_);
}

std::string NativeCoreBridge::lastErrorText() const
{
    return textOr(api_->lastError(), "Unknown error");
}

// Maps a native result code to an exception; 0 returns quietly. It throws from inside the
// wrappers' bodies, so their locks are released by unwinding.
void NativeCoreBridge::checkResult(QvrResult result) const
{
    const auto code = static_cast<std::uint32_t>(result);
    if (code == 0)
        return;
    // Read only after a failure, so a successful call costs no string.
    const std::string text = lastErrorText();
    switch (code) {
    case 1:
        throw FFmpegError::fileNotFound(platform::Url::fromFilePath(text));
    case 2:
        throw FFmpegError::invalidFormat(text);
    case 3:
        throw FFmpegError::codecNotSupported(text);
    case 4:
        throw FFmpegError::decodeFailed(text);
    case 5:
        // No requested time reaches this method, so the error carries 0. The seekFailed errors
        // thrown by getFrame and seek themselves, for a time that does not convert, carry the
        // caller's value.
        throw FFmpegError::seekFailed(0);
    case 6:
        throw FFmpegError::memoryError();
    case 7:
        throw FFmpegError::invalidHandle();
    case 8:
        throw FFmpegError::notPrepared();
    default:
        // Cast back to signed, so a code of -1, which is 4294967295 in the switch, is reported as
        // -1.
        throw FFmpegError::unknown(static_cast<std::int32_t>(code));
    }
}

void NativeCoreBridge::prepare()
{
    withHandle([&](QvrDecoder* h) { checkResult(api_->decoderPrepare(h)); });
}

void NativeCoreBridge::interrupt()
{
    // destroy() frees the handle under the exclusive handle lock only after
    // the calls holding `lock_` have left, so the shared lock is free here
    // while a preparation runs.
    std::shared_lock guard(handleLock_);
    if (handle_)
        api_->decoderInterrupt(handle_);
}

void NativeCoreBridge::cutLongReads(bool on)
{
    // Takes the handle lock and not lock_, so it can act on a read that another thread is running
    // under lock_.
    std::shared_lock guard(handleLock_);
    if (handle_)
        api_->decoderCutLongReads(handle_, on);
}

FFmpegMediaInfo NativeCoreBridge::getMediaInfo(const platform::Url& url)
{
    return withHandle([&](QvrDecoder* h) {
        QvrMediaInfo* info = nullptr;
        checkResult(api_->decoderGetMediaInfo(h, &info));
        // A success code without a record is treated as a decoder that is not prepared yet.
        if (!info)
            throw FFmpegError::notPrepared();
        struct Release {
            NativeCoreApi& api;
            QvrMediaInfo* info;
            ~Release() { api.mediaInfoRelease(info); }
        } release {*api_, info};
        // The result is built before the guard's destructor runs, so the native record is still
        // held while its texts are copied.
        return convertMediaInfo(info, url);
    });
}

// Takes over the native frame: it is released here on success and on a throw, so callers must not
// release it or touch it afterwards. Null means there is no picture and is not an error.
std::optional<FFmpegFrame> NativeCoreBridge::takeFrame(QvrFrame* frame) const
{
    if (!frame)
        return std::nullopt;
    FrameRelease release {*api_, frame};
    return convertFrame(frame);
}

std::optional<FFmpegFrame> NativeCoreBridge::getFrame(double time, double tolerance)
{
    // Converted before the lock is taken, so an unusable time fails at once instead of waiting
    // behind a long preparation.
    const auto timeUs = microseconds(time);
    const auto toleranceUs = microseconds(tolerance);
    if (!timeUs || !toleranceUs)
        throw FFmpegError::seekFailed(time);
    return withHandle([&](QvrDecoder* h) {
        QvrFrame* frame = nullptr;
        checkResult(api_->decoderGetFrameAt(h, *timeUs, *toleranceUs, &frame));
        return takeFrame(frame);
    });
}

std::optional<FFmpegFrame> NativeCoreBridge::seek(double time)
{
    const auto timeUs = microseconds(time);
    if (!timeUs)
        throw FFmpegError::seekFailed(time);
    return withHandle([&](QvrDecoder* h) {
        QvrFrame* frame = nullptr;
        checkResult(api_->decoderSeekPrecise(h, *timeUs, &frame));
        return takeFrame(frame);
    });
}

void NativeCoreBridge::clearCache()
{
    withHandle([&](QvrDecoder* h) { checkResult(api_->decoderClearCache(h)); });
}

std::optional<FFmpegFrame> NativeCoreBridge::getNextFrame()
{
    return withSharedHandle(
        [&](QvrDecoder* h) -> std::optional<FFmpegFrame> {
            QvrFrame* frame = nullptr;
            if (static_cast<std::uint32_t>(api_->decoderGetNextFrame(h, &frame)) != 0 || !frame)
                return std::nullopt;
            try {
                // The converter reports a missing buffer or a bad size by throwing. By the time
                // the handler below runs, takeFrame has already released the native frame, and the
                // caller sees none, just as when the core gives no picture.
                return takeFrame(frame);
            } catch (const FFmpegError&) {
                return std::nullopt;
            }
        },
        std::optional<FFmpegFrame> {});
}

void NativeCoreBridge::setPlaybackPictureSize(int width, int height)
{
    // The two sizes count only as a pair: if either is zero or negative, both go out as 0. So 1280
    // x 720 passes unchanged, while 1280 x 0 becomes 0 x 0.
    const auto w = static_cast<std::uint32_t>(width > 0 && height > 0 ? width : 0);
    const auto h = static_cast<std::uint32_t>(width > 0 && height > 0 ? height : 0);
    withSharedHandle([&](QvrDecoder* d) { return (api_->decoderSetPlaybackSize(d, w, h), true); }, false);
}

std::optional<double> NativeCoreBridge::skipNextFrame()
{
    return withSharedHandle(
        [&](QvrDecoder* d) -> std::optional<double> {
            std::int64_t ptsUs = 0;
            bool found = false;
            // A failed call and a successful one that found nothing both give none; ptsUs is read
            // only when the core says it is valid.
            if (static_cast<std::uint32_t>(api_->decoderSkipNextFrame(d, &ptsUs, &found)) != 0 || !found)
                return std::nullopt;
            return secondsFromMicroseconds(ptsUs);
        },
        std::optional<double> {});
}

bool NativeCoreBridge::prefetchBehind()
{
    return withSharedHandle(
        [&](QvrDecoder* d) {
            bool more = false;
            // A failure counts as nothing more to do, so a caller looping on this result stops.
            return static_cast<std::uint32_t>(api_->decoderPrefetchBehind(d, &more)) == 0 && more;
        },
        false);
}

void NativeCoreBridge::setSkipsNonReferencePictures(bool skip)
{
    withSharedHandle([&](QvrDecoder* d) { return (api_->decoderSetSkipNonReference(d, skip), true); }, false);
}

// Shared body of skipToKeyFrame and keyFrameFrom, which differ only in the native function they
// pass. A time that does not convert gives none here, where getFrame would throw.
std::optional<double> NativeCoreBridge::keyFrameCall(KeyFrameCall call, double time)
{
    const auto timeUs = microseconds(time);
    if (!timeUs)
        return std::nullopt;
    return withSharedHandle(
        [&](QvrDecoder* d) -> std::optional<double> {
            std::int64_t keyUs = 0;
            bool found = false;
            // Dereferenced first because std::shared_ptr has no operator for calling through a
            // member pointer.
            if (static_cast<std::uint32_t>(((*api_).*call)(d, *timeUs, &keyUs, &found)) != 0 || !found)
                return std::nullopt;
            return secondsFromMicroseconds(keyUs);
        },
        std::optional<double> {});
}

std::optional<double> NativeCoreBridge::skipToKeyFrame(double time)
{
    return keyFrameCall(&NativeCoreApi::decoderSkipToKeyframe, time);
}

std::optional<double> NativeCoreBridge::keyFrameFrom(double time)
{
    return keyFrameCall(&NativeCoreApi::decoderKeyframeFrom, time);
}

std::optional<double> NativeCoreBridge::pictureTimeAt(double time, double tolerance)
{
    const auto timeUs = microseconds(time);
    const auto toleranceUs = microseconds(tolerance);
    if (!timeUs || !toleranceUs)
        return std::nullopt;
    return withSharedHandle(
        [&](QvrDecoder* d) -> std::optional<double> {
            std::int64_t ptsUs = 0;
            bool found = false;
            if (static_cast<std::uint32_t>(api_->decoderPictureTimeAt(d, *timeUs, *toleranceUs, &ptsUs, &found)) != 0
                || !found)
                return std::nullopt;
            return secondsFromMicroseconds(ptsUs);
        },
        std::optional<double> {});
}

std::optional<FFmpegAudioFrame> NativeCoreBridge::getNextAudioFrame()
{
    // Turns a core failure into none, so a caller that must tell a failed read from the end of the
    // audio has to use readNextAudioFrame instead.
    try {
        return readNextAudioFrame();
    } catch (const FFmpegError&) {
        return std::nullopt;
    }
}

std::optional<FFmpegAudioFrame> NativeCoreBridge::readNextAudioFrame()
{
    return withSharedHandle(
        [&](QvrDecoder* h) -> std::optional<FFmpegAudioFrame> {
            QvrAudioFrame* frame = nullptr;
            // Throws on a failure code. A handle that is already gone does not get this far: the
            // wrapper answers none without throwing.
            checkResult(api_->decoderGetNextAudioFrame(h, &frame));
            if (!frame)
                return std::nullopt;
            struct Release {
                NativeCoreApi& api;
                QvrAudioFrame* frame;
                ~Release() { api.audioFrameRelease(frame); }
            } release {*api_, frame};
            return convertAudioFrame(frame);
        },
        std::optional<FFmpegAudioFrame> {});
}

CacheStatistics NativeCoreBridge::getCacheStatistics()
{
    return withSharedHandle(
        [&](QvrDecoder* h) {
            // Zeroed so that counters the core does not fill in read as 0.
            QvrCacheStats s {};
            api_->decoderGetCacheStats(h, &s);
            return CacheStatistics(s.l1_entries, s.l2_entries, s.l3_entries, toInt64(s.l1_hits), toInt64(s.l2_hits),
                                   toInt64(s.l3_hits), toInt64(s.misses), toInt64(s.memory_bytes));
        },
        CacheStatistics::empty());
}

double NativeCoreBridge::currentTime()
{
    // 0.0 is also the answer without a handle, so it does not prove that the decoder stands at the
    // start.
    return withSharedHandle([&](QvrDecoder* h) { return secondsFromMicroseconds(api_->decoderGetCurrentTime(h)); },
                            0.0);
}

void NativeCoreBridge::startDecoding()
{
    withSharedHandle([&](QvrDecoder* h) { return (api_->decoderStart(h), true); }, false);
}

void NativeCoreBridge::stopDecoding()
{
    withSharedHandle([&](QvrDecoder* h) { return (api_->decoderStop(h), true); }, false);
}

void NativeCoreBridge::startPrefetch(std::int32_t direction, double velocity)
{
    withSharedHandle([&](QvrDecoder* h) { return (api_->decoderStartPrefetch(h, direction, velocity), true); },
                     false);
}

void NativeCoreBridge::stopPrefetch()
{
    withSharedHandle([&](QvrDecoder* h) { return (api_->decoderStopPrefetch(h), true); }, false);
}

bool NativeCoreBridge::hasAudio()
{
    return withSharedHandle([&](QvrDecoder* h) { return api_->decoderHasAudio(h); }, false);
}

std::int64_t NativeCoreBridge::audioSampleRate()
{
    return withSharedHandle(
        [&](QvrDecoder* h) { return static_cast<std::int64_t>(api_->decoderGetAudioSampleRate(h)); },
        std::int64_t {0});
}

std::int64_t NativeCoreBridge::audioChannels()
{
    return withSharedHandle([&](QvrDecoder* h) { return static_cast<std::int64_t>(api_->decoderGetAudioChannels(h)); },
                            std::int64_t {0});
}

std::int64_t NativeCoreBridge::primeAudioAfterSeek()
{
    return withSharedHandle(
        [&](QvrDecoder* h) { return static_cast<std::int64_t>(api_->decoderPrimeAudioAfterSeek(h)); },
        std::int64_t {0});
}

void NativeCoreBridge::destroy()
{
    // Waits for a call under lock_, such as a long preparation, to return. destroying_ is set only
    // after that, so shared calls still go through in the meantime. A caller that cannot wait out
    // the preparation calls interrupt() first.
    std::lock_guard guard(lock_);
    // Makes a second call harmless, such as the destructor's after an explicit destroy().
    if (destroyed_.load(std::memory_order_acquire) || !handle_)
        return;
    destroying_.store(true, std::memory_order_release);
    QvrDecoder* handle = nullptr;
    {
        // Waits for calls under the shared lock to leave the native core.
        std::unique_lock exclusive(handleLock_);
        // The pointer is moved to a local before it is cleared, because the free below needs it
        // after handle_ already reads null for the calls that follow.
        handle = handle_;
        handle_ = nullptr;
        destroyed_.store(true, std::memory_order_release);
    }
    // No call can reach the handle any more: free it outside the handle lock.
    api_->decoderDestroy(handle);
}

// Copies the native record into owned values. The caller keeps ownership of the record and
// releases it after this returns.
FFmpegMediaInfo NativeCoreBridge::convertMediaInfo(QvrMediaInfo* info, const platform::Url& url) const
{
    QvrMediaInfoDetails details {};
    api_->mediaInfoGetDetails(info, &details);

    std::vector<FFmpegVideoTrack> video;
    for (std::int32_t i = 0; i < details.video_track_count; ++i) {
        QvrVideoTrack t {};
        // A track the core cannot describe is left out and the rest are kept. Positions in the
        // result can therefore differ from i, and t.index is what identifies the stream.
        if (static_cast<std::uint32_t>(api_->mediaInfoGetVideoTrack(info, i, &t)) != 0)
            continue;
        // The stream's own format and colour names, as the inspector's badges
        // (10-bit, HDR) read them.
        const auto name = [](const char* text) {
            // An empty name counts as absent, so callers need only test the optional.
            return text && *text ? std::optional<std::string>(text) : std::nullopt;
        };
        const ColorRange range = t.color_range == 1 ? ColorRange::limited
            : t.color_range == 2                    ? ColorRange::full
                                                    : ColorRange::unknown;
        video.emplace_back(t.index, FFmpegCodec(textOr(t.codec_name, "unknown"), textOr(t.codec_long_name, "Unknown")),
                           t.width, t.height, t.frame_rate,
                           t.bit_rate > 0 ? std::optional<std::int64_t>(t.bit_rate) : std::nullopt,
                           textOr(t.pixel_format_name, "unknown"), t.is_hardware_decodable, name(t.color_space),
                           name(t.color_primaries), name(t.color_transfer), range,
                           t.bit_depth > 0 ? std::optional<int>(t.bit_depth) : std::nullopt, fieldOrder(t.field_order));
        // Both terms must be positive, which also rules out division by zero. 4:3 gives about
        // 1.333; otherwise the track's own default stays.
        if (t.sample_aspect_num > 0 && t.sample_aspect_den > 0)
            video.back().setPixelAspectRatio(static_cast<double>(t.sample_aspect_num) / t.sample_aspect_den);
        // The step in the stream's time base, when that is a whole fraction
        // of a second the step can be told in.
        platform::MediaTime step = platform::MediaTime::invalid;
        // A step of 1001 in a time base of 1/30000 gives 1001/30000 s, about 33.4 ms, kept exact
        // as a fraction. If the product does not fit in 64 bits the builtin returns true,
        // stepValue is ignored and the step stays invalid.
        std::int64_t stepValue = 0;
        if (t.smallest_picture_step > 0 && t.time_base_num > 0 && t.time_base_den > 0
            && !__builtin_mul_overflow(t.smallest_picture_step, static_cast<std::int64_t>(t.time_base_num), &stepValue))
            step = platform::MediaTime(stepValue, t.time_base_den);
        video.back().setPictureTiming(t.real_frame_rate > 0 ? std::optional<double>(t.real_frame_rate) : std::nullopt,
                                      step);
        // Only the denominator is kept: a time base of 1/90000 gives 90000.
        if (t.time_base_num > 0 && t.time_base_den > 0)
            video.back().setTimescale(t.time_base_den);
    }
    std::vector<FFmpegAudioTrack> audio;
    for (std::int32_t i = 0; i < details.audio_track_count; ++i) {
        QvrAudioTrack t {};
        // Same rule as for video: an unreadable track is dropped without failing the whole report.
        if (static_cast<std::uint32_t>(api_->mediaInfoGetAudioTrack(info, i, &t)) != 0)
            continue;
        audio.emplace_back(t.index, FFmpegCodec(textOr(t.codec_name, "unknown"), textOr(t.codec_long_name, "Unknown")),
                           t.sample_rate, t.channels, std::nullopt,
                           t.bit_rate > 0 ? std::optional<std::int64_t>(t.bit_rate) : std::nullopt, std::nullopt,
                           t.bit_depth > 0 ? std::optional<int>(t.bit_depth) : std::nullopt,
                           t.sample_format && *t.sample_format ? std::optional<std::string>(t.sample_format)
                                                               : std::nullopt);
    }
    const auto text = [](const char* value) {
        return value && *value ? std::optional<std::string>(value) : std::nullopt;
    };
    FFmpegStartTimecodes timecodes;
    timecodes.timecodeTrack = text(details.timecode_track_start);
    timecodes.timecodeTrackID = details.timecode_track_id;
    // The comparison alone already rejects NaN; the finite test is there to stop infinity.
    if (std::isfinite(details.timecode_track_rate) && details.timecode_track_rate > 0)
        timecodes.timecodeTrackRate = details.timecode_track_rate;
    timecodes.videoStream = text(details.video_stream_timecode);
    timecodes.container = text(details.container_timecode);
    FFmpegMediaInfo result(url, details.duration, textOr(details.container_format, "unknown"), std::move(video),
                           std::move(audio), {}, std::move(timecodes));
    result.setProbedAt(platform::Date::now());
    return result;
}

// Makes an owned picture from a frame that the caller still holds and releases. Errors from the
// converter pass through to the caller.
FFmpegFrame NativeCoreBridge::convertFrame(QvrFrame* frame) const
{
    QvrFrameData d {};
    api_->frameGetData(frame, &d);
    const PixelFormat format = pixelFormatFromNative(d.pixel_format);
    // data_size bounds what is read, so a source shorter than its stride and height suggest is
    // filled out rather than read past its end.
    auto buffer = PixelBufferConverter::convert(d.data, d.width, d.height, d.stride, format, d.data_size);
    if (buffer && d.sample_aspect_num > 0 && d.sample_aspect_den > 0)
        buffer->setPixelAspectRatio(static_cast<double>(d.sample_aspect_num) / d.sample_aspect_den);
    // The casts of width and height keep their values, because convert has already thrown for
    // sizes outside 1 to the largest int.
    return FFmpegFrame(std::move(buffer), secondsFromMicroseconds(d.pts_us), secondsFromMicroseconds(d.duration_us),
                       d.is_keyframe, static_cast<int>(d.width), static_cast<int>(d.height), d.frame_number);
}

FFmpegAudioFrame NativeCoreBridge::convertAudioFrame(QvrAudioFrame* frame) const
{
    QvrAudioFrameData d {};
    api_->audioFrameGetData(frame, &d);
    // Widened before multiplying, so the product is worked out in 64 bits. The count is per
    // channel: 1024 samples in 2 channels make 2048 floats.
    const std::uint64_t n = static_cast<std::uint64_t>(d.sample_count) * d.channels;
    std::vector<float> samples;
    // Copied because the caller releases the native block right after. Without data the vector
    // stays empty, while the counts and times below are still reported.
    if (d.samples && n >= 1)
        samples.assign(d.samples, d.samples + n);
    // Capped at the largest 32-bit signed value, since a larger count cast to int would come out
    // negative.
    return FFmpegAudioFrame(std::move(samples), static_cast<int>(std::min<std::uint32_t>(d.sample_count, INT32_MAX)),
                            static_cast<int>(std::min<std::uint32_t>(d.channels, INT32_MAX)),
                            static_cast<int>(std::min<std::uint32_t>(d.sample_rate, INT32_MAX)),
                            secondsFromMicroseconds(d.pts_us), secondsFromMicroseconds(d.duration_us),
                            d.frame_number);
}

} // namespace ZOZEZizaz
