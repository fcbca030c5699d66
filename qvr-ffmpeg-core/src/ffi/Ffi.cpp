// The C interface. No exception crosses it: every export catches, turning
// std::bad_alloc into Memory and anything unexpected into Unknown.
#include "qvr_ffmpeg_core.h"

#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/decoder/Decoder.h"
#include "qvr-ffmpeg-core/src/error/Error.h"

#include <mutex>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

using qvr_ffmpeg_core::decoder::DecodedAudioFrame;
using qvr_ffmpeg_core::decoder::DecodedFrame;
using qvr_ffmpeg_core::decoder::Decoder;
using qvr_ffmpeg_core::decoder::DecoderConfig;
using qvr_ffmpeg_core::decoder::HeldFile;
using qvr_ffmpeg_core::error::Error;
namespace err = qvr_ffmpeg_core::error;
namespace info = qvr_ffmpeg_core::decoder::info;

// Handle types behind the C interface's opaque pointers.
struct QvrDecoder {
    // Held for the whole of a decoder call, so calls on one handle run one at a time. It is not
    // recursive: code running under it must not enter another export that takes it on the same
    // handle, or the thread blocks on itself.
    std::mutex lock;
    // Set once in createDecoder, before the caller sees the handle, and not replaced afterwards.
    // That is why the exports that skip the lock may still read this pointer.
    std::unique_ptr<Decoder> decoder;
};

// Frames and audio frames share one release routine through this base.
struct QvrOwnedObject {
    // Must stay virtual: releaseOwned deletes through this base, and without it the frame held by
    // the derived object would not be destroyed properly.
    virtual ~QvrOwnedObject() = default;
};

// Owns one decoded picture apart from the decoder's lock. qvr_frame_get_data hands out a pointer
// taken from this object, so the caller must be done with it before qvr_frame_release.
struct QvrFrame : QvrOwnedObject {
    explicit QvrFrame(DecodedFrame f) : frame(std::move(f)) {}
    DecodedFrame frame;
};

struct QvrAudioFrame : QvrOwnedObject {
    explicit QvrAudioFrame(DecodedAudioFrame f) : frame(std::move(f)) {}
    DecodedAudioFrame frame;
};

// A snapshot that owns all the text the getters point to. The entries of names and longNames run
// in parallel, one pair per track, and must not change once the object is handed out, since
// callers hold c_str() pointers into them.
struct QvrMediaInfo {
    info::MediaInfo info;
    std::string container;
    std::vector<std::string> names;     // video tracks first, then audio tracks
    std::vector<std::string> longNames;
};

