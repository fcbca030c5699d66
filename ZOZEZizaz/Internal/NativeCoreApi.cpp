/*
 * Connects the wrapper to the native core's C functions through a replaceable interface. The base
 * class supplies one-time initialisation and two fallbacks that learn a picture's time by fetching
 * the picture and releasing it. The real layer overrides those fallbacks with direct calls, and
 * otherwise passes arguments and results straight through, so ownership and error rules are those
 * of the C functions. Callers obtain it from realNativeCore and should call ensureInitialized
 * before creating a decoder, as nothing here does so for them.
 */
#include "ZOZEZizaz/Internal/NativeCoreApi.h"

namespace ZOZEZizaz {

void NativeCoreApi::ensureInitialized()
{
    // Threads arriving together wait until the one running init has finished, so none goes on with
    // a half-initialised core. If init throws, the flag stays unset and the next call tries again.
    std::call_once(initOnce_, [this] { init(); });
}

namespace {

// The time of the picture a call made, the picture itself let go.
QvrResult timeOfPicture(NativeCoreApi& api, QvrResult result, QvrFrame* frame, std::int64_t* ptsUs, bool* found)
{
    *found = false;
    // A nonzero result, or a zero result without a picture, leaves found false and ptsUs
    // unwritten. The result is passed on, so the caller can tell a failure from there being no
    // picture.
    if (static_cast<std::uint32_t>(result) != 0 || !frame)
        return result;
    QvrFrameData data {};
    api.frameGetData(frame, &data);
    *ptsUs = data.pts_us;
    *found = true;
    // The time must be copied out before this, as the frame may not be used once released. Without
    // the release, each skipped picture would leak.
    api.frameRelease(frame);
    return result;
}

} // namespace

// Fallback for layers that cannot skip: it goes through the virtual decoderGetNextFrame, so a fake
// overriding only that call gets a working skip. The decoder moves on by one picture just as in a
// normal read.
QvrResult NativeCoreApi::decoderSkipNextFrame(QvrDecoder* decoder, std::int64_t* ptsUs, bool* found)
{
    QvrFrame* frame = nullptr;
    const QvrResult result = decoderGetNextFrame(decoder, &frame);
    return timeOfPicture(*this, result, frame, ptsUs, found);
}

QvrResult NativeCoreApi::decoderPictureTimeAt(QvrDecoder* decoder, std::int64_t timeUs, std::int64_t toleranceUs,
                                              std::int64_t* ptsUs, bool* found)
{
    QvrFrame* frame = nullptr;
    // The same time and tolerance as a real request are used, so the time reported is that of the
    // picture such a request yields. It costs a full fetch, and any effect that has on the
    // decoder's position applies here too.
    const QvrResult result = decoderGetFrameAt(decoder, timeUs, toleranceUs, &frame);
    return timeOfPicture(*this, result, frame, ptsUs, found);
}

namespace {

// Keeps no decoder state of its own; each call acts on the handle it is given, so one instance
// serves many decoders. It also overrides the members that have a default in the base class. A new
// member with a default must be forwarded here as well, or the real layer would silently use the
// fallback.
class RealNativeCore final : public NativeCoreApi {
public:
    void init() override { qvr_init(); }
    const char* ffmpegVersion() override { return qvr_get_ffmpeg_version(); }
    const char* lastError() override { return qvr_get_last_error(); }

    QvrDecoder* decoderCreate(const char* path, const QvrDecoderConfig* config) override
    {
        return qvr_decoder_create(path, config);
    }
    QvrDecoder* decoderCreateHeld(const char* path, int fd, const QvrDecoderConfig* config) override
    {
        // The descriptor is passed on here, whereas the base version ignores it and opens the
        // path.
        return qvr_decoder_create_held(path, fd, config);
    }
    void decoderDestroy(QvrDecoder* d) override { qvr_decoder_destroy(d); }
    QvrResult decoderPrepare(QvrDecoder* d) override { return qvr_decoder_prepare(d); }
    QvrResult decoderStart(QvrDecoder* d) override { return qvr_decoder_start(d); }
    QvrResult decoderStop(QvrDecoder* d) override { return qvr_decoder_stop(d); }
    void decoderInterrupt(QvrDecoder* d) override { qvr_decoder_interrupt(d); }
    // The C function takes the switch as a number, so the bool is spelled out as 1 or 0.
    void decoderCutLongReads(QvrDecoder* d, bool on) override { qvr_decoder_cut_long_reads(d, on ? 1 : 0); }

    QvrResult decoderGetMediaInfo(QvrDecoder* d, QvrMediaInfo** out) override
    {
        // A record obtained here is the handle for the detail and track calls below, and it must
        // go back through mediaInfoRelease when they are done.
        return qvr_decoder_get_media_info(d, out);
    }
    void mediaInfoGetDetails(QvrMediaInfo* i, QvrMediaInfoDetails* out) override
    {
        qvr_media_info_get_details(i, out);
    }
    QvrResult mediaInfoGetVideoTrack(QvrMediaInfo* i, std::int32_t index, QvrVideoTrack* out) override
    {
        return qvr_media_info_get_video_track(i, index, out);
    }
    QvrResult mediaInfoGetAudioTrack(QvrMediaInfo* i, std::int32_t index, QvrAudioTrack* out) override
    {
        return qvr_media_info_get_audio_track(i, index, out);
    }
    void mediaInfoRelease(QvrMediaInfo* i) override { qvr_media_info_release(i); }

