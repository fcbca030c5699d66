#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "qvr_ffmpeg_core.h"

namespace ZOZEZizaz {

// The native core's C functions that the wrapper calls, behind one seam: the
// real layer forwards each to its qvr_* function; tests put a fake in its
// place to drive every result code and record without decoding a file.
class NativeCoreApi {
public:
    virtual ~NativeCoreApi() = default;

    // Calls init() the first time it is asked, once per layer (once per
    // process for the real one), so logging is set up before the first
    // decoder is created.
    void ensureInitialized();

    virtual void init() = 0;
    virtual const char* ffmpegVersion() = 0;
    virtual const char* lastError() = 0;

    virtual QvrDecoder* decoderCreate(const char* path, const QvrDecoderConfig* config) = 0;
    // A decoder of the file held open on `fd`, named `path`
    // (qvr_decoder_create_held). A layer without it opens the path.
    virtual QvrDecoder* decoderCreateHeld(const char* path, int, const QvrDecoderConfig* config)
    {
        return decoderCreate(path, config);
    }
    virtual void decoderDestroy(QvrDecoder* decoder) = 0;
    virtual QvrResult decoderPrepare(QvrDecoder* decoder) = 0;
    virtual QvrResult decoderStart(QvrDecoder* decoder) = 0;
    virtual QvrResult decoderStop(QvrDecoder* decoder) = 0;
    // Gives the decoder up for good while another thread may be inside a
    // call on it (qvr_decoder_interrupt). A layer without it lets the call
    // under way run to its end.
    virtual void decoderInterrupt(QvrDecoder*) {}
    // While on, a read that runs long without a packet ends as at the end
    // of the file (qvr_decoder_cut_long_reads); no lock. A layer without it
    // lets such a read run to the decoder's own bound.
    virtual void decoderCutLongReads(QvrDecoder*, bool) {}

    virtual QvrResult decoderGetMediaInfo(QvrDecoder* decoder, QvrMediaInfo** out) = 0;
    virtual void mediaInfoGetDetails(QvrMediaInfo* info, QvrMediaInfoDetails* out) = 0;
    virtual QvrResult mediaInfoGetVideoTrack(QvrMediaInfo* info, std::int32_t index, QvrVideoTrack* out) = 0;
    virtual QvrResult mediaInfoGetAudioTrack(QvrMediaInfo* info, std::int32_t index, QvrAudioTrack* out) = 0;
    virtual void mediaInfoRelease(QvrMediaInfo* info) = 0;

    virtual QvrResult decoderGetFrameAt(QvrDecoder* decoder, std::int64_t timeUs, std::int64_t toleranceUs,
                                        QvrFrame** out) = 0;
    virtual QvrResult decoderGetNextFrame(QvrDecoder* decoder, QvrFrame** out) = 0;
    virtual QvrResult decoderSeekPrecise(QvrDecoder* decoder, std::int64_t timeUs, QvrFrame** out) = 0;
    virtual void frameGetData(QvrFrame* frame, QvrFrameData* out) = 0;
    // The time of the picture decoderGetFrameAt would give, without making
    // it. A layer without it makes the picture and tells its time.
    virtual QvrResult decoderPictureTimeAt(QvrDecoder* decoder, std::int64_t timeUs, std::int64_t toleranceUs,
                                           std::int64_t* ptsUs, bool* found);

    // Playback's picture size and catching up. A layer without them plays
    // every picture at full size: the next picture is read (and dropped) in
    // place of a skip, and there is no jump to a key frame (none is known).
    virtual QvrResult decoderSetPlaybackSize(QvrDecoder*, std::uint32_t, std::uint32_t) { return QvrResult::Success; }
    virtual QvrResult decoderSkipNextFrame(QvrDecoder* decoder, std::int64_t* ptsUs, bool* found);
    virtual QvrResult decoderSetSkipNonReference(QvrDecoder*, bool) { return QvrResult::Success; }
    virtual QvrResult decoderSkipToKeyframe(QvrDecoder*, std::int64_t, std::int64_t*, bool* found)
    {
        *found = false;
        return QvrResult::Success;
    }
    virtual QvrResult decoderKeyframeFrom(QvrDecoder*, std::int64_t, std::int64_t*, bool* found)
    {
        *found = false;
        return QvrResult::Success;
    }
    // Between steps walking back: a slice of the pictures the walk needs
    // next. A layer without it decodes nothing ahead (*more false).
    virtual QvrResult decoderPrefetchBehind(QvrDecoder*, bool* more)
    {
        *more = false;
        return QvrResult::Success;
    }
    virtual void frameRelease(QvrFrame* frame) = 0;

    virtual QvrResult decoderGetNextAudioFrame(QvrDecoder* decoder, QvrAudioFrame** out) = 0;
    virtual void audioFrameGetData(QvrAudioFrame* frame, QvrAudioFrameData* out) = 0;
    virtual void audioFrameRelease(QvrAudioFrame* frame) = 0;

    virtual std::int64_t decoderGetCurrentTime(QvrDecoder* decoder) = 0;
    virtual bool decoderHasAudio(QvrDecoder* decoder) = 0;
    virtual std::uint32_t decoderGetAudioSampleRate(QvrDecoder* decoder) = 0;
    virtual std::uint32_t decoderGetAudioChannels(QvrDecoder* decoder) = 0;
    virtual std::uint32_t decoderPrimeAudioAfterSeek(QvrDecoder* decoder) = 0;

    virtual QvrResult decoderStartPrefetch(QvrDecoder* decoder, std::int32_t direction, double velocity) = 0;
    virtual QvrResult decoderStopPrefetch(QvrDecoder* decoder) = 0;
    virtual void decoderGetCacheStats(QvrDecoder* decoder, QvrCacheStats* out) = 0;
    virtual QvrResult decoderClearCache(QvrDecoder* decoder) = 0;

private:
    std::once_flag initOnce_;
};

// The layer that calls the linked native core; one per process.
std::shared_ptr<NativeCoreApi> realNativeCore();

} // namespace ZOZEZizaz