namespace {

constexpr const char* kLibraryVersion = "0.1.0";

// A plain cast, so the numbers from Error::code must match those of QvrResult: FileNotFound, first
// in Kind, gives 1, NotPrepared, eighth, gives 8, and FFmpeg, ninth, falls to 99.
QvrResult toResult(uint32_t code) { return static_cast<QvrResult>(code); }

// Runs `f`, turning any exception into a result code and last error. When
// `debugForm` is given, a native error's debug form is left there for the
// caller's log line.
template <class F>
QvrResult guarded(F&& f, std::string* debugForm = nullptr) noexcept
{
    // Noexcept because it runs inside the catch handlers of a noexcept function, where an escaping
    // exception would end the process. If building either text throws, the result code is still
    // returned, though the last error may then keep its earlier text.
    auto fail = [debugForm](const Error& e) noexcept {
        try {
            if (debugForm)
                *debugForm = e.debug();
            return toResult(err::report(e));
        } catch (...) {
            return toResult(e.code());
        }
    };
    // The handlers go from the most specific to the most general: Error and std::bad_alloc both
    // derive from std::exception, so putting that one first would turn every native error into
    // Unknown.
    try {
        f();
        // Success leaves the last error as it was, so that text means something only straight
        // after a call that failed.
        return QvrResult::Success;
    } catch (const Error& e) {
        return fail(e);
    } catch (const std::bad_alloc&) {
        return fail(Error::memory());
    } catch (const std::exception& e) {
        // Error::unknown copies the message into a string, which can itself run out of memory; the
        // bare code is then all that is returned.
        try {
            return fail(Error::unknown(e.what()));
        } catch (...) {
            return QvrResult::Unknown;
        }
    } catch (...) {
        try {
            return fail(Error::unknown("unexpected exception"));
        } catch (...) {
            return QvrResult::Unknown;
        }
    }
}

// For value queries without a failure channel.
template <class F, class T>
T quiet(F&& f, T fallback) noexcept
{
    // Unlike guarded, this records no last error: the caller sees only the fallback. The fallback
    // also fixes the return type, which is why callers write int64_t{0} or uint32_t{0} rather than
    // a plain 0.
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

// Deleting null does nothing, so both release exports accept a null frame.
void releaseOwned(QvrOwnedObject* o) noexcept { delete o; }

std::string noNul(const std::string& s, const char* replacement)
{
    // A C caller reads only up to the first NUL, so text with one inside would arrive cut short.
    // The whole text is replaced instead: a container name of "mov", NUL, "x" becomes "unknown",
    // not "mov".
    return s.find('\0') == std::string::npos ? s : std::string(replacement);
}

// A decoder call that answers with a picture's time (or none): a key frame's,
// or the one a frame request would give.
template <class Call>
QvrResult timeCall(QvrDecoder* decoder, int64_t* time_us, bool* found, Call call)
{
    // Null arguments are answered before guarded runs, so InvalidHandle from here leaves the last
    // error untouched.
    if (!decoder || !time_us || !found)
        return QvrResult::InvalidHandle;
    *found = false;
    // The flag is cleared beforehand, so it reads false both on failure and when there is no
    // picture; the result code tells the two apart. The time is written only when one was found.
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        // Tests whether the optional holds a value, not the value itself, so a picture at time 0
        // still counts as found.
        if (const auto at = call(*decoder->decoder)) {
            *time_us = *at;
            *found = true;
        }
    });
}

} // namespace

extern "C" {

void qvr_init(void)
{
    // There is no result to return, so a failure to set up logging is dropped and the caller
    // carries on without it.
    try {
        qvr_ffmpeg_core::log::install();
        QVR_LOG(Core, info, "ZOZEZizaz Core {} initialized", kLibraryVersion);
    } catch (...) {
    }
}

const char* qvr_get_ffmpeg_version(void)
{
    // The linked libraries' own version text.
    return av_version_info();
}

const char* qvr_get_last_error(void) { return err::lastError(); }

namespace {

QvrDecoder* createDecoder(const char* path, int fd, const QvrDecoderConfig* config)
{
    if (!path) {
        err::setLastError("Path is null");
        return nullptr;
    }
    // Stays null unless the last step below succeeds. The code from guarded is dropped on purpose:
    // the caller sees null and reads the reason from the last error.
    QvrDecoder* result = nullptr;
    guarded([&] {
        // A file name on Linux is bytes in no particular encoding: the path is
        // opened as given, so a name that is not UTF-8 opens like any other.
        const std::string p(path);
        DecoderConfig c;
        // Zero is a valid descriptor, so only negative values mean that the path alone is to be
        // used.
        if (fd >= 0) {
            c.heldFile = HeldFile::duplicate(fd);
            // An empty held file is reported as file not found, with the path as its text, before
            // any decoder is created.
            if (!c.heldFile)
                throw Error::fileNotFound(p);
        }
        // A null config is allowed and leaves the defaults of DecoderConfig in place.
        if (config) {
            c.preferHardwareDecoding = config->prefer_hardware_decoding;
            c.l1Capacity = config->cache.l1_capacity;
            c.l2Capacity = config->cache.l2_capacity;
            c.l3Capacity = config->cache.l3_capacity;
            c.enablePrefetch = config->cache.enable_prefetch;
            c.threadCount = config->thread_count;
            c.outputPixelFormat = config->output_pixel_format;
        }
        // The unique_ptr owns the handle while Decoder::create may still throw; release comes
        // last, so a failed creation leaks nothing and leaves the result null.
        auto handle = std::make_unique<QvrDecoder>();
        handle->decoder = Decoder::create(p, c);
        result = handle.release();
    });
    return result;
}

} // namespace

QvrDecoder* qvr_decoder_create(const char* path, const QvrDecoderConfig* config)
{
    return createDecoder(path, -1, config);
}

QvrDecoder* qvr_decoder_create_held(const char* path, int fd, const QvrDecoderConfig* config)
{
    // Must be refused here: createDecoder takes a negative descriptor as a request to open by
    // path, so the call would otherwise quietly open the file by name instead of through the
    // descriptor.
    if (fd < 0) {
        err::setLastError("Invalid file descriptor");
        return nullptr;
    }
    return createDecoder(path, fd, config);
}

void qvr_decoder_destroy(QvrDecoder* decoder)
{
    if (!decoder)
        return;
    try {
        // Takes no lock, since the mutex goes away with the handle. The caller must make sure that
        // no other call is running or waiting on it, including the ones that skip the lock, such
        // as qvr_decoder_interrupt.
        delete decoder;
    } catch (...) {
    }
}

QvrResult qvr_decoder_prepare(QvrDecoder* decoder)
{
    if (!decoder)
        return QvrResult::InvalidHandle;
    // The lock is taken inside the guarded body, so when the decoder throws, unwinding frees the
    // mutex before the error is turned into a code. The other locked exports follow the same
    // order.
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        decoder->decoder->prepare();
    });
}

