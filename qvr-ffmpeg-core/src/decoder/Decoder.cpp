/*
 * Opens one media file, gathers its track facts once, then serves pictures, sound and seeks from a
 * single FFmpegContext. The calls run in order: create checks the path, prepare opens the file and
 * publishes the context and the media facts, and start lets the sequential reads through. Decoding
 * goes through contextLock_, while get_frame_at and get_picture_time_at ask the shared cache
 * before they take it. currentTimeUs_ holds the time of the last picture decoded or skipped here,
 * and prefetching starts from it.
 */
#include "qvr-ffmpeg-core/src/decoder/Decoder.h"
#include "qvr-ffmpeg-core/src/decoder/ColorFields.h"

#include "qvr-ffmpeg-core/src/Logger.h"
#include "qvr-ffmpeg-core/src/SaturatingMath.h"
#include "qvr-ffmpeg-core/src/error/Error.h"

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace qvr_ffmpeg_core::decoder {

using error::Error;

namespace {

// A fixed label for each codec, not the tag stored in the file: any ProRes flavour reads "apch",
// and HEVC reads "hvc1" even where the file says "hev1".
std::optional<std::string> fourccFor(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MPEG2VIDEO: return "m2v1";
    case AV_CODEC_ID_MPEG4: return "mp4v";
    case AV_CODEC_ID_H264: return "avc1";
    case AV_CODEC_ID_DNXHD: return "AVdn";
    case AV_CODEC_ID_PRORES: return "apch";
    case AV_CODEC_ID_VP9: return "vp09";
    case AV_CODEC_ID_HEVC: return "hvc1";
    case AV_CODEC_ID_AV1: return "av01";
    default: return std::nullopt;
    }
}

// Formats outside the list keep their number, so -1 (no format) becomes "pix_fmt_-1". prepare
// stores FFmpeg's own name beside this one.
std::string pixelFormatName(int fmt)
{
    switch (fmt) {
    case AV_PIX_FMT_YUV420P: return "yuv420p";
    case AV_PIX_FMT_RGB24: return "rgb24";
    case AV_PIX_FMT_YUV422P: return "yuv422p";
    case AV_PIX_FMT_YUV444P: return "yuv444p";
    case AV_PIX_FMT_NV12: return "nv12";
    case AV_PIX_FMT_BGRA: return "bgra";
    default: return "pix_fmt_" + std::to_string(fmt);
    }
}

// A name FFmpeg gives for a value, empty for none (a reserved value).
std::string knownName(const char* name)
{
    // Building a std::string from a null pointer is undefined, hence the test.
    return name ? std::string(name) : std::string();
}

// Bits per component of a pixel format; 0 for none or an unknown format.
int32_t pixelBitDepth(int format)
{
    // The first component stands for the whole format: 10 for yuv420p10, 5 for rgb565 although its
    // green has 6. The descriptor is null for a number FFmpeg does not know.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return d && d->nb_components > 0 ? d->comp[0].depth : 0;
}

// Groups the orders by the field shown first, not the one coded first: BT is coded bottom first
// but shown top first, so it gives 2. Unknown orders give 0.
int32_t fieldOrderCode(AVFieldOrder order)
{
    switch (order) {
    case AV_FIELD_PROGRESSIVE: return 1;
    case AV_FIELD_TT: // the second letter names the field shown first
    case AV_FIELD_BT: return 2;
    case AV_FIELD_BB:
    case AV_FIELD_TB: return 3;
    default: return 0;
    }
}

// Bits per stored sample: exact for PCM, the decoder's raw sample size for
// lossless codecs that report one, 0 for the rest.
int32_t audioBitDepth(const AVCodecParameters* par)
{
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    // FFmpeg numbers the PCM codecs in one run from the first audio id up to the first ADPCM id,
    // so a range test finds them.
    const bool pcm = par->codec_id >= AV_CODEC_ID_FIRST_AUDIO && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (pcm && d) {
        // The raw size goes first because it can be smaller than the container's sample: 20-bit
        // sound stored in 24-bit PCM reports 20.
        if (par->bits_per_raw_sample > 0)
            return par->bits_per_raw_sample;
        if (const int bits = av_get_exact_bits_per_sample(par->codec_id); bits > 0)
            return bits;
    }
    // The lossless flag is required because a bit depth says nothing about a purely lossy codec:
    // AAC gives 0 whatever its parameters hold.
    if (d && (d->props & AV_CODEC_PROP_LOSSLESS) && par->bits_per_raw_sample > 0)
        return par->bits_per_raw_sample;
    return 0;
}

// A missing tag gives an empty string, which prepare reads as "no timecode here".
std::string tagValue(const AVDictionary* tags, const char* key)
{
    const AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0); // any case: Matroska writes "TIMECODE"
    return e && e->value ? std::string(e->value) : std::string();
}