    QvrResult decoderGetFrameAt(QvrDecoder* d, std::int64_t t, std::int64_t tol, QvrFrame** out) override
    {
        return qvr_decoder_get_frame_at(d, t, tol, out);
    }
    QvrResult decoderSetPlaybackSize(QvrDecoder* d, std::uint32_t width, std::uint32_t height) override
    {
        return qvr_decoder_set_playback_size(d, width, height);
    }
    QvrResult decoderSkipNextFrame(QvrDecoder* d, std::int64_t* ptsUs, bool* found) override
    {
        // Replaces the base fallback, so no QvrFrame reaches this side and there is nothing to
        // release.
        return qvr_decoder_skip_next_frame(d, ptsUs, found);
    }
    QvrResult decoderSetSkipNonReference(QvrDecoder* d, bool skip) override
    {
        return qvr_decoder_set_skip_non_reference(d, skip);
    }
    QvrResult decoderSkipToKeyframe(QvrDecoder* d, std::int64_t timeUs, std::int64_t* keyUs, bool* found) override
    {
        return qvr_decoder_skip_to_keyframe(d, timeUs, keyUs, found);
    }
    QvrResult decoderKeyframeFrom(QvrDecoder* d, std::int64_t timeUs, std::int64_t* keyUs, bool* found) override
    {
        return qvr_decoder_keyframe_from(d, timeUs, keyUs, found);
    }
    QvrResult decoderPictureTimeAt(QvrDecoder* d, std::int64_t timeUs, std::int64_t toleranceUs, std::int64_t* ptsUs,
                                   bool* found) override
    {
        return qvr_decoder_picture_time_at(d, timeUs, toleranceUs, ptsUs, found);
    }
    QvrResult decoderPrefetchBehind(QvrDecoder* d, bool* more) override
    {
        return qvr_decoder_prefetch_behind(d, more);
    }
    QvrResult decoderGetNextFrame(QvrDecoder* d, QvrFrame** out) override
    {
        // A frame handed out through out belongs to the caller until frameRelease, as
        // timeOfPicture shows: check the result and the pointer, read the data, then release.
        return qvr_decoder_get_next_frame(d, out);
    }
    QvrResult decoderSeekPrecise(QvrDecoder* d, std::int64_t t, QvrFrame** out) override
    {
        return qvr_decoder_seek_precise(d, t, out);
    }
    void frameGetData(QvrFrame* f, QvrFrameData* out) override { qvr_frame_get_data(f, out); }
    void frameRelease(QvrFrame* f) override { qvr_frame_release(f); }

    QvrResult decoderGetNextAudioFrame(QvrDecoder* d, QvrAudioFrame** out) override
    {
        // Audio frames have their own type and their own release call; they do not go through
        // frameRelease.
        return qvr_decoder_get_next_audio_frame(d, out);
    }
    void audioFrameGetData(QvrAudioFrame* f, QvrAudioFrameData* out) override { qvr_audio_frame_get_data(f, out); }
    void audioFrameRelease(QvrAudioFrame* f) override { qvr_audio_frame_release(f); }

    std::int64_t decoderGetCurrentTime(QvrDecoder* d) override { return qvr_decoder_get_current_time(d); }
    bool decoderHasAudio(QvrDecoder* d) override { return qvr_decoder_has_audio(d); }
    std::uint32_t decoderGetAudioSampleRate(QvrDecoder* d) override { return qvr_decoder_get_audio_sample_rate(d); }
    std::uint32_t decoderGetAudioChannels(QvrDecoder* d) override { return qvr_decoder_get_audio_channels(d); }
    std::uint32_t decoderPrimeAudioAfterSeek(QvrDecoder* d) override
    {
        return qvr_decoder_prime_audio_after_seek(d);
    }

    QvrResult decoderStartPrefetch(QvrDecoder* d, std::int32_t direction, double velocity) override
    {
        return qvr_decoder_start_prefetch(d, direction, velocity);
    }
    QvrResult decoderStopPrefetch(QvrDecoder* d) override { return qvr_decoder_stop_prefetch(d); }
    void decoderGetCacheStats(QvrDecoder* d, QvrCacheStats* out) override { qvr_decoder_get_cache_stats(d, out); }
    QvrResult decoderClearCache(QvrDecoder* d) override { return qvr_decoder_clear_cache(d); }
};

} // namespace

std::shared_ptr<NativeCoreApi> realNativeCore()
{
    // A local static is initialised once even when threads race to it. Sharing one object also
    // means sharing one once-flag, which is what limits init to a single run per process.
    static const std::shared_ptr<NativeCoreApi> instance = std::make_shared<RealNativeCore>();
    return instance;
}

} // namespace ZOZEZizaz