// May run on another thread while a locked call is inside the decoder, so Decoder::interrupt must
// tolerate running beside any other decoder method. A null handle is ignored.
void qvr_decoder_interrupt(QvrDecoder* decoder)
{
    // Deliberately without the handle lock: the call to end holds it.
    if (decoder)
        decoder->decoder->interrupt();
}

void qvr_decoder_cut_long_reads(QvrDecoder* decoder, int32_t on)
{
    // Without the handle lock, as qvr_decoder_interrupt.
    if (decoder)
        decoder->decoder->cut_long_reads(on != 0);
}

QvrResult qvr_decoder_start(QvrDecoder* decoder)
{
    if (!decoder)
        return QvrResult::InvalidHandle;
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        decoder->decoder->start();
    });
}

QvrResult qvr_decoder_stop(QvrDecoder* decoder)
{
    if (!decoder)
        return QvrResult::InvalidHandle;
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        decoder->decoder->stop();
    });
}

QvrResult qvr_decoder_get_media_info(QvrDecoder* decoder, QvrMediaInfo** out)
{
    if (!decoder || !out)
        return QvrResult::InvalidHandle;
    // A missing media information is not an exception: the body returns early and guarded reports
    // Success, so this flag carries the real outcome out to the check below.
    bool notPrepared = false;
    const QvrResult r = guarded([&] {
        std::optional<info::MediaInfo> mi;
        {
            // Only fetching the information needs the lock; the strings are built after it is
            // released, so other calls on the handle are not kept waiting.
            std::lock_guard lock(decoder->lock);
            mi = decoder->decoder->media_info();
        }
        if (!mi) {
            notPrepared = true;
            return;
        }
        // Owned here until the end, so a failed allocation in the loops frees it and leaves the
        // caller's pointer unwritten.
        auto obj = std::make_unique<QvrMediaInfo>();
        obj->container = noNul(mi->containerFormat, "unknown");
        for (const auto& v : mi->videoTracks) {
            obj->names.push_back(noNul(v.codecName, ""));
            obj->longNames.push_back(noNul(v.codecLongName, ""));
        }
        for (const auto& a : mi->audioTracks) {
            obj->names.push_back(noNul(a.codecName, ""));
            obj->longNames.push_back(noNul(a.codecLongName, ""));
        }
        // Moved last, because the loops above still read the track names from it.
        obj->info = std::move(*mi);
        *out = obj.release();
    });
    // Overrides the Success that guarded gave for the early return, and sets the text itself
    // because no Error was thrown.
    if (notPrepared) {
        err::setLastError("Media info not available (decoder not prepared)");
        return QvrResult::NotPrepared;
    }
    return r;
}

void qvr_media_info_get_details(QvrMediaInfo* mi, QvrMediaInfoDetails* out)
{
    if (!mi || !out)
        return;
    // The text pointers filled in below are borrowed from the media info object and end with
    // qvr_media_info_release.
    out->duration = mi->info.duration;
    out->container_format = mi->container.c_str();
    out->video_track_count = static_cast<int32_t>(mi->info.videoTracks.size());
    out->audio_track_count = static_cast<int32_t>(mi->info.audioTracks.size());
    const auto& tc = mi->info.timecodes;
    // Lets C callers tell absent text by null rather than by an empty string. The parameter must
    // stay a reference: a copy would die on return and leave the pointer dangling.
    const auto textOrNull = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
    out->timecode_track_start = textOrNull(tc.timecodeTrack);
    out->timecode_track_id = tc.timecodeTrackID;
    out->timecode_track_rate = tc.timecodeTrackRate;
    out->video_stream_timecode = textOrNull(tc.videoStream);
    out->container_timecode = textOrNull(tc.container);
}