// Both tests must hold: a sound or video stream carrying one of these tags is not taken for a
// timecode track.
bool isTimecodeTrack(const AVStream* st)
{
    const uint32_t tag = st->codecpar->codec_tag;
    return st->codecpar->codec_type == AVMEDIA_TYPE_DATA
        && (tag == MKTAG('t', 'm', 'c', 'd') || tag == MKTAG('t', 'c', '6', '4') || tag == MKTAG('c', 'n', '3', '2')
            || tag == MKTAG('c', 'n', '6', '4'));
}

// |a - b| without overflow.
uint64_t distance(int64_t a, int64_t b)
{
    // Subtracting as unsigned keeps the extremes exact: INT64_MAX and INT64_MIN are 2^64 - 1
    // apart, which no int64_t can hold.
    return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                 : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

} // namespace

// Touches no file. The cache is built from the parameter, not from config_: members are
// initialised in the order the class declares them, and config_ comes after cache_.
Decoder::Decoder(std::string path, DecoderConfig config)
    : path_(std::move(path)),
      cache_(std::make_shared<cache::Cache>(config.l1Capacity, config.l2Capacity, config.l3Capacity,
                                            config.enablePrefetch)),
      currentTimeUs_(std::make_shared<std::atomic<int64_t>>(0)),
      config_(config)
{
}

// Only the existence of the file is checked here. A directory passes and is refused later, when
// prepare opens the context.
std::unique_ptr<Decoder> Decoder::create(const std::string& path, const DecoderConfig& config)
{
    struct stat st {};
    // A held file is asked through its descriptor, so it is still found after its path was renamed
    // or deleted.
    if ((config.heldFile ? ::fstat(config.heldFile->descriptor(), &st) : ::stat(path.c_str(), &st)) != 0)
        throw Error::fileNotFound(path);
    DecoderConfig c = config;
    // Codes past the known ones fall back to YUV420P: 7 becomes 2, while 0 and 1 stay.
    // FFmpegContext::open maps them the same way.
    if (c.outputPixelFormat > 1)
        c.outputPixelFormat = kPixelYUV420P;
    return std::make_unique<Decoder>(path, c);
}

// Stops the work first, then frees what it used: the running flag, the prefetching, the media
// facts, the context and last the manager, each under its own lock.
Decoder::~Decoder()
{
    running_.store(false, std::memory_order_release);
    // A destructor is noexcept by default, so an exception leaving it would end the program.
    try {
        stop_prefetch();
    } catch (...) {
    }
    QVR_LOG(Decoder, debug, "Decoder dropped for: {}", path_);
    {
        std::unique_lock lock(mediaInfoLock_);
        mediaInfo_.reset();
    }
    {
        std::lock_guard lock(contextLock_);
        context_.reset();
    }
    // The pointer is moved out under the lock and released after it, so managerLock_ is not held
    // while the manager ends. A caller still holding the pointer from prefetch_manager keeps the
    // manager alive beyond this.
    std::shared_ptr<threading::PrefetchManager> manager;
    {
        std::lock_guard lock(managerLock_);
        manager = std::move(manager_);
    }
    manager.reset(); // the last reference ends the workers
}

