/*
 * Turns compressed video samples into pixel buffers through an FFmpeg decoder kept in a
 * per-session state. decode() copies a sample into the state's packet, with its times as ticks of
 * one time scale, sends it and converts the pictures the codec releases. Because the codec
 * reorders, pictures that are not to be handed out are recognised on their way out by presentation
 * time. finishDelayedFrames() drains the codec and then resets it, while flush() resets it and
 * takes nothing. Both leave the decoder ready for another run of samples.
 */
#include "Platform/Media/DecompressionSession.h"

#include <cstring>

#include "Platform/Media/FFmpegSupport.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ReaderSources.h"

namespace platform::media {

namespace detail {

// The packet and the frame are reused from call to call, so whoever fills one must unreference it
// before the next use. Being defined here, it keeps FFmpeg's types out of the header.
struct DecompressionState {
    CodecContextPtr decoder;
    PacketPtr packet;
    FramePtr frame;
    PictureConverter converter;
    std::int32_t timescale = 0;        // of the times handed to the decoder; set by the first sample
    std::set<std::int64_t> suppressed;  // presentation times whose pictures are not handed out
    std::uint64_t decoded = 0;          // pictures the codec made, handed out or not
    // Set once the end of the stream was sent to the codec; from then on FFmpeg takes no packet
    // until its buffers are flushed.
    bool draining = false;
};

} // namespace detail

using namespace detail;

namespace {

constexpr int maxSide = 16384;
// A sample the codec skips or fails on gives no picture, so its time is never taken out by
// receive(); this bound keeps the set from growing through a long run.
constexpr std::size_t maxSuppressed = 1024;

} // namespace

std::unique_ptr<DecompressionSession> DecompressionSession::make(const FormatDescription& description,
                                                                 Attributes attributes)
{
    if (!description.codecConfiguration)
        throw mediaError(mediaErrorDecoderNotFound, "The operation could not be completed",
                         "The format description has no decoder configuration.");
    const FourCharCode f = attributes.pixelFormat;
    if (attributes.threadCount < 0 || attributes.threadCount > 64)
        throw mediaError(mediaErrorOperationNotAllowed, "The operation could not be completed",
                         "Unsupported thread count.");
    // The two sides must be zero together or positive together: 0 × 0 keeps the picture's own
    // size, 1280 × 0 is refused.
    if ((f != kPixelFormatBGRA && f != kPixelFormat420v && f != kPixelFormatY420) || attributes.width < 0
        || attributes.height < 0 || attributes.width > maxSide || attributes.height > maxSide
        || (attributes.width == 0) != (attributes.height == 0))
        throw mediaError(mediaErrorOperationNotAllowed, "The operation could not be completed",
                         "Unsupported picture attributes.");
    std::unique_ptr<DecompressionSession> session(new DecompressionSession(description, attributes));
    auto& s = *session->state_;
    int code = 0;
    // The decoder's own time base does not matter: times are passed through.
    s.decoder = openDecoder(*description.codecConfiguration, av_make_q(1, 1000000), attributes.frameThreads, &code,
                            attributes.threadCount);
    if (!s.decoder)
        throw mediaError(mediaErrorDecoderNotFound, "The operation could not be completed",
                         "No decoder: " + errorText(code));
    // An audio configuration can open a decoder just as well, so the kind is tested on the opened
    // context.
    if (s.decoder->codec_type != AVMEDIA_TYPE_VIDEO)
        throw mediaError(mediaErrorOperationNotAllowed, "The operation could not be completed",
                         "Not a video format.");
    s.packet = makePacket();
    s.frame = makeFrame();
    return session;
}

// Answers from FFmpeg's codec descriptor without opening a decoder. An unknown codec or a missing
// configuration gives false, so such samples are taken to depend on each other.
bool DecompressionSession::samplesStandAlone(const FormatDescription& description)
{
    if (!description.codecConfiguration)
        return false;
    const AVCodecDescriptor* codec = avcodec_descriptor_get(static_cast<AVCodecID>(description.codecConfiguration->codecID));
    return codec != nullptr && (codec->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
}

DecompressionSession::DecompressionSession(FormatDescription description, Attributes attributes)
    : description_(std::move(description))
    , attributes_(attributes)
    , state_(std::make_unique<DecompressionState>())
{
}

DecompressionSession::~DecompressionSession() = default;

// The first test matters when neither side has a configuration: those would compare equal, yet
// nothing could decode them.
bool DecompressionSession::canAcceptFormatDescription(const FormatDescription& description) const
{
    return description.codecConfiguration && description.codecConfiguration == description_.codecConfiguration;
}

namespace {

// The time is tested again after conversion because rescaling can itself give a time that is not
// numeric. For example, 1/30 s in a time scale of 600 is 20 ticks.
std::optional<std::int64_t> ticks(const MediaTime& t, std::int32_t timescale)
{
    if (!t.isNumeric())
        return std::nullopt;
    const MediaTime c = t.convertScale(timescale);
    if (!c.isNumeric())
        return std::nullopt;
    return c.value;
}

// Receives every picture the decoder has ready.
int receive(DecompressionState& s, const DecompressionSession::Attributes& a, std::vector<DecompressionSession::Frame>& out)
{
    for (;;) {
        const int r = avcodec_receive_frame(s.decoder.get(), s.frame.get());
        // EAGAIN means the codec wants more input and EOF that it is drained; both end the loop as
        // success. Another error is returned, with the pictures already taken left in `out`.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return r;
        ++s.decoded;
        // The best effort time is FFmpeg's estimate from the presentation and decode times, so it
        // can exist where the packet had no presentation time.
        const std::int64_t pts = s.frame->best_effort_timestamp != AV_NOPTS_VALUE ? s.frame->best_effort_timestamp
                                                                                   : s.frame->pts;
        // One entry hides one picture: it is erased on the match, so a later picture with the same
        // time is handed out. A picture without a time matches no entry.
        auto hidden = pts != AV_NOPTS_VALUE ? s.suppressed.find(pts) : s.suppressed.end();
        if (hidden != s.suppressed.end()) {
            s.suppressed.erase(hidden);
            av_frame_unref(s.frame.get());
            continue;
        }
        DecompressionSession::Frame f;
        const int w = a.width > 0 ? a.width : s.frame->width;
        const int h = a.height > 0 ? a.height : s.frame->height;
        f.imageBuffer = s.converter.convert(s.frame.get(), a.pixelFormat, w, h);
#if LIBAVUTIL_VERSION_MAJOR >= 58
        const std::int64_t duration = s.frame->duration;
#else
        const std::int64_t duration = s.frame->pkt_duration;
#endif
        // The codec passes times through unchanged, so they are still in the ticks decode() wrote
        // into the packets.
        if (s.timescale > 0) {
            if (pts != AV_NOPTS_VALUE)
                f.presentationTimeStamp = MediaTime(pts, s.timescale);
            if (duration > 0)
                f.duration = MediaTime(duration, s.timescale);
        }
        av_frame_unref(s.frame.get());
        // A picture the converter gave no buffer for is left out, though it was counted above.
        if (f.imageBuffer)
            out.push_back(std::move(f));
    }
}

} // namespace

// Changes just the attributes, which receive() reads for each picture it converts; the codec is
// not touched. The accepted sizes are those of make().
void DecompressionSession::setOutputSize(int width, int height)
{
    if (width < 0 || height < 0 || width > maxSide || height > maxSide || (width == 0) != (height == 0))
        return;
    attributes_.width = width;
    attributes_.height = height;
}

DecompressionSession::DecodeResult DecompressionSession::decode(const SampleBuffer& sample, DecodeMode mode)
{
    DecodeResult result;
    auto& s = *state_;
    const auto& data = sample.dataBuffer();
    // Refused before any state changes, so the session can go on with the next sample. The upper
    // bound lets the length fit the packet's int size with room for FFmpeg's padding.
    if (!data || data->dataLength() == 0 || data->dataLength() > static_cast<std::size_t>(INT32_MAX) / 2) {
        result.status = AVERROR(EINVAL);
        return result;
    }
    if (s.draining) {
        avcodec_flush_buffers(s.decoder.get());
        s.draining = false;
    }
    // Fixed by the first sample and kept through flush(), since packet times, suppressed times and
    // the times handed out must share one unit. Later samples are converted to it.
    if (s.timescale == 0)
        s.timescale = sample.presentationTimeStamp().isNumeric() ? sample.presentationTimeStamp().timescale : 90000;
    AVPacket* p = s.packet.get();
    av_packet_unref(p);
    // Allocates a buffer of the packet's own with the padding decoders may read beyond the data;
    // the copy below frees the packet from the sample's lifetime.
    if (av_new_packet(p, static_cast<int>(data->dataLength())) < 0) {
        result.status = AVERROR(ENOMEM);
        return result;
    }
    std::memcpy(p->data, data->data(), data->dataLength());
    const auto pts = ticks(sample.presentationTimeStamp(), s.timescale);
    const auto dts = ticks(sample.decodeTimeStamp(), s.timescale);
    const auto duration = ticks(sample.duration(), s.timescale);
    // A missing time becomes FFmpeg's "no value" and a missing duration 0, which it reads as
    // unknown.
    p->pts = pts.value_or(AV_NOPTS_VALUE);
    p->dts = dts.value_or(AV_NOPTS_VALUE);
    p->duration = duration.value_or(0);
    if (sample.isSync())
        p->flags |= AV_PKT_FLAG_KEY;
    // Noted before the send, because the picture may already come out while the packet is being
    // sent.
    if ((mode == DecodeMode::withoutOutput || mode == DecodeMode::referenceOnly) && pts) {
        // The set is ordered, so the entry given up is the earliest presentation time, the one
        // least likely to be still awaited.
        if (s.suppressed.size() >= maxSuppressed)
            s.suppressed.erase(s.suppressed.begin());
        s.suppressed.insert(*pts);
    }
    // The setting belongs to the codec context, not to the packet, so it is made for this send and
    // put back to the default afterwards.
    s.decoder->skip_frame = mode == DecodeMode::discardIfNonReference || mode == DecodeMode::referenceOnly
        ? AVDISCARD_NONREF
        : AVDISCARD_DEFAULT;
    // A full decoder gets its pictures taken first.
    int r = sendPacket(s.decoder.get(), p, [&] {
        // A negative result ends the retries in sendPacket(), which returns it; pictures taken
        // here come before those received after the send.
        const int received = receive(s, attributes_, result.frames);
        if (received < 0)
            result.status = received;
        return received;
    });
    av_packet_unref(p);
    s.decoder->skip_frame = AVDISCARD_DEFAULT;
    if (r < 0)
        result.status = r;
    // Runs even when the send failed, so that pictures already finished are not held back. The
    // first error stays in the status.
    const int received = receive(s, attributes_, result.frames);
    if (received < 0 && result.status == 0)
        result.status = received;
    return result;
}

// A null packet is FFmpeg's end of stream: the codec then releases what it held for reordering,
// until EOF. An error on the way ends this with the pictures taken so far.
std::vector<DecompressionSession::Frame> DecompressionSession::finishDelayedFrames()
{
    std::vector<Frame> frames;
    auto& s = *state_;
    if (!s.draining) {
        avcodec_send_packet(s.decoder.get(), nullptr);
        s.draining = true;
    }
    receive(s, attributes_, frames);
    // Ready for a new run of samples.
    avcodec_flush_buffers(s.decoder.get());
    s.draining = false;
    // Times left over belong to samples that gave no picture; kept, they would hide pictures with
    // the same times in the next run.
    s.suppressed.clear();
    return frames;
}

// Counts over the whole life of the session: neither flush() nor finishDelayedFrames() resets it.
std::uint64_t DecompressionSession::picturesDecoded() const
{
    return state_->decoded;
}

void DecompressionSession::flush()
{
    auto& s = *state_;
    avcodec_flush_buffers(s.decoder.get());
    s.draining = false;
    s.suppressed.clear();
}

} // namespace platform::media