QvrResult qvr_media_info_get_video_track(QvrMediaInfo* mi, int32_t index, QvrVideoTrack* out)
{
    if (!mi || !out)
        return QvrResult::InvalidHandle;
    // With two video tracks, 0 and 1 pass while 2 and -1 are refused. The result is the general
    // Unknown, so the last-error text is what names the cause.
    if (index < 0 || static_cast<size_t>(index) >= mi->info.videoTracks.size()) {
        err::setLastError("Video track index out of bounds");
        return QvrResult::Unknown;
    }
    const auto& v = mi->info.videoTracks[static_cast<size_t>(index)];
    out->index = v.index;
    // Video names come first in the list, so the track index serves unchanged here; audio tracks
    // need an offset.
    out->codec_name = mi->names[static_cast<size_t>(index)].c_str();
    out->codec_long_name = mi->longNames[static_cast<size_t>(index)].c_str();
    out->width = v.width;
    out->height = v.height;
    out->frame_rate = v.frameRate;
    out->bit_rate = v.bitRate;
    out->is_hardware_decodable = v.isHardwareDecodable;
    const auto nameOrNull = [](const std::string& name) { return name.empty() ? nullptr : name.c_str(); };
    out->pixel_format_name = nameOrNull(v.pixelFormatName);
    out->color_space = nameOrNull(v.colorSpace);
    out->color_primaries = nameOrNull(v.colorPrimaries);
    out->color_transfer = nameOrNull(v.colorTransfer);
    out->color_range = v.colorRange;
    out->bit_depth = v.bitDepth;
    out->field_order = v.fieldOrder;
    out->sample_aspect_num = v.sampleAspectNum;
    out->sample_aspect_den = v.sampleAspectDen;
    out->real_frame_rate = v.realFrameRate;
    out->smallest_picture_step = v.smallestPictureStep;
    out->time_base_num = v.timeBaseNum;
    out->time_base_den = v.timeBaseDen;
    return QvrResult::Success;
}

QvrResult qvr_media_info_get_audio_track(QvrMediaInfo* mi, int32_t index, QvrAudioTrack* out)
{
    if (!mi || !out)
        return QvrResult::InvalidHandle;
    if (index < 0 || static_cast<size_t>(index) >= mi->info.audioTracks.size()) {
        err::setLastError("Audio track index out of bounds");
        return QvrResult::Unknown;
    }
    const auto& a = mi->info.audioTracks[static_cast<size_t>(index)];
    // Audio names follow the video names in the shared lists: with two video tracks, audio track 0
    // is at position 2 and audio track 1 at position 3.
    const size_t at = mi->info.videoTracks.size() + static_cast<size_t>(index);
    out->index = a.index;
    out->codec_name = mi->names[at].c_str();
    out->codec_long_name = mi->longNames[at].c_str();
    out->sample_rate = a.sampleRate;
    out->channels = a.channels;
    out->bit_rate = a.bitRate;
    out->bit_depth = a.bitDepth;
    out->sample_format = a.sampleFormat.empty() ? nullptr : a.sampleFormat.c_str();
    return QvrResult::Success;
}

void qvr_media_info_release(QvrMediaInfo* mi) { delete mi; }