// Builds everything in local variables and publishes it at the end, so a failure on the way leaves
// the decoder unprepared with its members untouched. A call after a success returns at once.
void Decoder::prepare()
{
    if (is_prepared())
        return;
    QVR_LOG(Decoder, info, "Preparing decoder for: {}", path_);
    // The flag goes into the opening too, so that interrupt can end it while FFmpeg still reads
    // the headers and stream information.
    std::unique_ptr<FFmpegContext> ctx = FFmpegContext::open(path_, config_, &interrupted_);
    // The opening lets go of the flag once it has read the stream information, so it is handed
    // over again for later reads. The context keeps pointers to members of this object and must
    // not outlive it.
    ctx->set_interrupt(&interrupted_, true);
    ctx->set_long_read_cut(&cuttingLongReads_);
    AVFormatContext* ic = ctx->input();

    info::MediaInfo mi;
    const AVDictionaryEntry* tag = nullptr;
    // Passing the previous entry back in moves on to the next one. Where a key occurs twice, the
    // later value replaces the earlier.
    while ((tag = av_dict_get(ic->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        mi.metadata[tag->key] = tag->value;

    mi.timecodes.container = tagValue(ic->metadata, "timecode");
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* st = ic->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // A timecode track without a timecode leaves the string empty, so a later track can still
        // take its place. The first one that has a value ends the search.
        if (isTimecodeTrack(st) && mi.timecodes.timecodeTrack.empty()) {
            mi.timecodes.timecodeTrack = tagValue(st->metadata, "timecode");
            mi.timecodes.timecodeTrackID = st->id;
            if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
                mi.timecodes.timecodeTrackRate = av_q2d(st->avg_frame_rate);
        }
        // videoTracks is filled further down in this same loop, so it is still empty only up to
        // and including the first video stream.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && mi.videoTracks.empty())
            mi.timecodes.videoStream = tagValue(st->metadata, "timecode");
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        std::string name, longName;
        // A stream without a decoder is still listed, with empty names.
        if (const AVCodec* codec = avcodec_find_decoder(par->codec_id)) {
            name = codec->name ? codec->name : "";
            longName = codec->long_name ? codec->long_name : "";
        }
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            info::VideoTrackInfo v;
            v.index = st->index;
            v.codecName = name;
            v.codecLongName = longName;
            v.fourcc = fourccFor(par->codec_id);
            // Every stream is decoded by libavcodec on the CPU: no hardware
            // decoder is ever attached, whatever the codec.
            v.isHardwareDecodable = false;
            v.width = par->width;
            v.height = par->height;
            // A zero denominator means the rate is unknown and gives 0.0; 30000/1001 gives about
            // 29.97.
            v.frameRate = st->avg_frame_rate.den >= 1
                ? static_cast<double>(st->avg_frame_rate.num) / st->avg_frame_rate.den : 0.0;
            if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
                v.realFrameRate = av_q2d(st->r_frame_rate);
            v.timeBaseNum = st->time_base.num;
            v.timeBaseDen = st->time_base.den;
            v.bitRate = par->bit_rate;
            v.pixelFormat = pixelFormatName(par->format);
            v.pixelFormatName = knownName(av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format)));
            // Unspecified colour values are passed over, as FFmpeg would otherwise name them
            // "unknown".
            if (const auto space = color::matrix(par->color_space); space != AVCOL_SPC_UNSPECIFIED)
                v.colorSpace = knownName(av_color_space_name(space));
            if (const auto primaries = color::primaries(par->color_primaries); primaries != AVCOL_PRI_UNSPECIFIED)
                v.colorPrimaries = knownName(av_color_primaries_name(primaries));
            if (const auto transfer = color::transfer(par->color_trc); transfer != AVCOL_TRC_UNSPECIFIED)
                v.colorTransfer = knownName(av_color_transfer_name(transfer));
            const auto range = color::range(par->color_range);
            // 1 is limited range, 2 is full range and 0 stands for anything else.
            v.colorRange = range == AVCOL_RANGE_MPEG ? 1 : range == AVCOL_RANGE_JPEG ? 2 : 0;
            v.bitDepth = pixelBitDepth(par->format);
            v.fieldOrder = fieldOrderCode(par->field_order);
            // FFmpeg weighs the container's pixel shape against the codec's. It answers 0/1 when
            // neither is known, and then the track keeps its default.
            const AVRational sar = av_guess_sample_aspect_ratio(ic, const_cast<AVStream*>(st), nullptr);
            if (sar.num > 0 && sar.den > 0) {
                v.sampleAspectNum = sar.num;
                v.sampleAspectDen = sar.den;
            }
            mi.videoTracks.push_back(std::move(v));
        } else {
            info::AudioTrackInfo a;
            a.index = st->index;
            a.codecName = name;
            a.codecLongName = longName;
            if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
                a.language = lang->value;
            a.bitRate = par->bit_rate;
            a.sampleRate = par->sample_rate;
            a.channels = par->ch_layout.nb_channels;
            a.bitDepth = audioBitDepth(par);
            if (const char* fmt = av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format)))
                a.sampleFormat = fmt;
            mi.audioTracks.push_back(std::move(a));
        }
    }
    std::string fmt = ic->iformat && ic->iformat->name ? ic->iformat->name : "";
    // A demuxer may list several names: "mov,mp4,m4a,3gp,3g2,mj2" is cut to "mov". Without a
    // comma, find gives npos and the whole name stays.
    mi.containerFormat = fmt.substr(0, fmt.find(','));

    // A file whose index fails can still be played, so the error is only logged. keyframe_from,
    // for one, then falls back on the demuxer's own index.
    try {
        const size_t count = ctx->build_keyframe_index();
        if (count > 0)
            QVR_LOG(Decoder, info, "Built keyframe index with {} entries", count);
    } catch (const Error& e) {
        QVR_LOG(Decoder, warn, "Failed to build keyframe index: {}", e.debug());
    }
    if (const auto stream = ctx->video_stream_index())
        for (auto& v : mi.videoTracks)
            if (v.index == *stream)
                v.smallestPictureStep = ctx->smallest_picture_step();
    // Given up while indexing: the preparation fails rather than hand out a
    // decoder nobody wants, whose reads all end at once.
    if (is_interrupted())
        throw Error::invalidFormat(error::ffmpegErrorText(AVERROR_EXIT));

    // An unknown container duration (AV_NOPTS_VALUE) stays 0.
    const int64_t containerUs = (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) ? ic->duration : 0;
    // The context's figure goes before the container's. It is in microseconds and stored as
    // seconds: 12,500,000 becomes 12.5.
    const int64_t us = ctx->duration_us() > 0 ? ctx->duration_us() : containerUs;
    mi.duration = static_cast<double>(us) / 1000000.0;

    {
        std::lock_guard lock(contextLock_);
        context_ = std::move(ctx);
    }
    {
        std::unique_lock lock(mediaInfoLock_);
        mediaInfo_ = std::move(mi);
    }
    // Set last, with release order: a thread that sees is_prepared() true also sees the context
    // and media facts stored above.
    prepared_.store(true, std::memory_order_release);
    QVR_LOG(Decoder, info, "Decoder prepared successfully");
}

// Opens the gate that whileRunning checks. After stop it can be called again without another
// prepare.
void Decoder::start()
{
    if (!is_prepared())
        throw Error::notPrepared();
    running_.store(true, std::memory_order_release);
}

// Hands out a copy made under the shared lock, empty until prepare has succeeded.
std::optional<info::MediaInfo> Decoder::media_info() const
{
    std::shared_lock lock(mediaInfoLock_);
    return mediaInfo_;
}

bool Decoder::has_audio() const
{
    std::shared_lock lock(mediaInfoLock_);
    return mediaInfo_ && !mediaInfo_->audioTracks.empty();
}

// Before prepare this answers 0 rather than throwing, as audio_channels does.
uint32_t Decoder::audio_sample_rate()
{
    std::lock_guard lock(contextLock_);
    return context_ ? context_->reported_sample_rate() : 0;
}

uint32_t Decoder::audio_channels()
{
    std::lock_guard lock(contextLock_);
    return context_ ? context_->reported_channels() : 0;
}

// An unprepared decoder is an error, a stopped one an empty result, which callers cannot tell from
// the end of the stream. The running flag is read before the lock, so a stop during the wait does
// not cancel the call.
template <class Result, class F>
std::optional<Result> Decoder::whileRunning(F&& f)
{
    if (!is_prepared())
        throw Error::notPrepared();
    if (!is_running())
        return std::nullopt;
    std::lock_guard lock(contextLock_);
    if (!context_)
        return std::nullopt;
    return f(*context_);
}