QvrResult qvr_decoder_get_frame_at(QvrDecoder* decoder, int64_t time_us, int64_t tolerance_us, QvrFrame** out)
{
    QVR_LOG(Ffi, info, "FFI::qvr_decoder_get_frame_at - time_us={}, tolerance_us={}", time_us, tolerance_us);
    if (!decoder || !out) {
        QVR_LOG(Ffi, warn, "FFI::qvr_decoder_get_frame_at - handle or out_frame is null");
        return QvrResult::InvalidHandle;
    }
    // Declared outside the guarded body so that the picture outlives the lock: decoding happens
    // under it, while logging the outcome and building the frame object happen after it is free.
    std::optional<DecodedFrame> frame;
    std::string debugForm;
    QvrResult r = guarded([&] {
        QVR_LOG(Ffi, info, "FFI::qvr_decoder_get_frame_at - acquiring lock");
        std::lock_guard lock(decoder->lock);
        QVR_LOG(Ffi, info, "FFI::qvr_decoder_get_frame_at - lock acquired, calling get_frame_at");
        frame = decoder->decoder->get_frame_at(time_us, tolerance_us);
    }, &debugForm);
    // On failure the caller's frame pointer is not written, so it may be read only after Success.
    if (r != QvrResult::Success) {
        QVR_LOG(Ffi, error, "FFI::qvr_decoder_get_frame_at - error: {}", debugForm);
        return r;
    }
    // A second guarded run, because allocating the frame object can also throw. If it does, the
    // caller gets Memory and the decoded picture is freed with the local optional.
    return guarded([&] {
        // Having no frame is not an error: the call gives Success with a null frame, so callers
        // must check both.
        if (!frame) {
            QVR_LOG(Ffi, info, "FFI::qvr_decoder_get_frame_at - no frame");
            *out = nullptr;
            return;
        }
        QVR_LOG(Ffi, info, "FFI::qvr_decoder_get_frame_at - got frame: pts={} us, {}x{}", frame->ptsUs, frame->width,
                frame->height);
        *out = new QvrFrame(std::move(*frame));
    });
}

QvrResult qvr_decoder_get_next_frame(QvrDecoder* decoder, QvrFrame** out)
{
    if (!decoder || !out)
        return QvrResult::InvalidHandle;
    return guarded([&] {
        // The optional lives longer than the inner lock scope, so the frame object is allocated
        // with the handle already free for other calls. An empty one becomes a null frame with
        // Success.
        std::optional<DecodedFrame> frame;
        {
            std::lock_guard lock(decoder->lock);
            frame = decoder->decoder->next_frame();
        }
        *out = frame ? new QvrFrame(std::move(*frame)) : nullptr;
    });
}

QvrResult qvr_decoder_seek_precise(QvrDecoder* decoder, int64_t time_us, QvrFrame** out)
{
    QVR_LOG(Ffi, info, "FFI::qvr_decoder_seek_precise - time_us={}", time_us);
    if (!decoder || !out) {
        QVR_LOG(Ffi, warn, "FFI::qvr_decoder_seek_precise - handle or out_frame is null");
        return QvrResult::InvalidHandle;
    }
    // Same two stages as qvr_decoder_get_frame_at: the seek runs under the lock, the frame object
    // is made after it, and no picture gives Success with null.
    std::optional<DecodedFrame> frame;
    std::string debugForm;
    QvrResult r = guarded([&] {
        QVR_LOG(Ffi, info, "FFI::qvr_decoder_seek_precise - acquiring lock");
        std::lock_guard lock(decoder->lock);
        QVR_LOG(Ffi, info, "FFI::qvr_decoder_seek_precise - lock acquired, calling seek_precise");
        frame = decoder->decoder->seek_precise(time_us);
    }, &debugForm);
    if (r != QvrResult::Success) {
        QVR_LOG(Ffi, error, "FFI::qvr_decoder_seek_precise - error: {}", debugForm);
        return r;
    }
    return guarded([&] {
        if (!frame) {
            QVR_LOG(Ffi, info, "FFI::qvr_decoder_seek_precise - no frame");
            *out = nullptr;
            return;
        }
        QVR_LOG(Ffi, info, "FFI::qvr_decoder_seek_precise - got frame: pts={} us, {}x{}", frame->ptsUs, frame->width,
                frame->height);
        *out = new QvrFrame(std::move(*frame));
    });
}

void qvr_frame_get_data(QvrFrame* frame, QvrFrameData* out)
{
    if (!frame || !out)
        return;
    const DecodedFrame& f = frame->frame;
    // Borrowed, not copied: the pointer must not be used once the frame has been released.
    out->data = f.data.data();
    out->data_size = f.data.size();
    out->width = f.width;
    out->height = f.height;
    out->stride = f.stride;
    out->pts_us = f.ptsUs;
    out->duration_us = f.durationUs;
    out->is_keyframe = f.isKeyframe;
    out->frame_number = static_cast<int64_t>(f.frameNumber);
    out->pixel_format = f.pixelFormat;
    out->sample_aspect_num = f.sampleAspectNum;
    out->sample_aspect_den = f.sampleAspectDen;
}