// Only key pictures go into the cache here, and only at full size: with a 960x540 limit, a
// 1920x1080 file played this way adds none.
std::optional<DecodedFrame> Decoder::next_frame()
{
    return whileRunning<DecodedFrame>([this](FFmpegContext& context) {
        auto frame = context.decode_next_frame();
        if (frame) {
            currentTimeUs_->store(frame->ptsUs, std::memory_order_release);
            // A picture made smaller for playback is no answer to a frame request.
            if (frame->isKeyframe && frame->width == context.width() && frame->height == context.height())
                cache_->insert_l2(frame->ptsUs, *frame);
        }
        return frame;
    });
}

// Moves the position as next_frame does but has no converted picture to cache.
std::optional<int64_t> Decoder::skip_next_frame()
{
    return whileRunning<int64_t>([this](FFmpegContext& context) {
        auto at = context.skip_next_frame();
        if (at)
            currentTimeUs_->store(*at, std::memory_order_release);
        return at;
    });
}

// Without a context this does nothing, so a setting made before prepare is not remembered.
void Decoder::set_skip_non_reference(bool skip)
{
    std::lock_guard lock(contextLock_);
    if (context_)
        context_->set_skip_non_reference(skip);
}

// Works on a stopped decoder too. currentTimeUs_ stays as it was until a picture is decoded from
// the new place.
std::optional<int64_t> Decoder::skip_to_keyframe(int64_t timeUs)
{
    if (!is_prepared())
        throw Error::notPrepared();
    std::lock_guard lock(contextLock_);
    if (!context_)
        return std::nullopt;
    return context_->skip_to_keyframe(timeUs);
}

std::optional<int64_t> Decoder::keyframe_from(int64_t timeUs)
{
    if (!is_prepared())
        throw Error::notPrepared();
    std::lock_guard lock(contextLock_);
    if (!context_)
        return std::nullopt;
    return context_->keyframe_from(timeUs);
}

void Decoder::set_playback_size_limit(uint32_t width, uint32_t height)
{
    std::lock_guard lock(contextLock_);
    if (context_)
        context_->set_playback_size_limit(width, height);
}

// currentTimeUs_ follows pictures only, so reading sound leaves it alone.
std::optional<DecodedAudioFrame> Decoder::next_audio_frame()
{
    return whileRunning<DecodedAudioFrame>(
        [](FFmpegContext& context) { return context.decode_next_audio_frame(); });
}

// Answers from the cache if it can, without waiting for contextLock_. A hit moves neither the
// context nor currentTimeUs_; a miss moves both to the picture found.
std::optional<DecodedFrame> Decoder::get_frame_at(int64_t timeUs, int64_t toleranceUs)
{
    if (!is_prepared()) {
        QVR_LOG(Decoder, warn, "Decoder::get_frame_at - not prepared");
        throw Error::notPrepared();
    }
    QVR_LOG(Decoder, info, "Decoder::get_frame_at - time={} us, tolerance={} us", timeUs, toleranceUs);
    if (auto hit = cache_->get(timeUs, toleranceUs)) {
        QVR_LOG(Decoder, info, "Decoder::get_frame_at - cache hit for frame at {} us", timeUs);
        return hit;
    }
    QVR_LOG(Decoder, info, "Decoder::get_frame_at - cache miss, decoding from FFmpeg");
    std::lock_guard lock(contextLock_);
    QVR_LOG(Decoder, info, "Decoder::get_frame_at - lock acquired");
    if (!context_) {
        QVR_LOG(Decoder, warn, "Decoder::get_frame_at - no FFmpeg context");
        cache_->count_miss();
        return std::nullopt;
    }
    const int64_t current = currentTimeUs_->load(std::memory_order_acquire);
    QVR_LOG(Decoder, info, "Decoder::get_frame_at - current={} us, distance={} us", current, distance(timeUs, current));
    // The pictures decoded on the way stay in the context in the decoder's
    // own format; only the answer is converted and cached.
    auto frame = context_->frame_at(timeUs, toleranceUs);
    if (!frame) {
        cache_->count_miss();
        return std::nullopt;
    }
    QVR_LOG(Decoder, info, "Decoder::get_frame_at - got frame at {} us (target: {} us)", frame->ptsUs, timeUs);
    currentTimeUs_->store(frame->ptsUs, std::memory_order_release);
    // A key picture goes into both levels, any other into the first only.
    if (frame->isKeyframe)
        cache_->insert_l2(frame->ptsUs, *frame);
    cache_->insert_l1(frame->ptsUs, *frame);
    // The test only picks the log line; the picture is returned either way. A negative tolerance
    // is ruled out first, as the cast would make it huge. For a target of 1,000,000 and a
    // tolerance of 20,000, a picture at 1,016,000 is within.
    if (toleranceUs >= 0 && distance(frame->ptsUs, timeUs) <= static_cast<uint64_t>(toleranceUs))
        QVR_LOG(Decoder, info, "Decoder::get_frame_at - frame within tolerance, returning");
    else
        QVR_LOG(Decoder, info, "Decoder::get_frame_at - frame past target, returning");
    return frame;
}