void qvr_frame_release(QvrFrame* frame) { releaseOwned(frame); }

QvrResult qvr_decoder_get_next_audio_frame(QvrDecoder* decoder, QvrAudioFrame** out)
{
    if (!decoder || !out)
        return QvrResult::InvalidHandle;
    return guarded([&] {
        std::optional<DecodedAudioFrame> block;
        {
            std::lock_guard lock(decoder->lock);
            block = decoder->decoder->next_audio_frame();
        }
        *out = block ? new QvrAudioFrame(std::move(*block)) : nullptr;
    });
}

void qvr_audio_frame_get_data(QvrAudioFrame* frame, QvrAudioFrameData* out)
{
    if (!frame || !out)
        return;
    const DecodedAudioFrame& f = frame->frame;
    // An empty block gives a plain null, since data() on an empty container need not be null.
    out->samples = f.samples.empty() ? nullptr : f.samples.data();
    out->sample_count = f.sampleCount;
    out->channels = f.channels;
    out->sample_rate = f.sampleRate;
    out->pts_us = f.ptsUs;
    out->duration_us = f.durationUs;
    out->frame_number = static_cast<int64_t>(f.frameNumber);
}

void qvr_audio_frame_release(QvrAudioFrame* frame) { releaseOwned(frame); }

// The two queries a player asks from its screen's thread read state of their
// own (an atomic, the media information under its reader lock), not the
// handle lock: that is held for a whole seek, seconds at 4K.
QvrResult qvr_decoder_set_playback_size(QvrDecoder* decoder, uint32_t width, uint32_t height)
{
    if (!decoder)
        return QvrResult::InvalidHandle;
    // This one does take the handle lock, so it waits for a seek in progress to end before the new
    // limit is set.
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        decoder->decoder->set_playback_size_limit(width, height);
    });
}

QvrResult qvr_decoder_skip_next_frame(QvrDecoder* decoder, int64_t* pts_us, bool* found)
{
    if (!decoder || !pts_us || !found)
        return QvrResult::InvalidHandle;
    *found = false;
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        // The time is written before the flag, and neither is touched when nothing was skipped, so
        // the flag keeps the false set above.
        if (const auto at = decoder->decoder->skip_next_frame()) {
            *pts_us = *at;
            *found = true;
        }
    });
}

QvrResult qvr_decoder_set_skip_non_reference(QvrDecoder* decoder, bool skip)
{
    if (!decoder)
        return QvrResult::InvalidHandle;
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        decoder->decoder->set_skip_non_reference(skip);
    });
}

QvrResult qvr_decoder_prefetch_behind(QvrDecoder* decoder, bool* more)
{
    if (!decoder || !more)
        return QvrResult::InvalidHandle;
    *more = false;
    // Cleared beforehand, so a caller that loops while there is more also stops when the call
    // fails.
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        *more = decoder->decoder->prefetch_behind();
    });
}

QvrResult qvr_decoder_skip_to_keyframe(QvrDecoder* decoder, int64_t time_us, int64_t* key_us, bool* found)
{
    // The lambda runs inside timeCall with the handle lock held, so it may call only the decoder,
    // not another locking export.
    return timeCall(decoder, key_us, found, [&](Decoder& d) { return d.skip_to_keyframe(time_us); });
}

QvrResult qvr_decoder_keyframe_from(QvrDecoder* decoder, int64_t time_us, int64_t* key_us, bool* found)
{
    return timeCall(decoder, key_us, found, [&](Decoder& d) { return d.keyframe_from(time_us); });
}

QvrResult qvr_decoder_picture_time_at(QvrDecoder* decoder, int64_t time_us, int64_t tolerance_us, int64_t* pts_us,
                                      bool* found)
{
    return timeCall(decoder, pts_us, found,
                        [&](Decoder& d) { return d.get_picture_time_at(time_us, tolerance_us); });
}