// A cached picture lends its time without moving the decoder. After a miss nothing is inserted,
// since no converted picture exists.
std::optional<int64_t> Decoder::get_picture_time_at(int64_t timeUs, int64_t toleranceUs)
{
    if (!is_prepared())
        throw Error::notPrepared();
    if (auto hit = cache_->get(timeUs, toleranceUs))
        return hit->ptsUs;
    std::lock_guard lock(contextLock_);
    if (!context_)
        return std::nullopt;
    const auto pts = context_->picture_time_at(timeUs, toleranceUs);
    if (pts)
        currentTimeUs_->store(*pts, std::memory_order_release);
    return pts;
}

// Does not ask the cache, unlike get_frame_at: a hit would leave the context where it was, and
// playback would go on from the old place.
std::optional<DecodedFrame> Decoder::seek_precise(int64_t timeUs)
{
    if (!is_prepared()) {
        QVR_LOG(Decoder, warn, "Decoder::seek_precise - not prepared");
        throw Error::notPrepared();
    }
    QVR_LOG(Decoder, info, "Decoder::seek_precise - acquiring lock for {} us", timeUs);
    std::lock_guard lock(contextLock_);
    QVR_LOG(Decoder, info, "Decoder::seek_precise - lock acquired");
    if (!context_) {
        QVR_LOG(Decoder, warn, "Decoder::seek_precise - no FFmpeg context");
        return std::nullopt;
    }
    QVR_LOG(Decoder, info, "Decoder::seek_precise - calling FFmpegContext::seek_precise");
    auto frame = context_->seek_precise(timeUs);
    // Without a picture, currentTimeUs_ and the cache stay as they were.
    if (frame) {
        QVR_LOG(Decoder, info, "Decoder::seek_precise - got frame at {} us, updating current_time_us", frame->ptsUs);
        currentTimeUs_->store(frame->ptsUs, std::memory_order_release);
        if (frame->isKeyframe)
            cache_->insert_l2(frame->ptsUs, *frame);
        cache_->insert_l1(frame->ptsUs, *frame);
    } else {
        QVR_LOG(Decoder, warn, "Decoder::seek_precise - no frame returned");
    }
    QVR_LOG(Decoder, info, "Decoder::seek_precise - done");
    return frame;
}

// False when the context has nothing more to do or there is none. currentTimeUs_ does not change,
// as the position shown stays the same.
bool Decoder::prefetch_behind()
{
    if (!is_prepared())
        throw Error::notPrepared();
    std::lock_guard lock(contextLock_);
    return context_ && context_->prefetch_behind();
}

// Gives the number of sound packets queued, 0 also when there is no context. The decoder need not
// be running.
uint32_t Decoder::prime_audio_after_seek()
{
    if (!is_prepared()) {
        QVR_LOG(Decoder, warn, "Decoder::prime_audio_after_seek - not prepared");
        throw Error::notPrepared();
    }
    QVR_LOG(Decoder, info, "Decoder::prime_audio_after_seek - acquiring lock");
    std::lock_guard lock(contextLock_);
    if (!context_) {
        QVR_LOG(Decoder, warn, "Decoder::prime_audio_after_seek - no FFmpeg context");
        return 0;
    }
    QVR_LOG(Decoder, info, "Decoder::prime_audio_after_seek - calling FFmpegContext::prime_audio_after_seek");
    const uint32_t n = context_->prime_audio_after_seek();
    QVR_LOG(Decoder, info, "Decoder::prime_audio_after_seek - done, queued {} audio packets", n);
    return n;
}

} // namespace qvr_ffmpeg_core::decoder