int64_t qvr_decoder_get_current_time(QvrDecoder* decoder)
{
    if (!decoder)
        return 0;
    // Zero also comes back for a null handle or an exception, so it cannot be told from a real
    // position at the start.
    return quiet([&] { return decoder->decoder->current_time_us(); }, int64_t{0});
}

bool qvr_decoder_has_audio(QvrDecoder* decoder)
{
    if (!decoder)
        return false;
    return quiet([&] { return decoder->decoder->has_audio(); }, false);
}

uint32_t qvr_decoder_get_audio_sample_rate(QvrDecoder* decoder)
{
    if (!decoder)
        return 0;
    // Takes the handle lock, unlike qvr_decoder_has_audio, so it can wait behind a long seek and
    // is a poor fit for a screen's thread.
    return quiet([&] {
        std::lock_guard lock(decoder->lock);
        return decoder->decoder->audio_sample_rate();
    }, uint32_t{0});
}

uint32_t qvr_decoder_get_audio_channels(QvrDecoder* decoder)
{
    if (!decoder)
        return 0;
    return quiet([&] {
        std::lock_guard lock(decoder->lock);
        return decoder->decoder->audio_channels();
    }, uint32_t{0});
}

uint32_t qvr_decoder_prime_audio_after_seek(QvrDecoder* decoder)
{
    QVR_LOG(Ffi, info, "FFI::qvr_decoder_prime_audio_after_seek");
    if (!decoder) {
        QVR_LOG(Ffi, warn, "FFI::qvr_decoder_prime_audio_after_seek - handle is null");
        return 0;
    }
    // The return value is a count, not a result code: 0 stands for a failure as well as for
    // nothing queued. After a failure, guarded has also set the last error.
    uint32_t count = 0;
    std::string debugForm;
    const QvrResult r = guarded([&] {
        std::lock_guard lock(decoder->lock);
        count = decoder->decoder->prime_audio_after_seek();
    }, &debugForm);
    if (r != QvrResult::Success) {
        QVR_LOG(Ffi, error, "FFI::qvr_decoder_prime_audio_after_seek - error: {}", debugForm);
        return 0;
    }
    QVR_LOG(Ffi, info, "FFI::qvr_decoder_prime_audio_after_seek - done, queued {} packets", count);
    return count;
}

QvrResult qvr_decoder_start_prefetch(QvrDecoder* decoder, int32_t direction, double velocity)
{
    if (!decoder)
        return QvrResult::InvalidHandle;
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        decoder->decoder->start_prefetch(direction, velocity);
    });
}

QvrResult qvr_decoder_stop_prefetch(QvrDecoder* decoder)
{
    if (!decoder)
        return QvrResult::InvalidHandle;
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        decoder->decoder->stop_prefetch();
    });
}

void qvr_decoder_get_cache_stats(QvrDecoder* decoder, QvrCacheStats* out)
{
    if (!decoder || !out)
        return;
    // The body wraps the statistics in an optional so that an empty one can mean failure, which
    // plain zero counts could not show. The caller's struct is then left as it was.
    std::optional<qvr_ffmpeg_core::cache::CacheStats> stats = quiet([&] {
        std::lock_guard lock(decoder->lock);
        return std::optional(decoder->decoder->cache()->stats());
    }, std::optional<qvr_ffmpeg_core::cache::CacheStats>{});
    if (!stats)
        return;
    const auto& s = *stats;
    // The entry counts are narrowed to 32 bits for the C struct, while hits, misses and bytes are
    // passed on without a cast.
    out->l1_entries = static_cast<uint32_t>(s.l1Entries);
    out->l2_entries = static_cast<uint32_t>(s.l2Entries);
    out->l3_entries = static_cast<uint32_t>(s.l3Entries);
    out->l1_hits = s.l1Hits;
    out->l2_hits = s.l2Hits;
    out->l3_hits = s.l3Hits;
    out->misses = s.misses;
    out->memory_bytes = s.memoryBytes;
}

QvrResult qvr_decoder_clear_cache(QvrDecoder* decoder)
{
    if (!decoder)
        return QvrResult::InvalidHandle;
    // Clearing under the handle lock keeps it from running in the middle of another locked call
    // that uses the cache.
    return guarded([&] {
        std::lock_guard lock(decoder->lock);
        decoder->decoder->cache()->clear();
    });
}

} // extern "C"
