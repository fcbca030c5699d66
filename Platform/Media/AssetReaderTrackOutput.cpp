/*
 * Hands out the samples of one track in one of three ways, chosen by the alternative that
 * settings_ holds: packets as stored, decoded pictures or PCM. open() and next() branch on the
 * same variant, so each mode uses its own part of the pipeline, and open() relies on what
 * isUsable() has checked. Each sample leaves as a SampleBuffer with its times, a format
 * description and its bytes or image. A null result from next() means the end, unless `error` is
 * set or the reader was cancelled.
 */
#include "Platform/Media/AssetReaderTrackOutput.h"

#include "Platform/Media/Asset.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ReaderSources.h"

namespace platform::media {

namespace detail {

// One object serves all three modes. `description` is used by each of them and lives between
// calls, so that consecutive samples can share it.
struct TrackOutputPipeline {
    // Passthrough
    PacketSource packets;
    // Its end is compared with packet timestamps as read, before zero() is subtracted from them.
    StreamRange range;
    PacketPtr packet;
    std::shared_ptr<const FormatDescription> description;
    // Pictures
    VideoFrameSource video;
    PictureConverter converter;
    FourCharCode pixelFormat = 0;
    // PCM
    AudioFrameSource audio;
    LinearPCMFormat pcm;
};

} // namespace detail

using namespace detail;

namespace {

AVSampleFormat sampleFormatFor(LinearPCMFormat::SampleType type, bool interleaved)
{
    if (type == LinearPCMFormat::SampleType::float32)
        return interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
    return interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
}

bool supportedPixelFormat(FourCharCode f)
{
    return f == kPixelFormatBGRA || f == kPixelFormat420v || f == kPixelFormatY420;
}

} // namespace

std::shared_ptr<AssetReaderTrackOutput> AssetReaderTrackOutput::make(std::shared_ptr<AssetTrack> track,
                                                                     OutputSettings settings)
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<AssetReaderTrackOutput>(new AssetReaderTrackOutput(std::move(track), std::move(settings)));
}

// The base is initialised first, so `track` can still be read there before it is moved into
// track_. A null track is accepted here with an unknown media type, and isUsable() then refuses
// it.
AssetReaderTrackOutput::AssetReaderTrackOutput(std::shared_ptr<AssetTrack> track, OutputSettings settings)
    : AssetReaderOutput(track ? track->mediaType() : MediaType::unknown)
    , track_(std::move(track))
    , settings_(std::move(settings))
{
}

// The pipeline type is complete only in this source, and unique_ptr needs that to delete it.
AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;

bool AssetReaderTrackOutput::isUsable() const
{
    if (!track_)
        return false;
    // Passthrough decodes nothing, so neither the media type nor a missing decoder matters.
    if (std::holds_alternative<std::monostate>(settings_))
        return true;
    if (const auto* v = std::get_if<VideoOutputSettings>(&settings_))
        return track_->mediaType() == MediaType::video && track_->isDecodable() && supportedPixelFormat(v->pixelFormat);
    if (const auto* a = std::get_if<AudioOutputSettings>(&settings_))
        return track_->mediaType() == MediaType::audio && track_->isDecodable() && a->sampleType().has_value();
    return false;
}

std::optional<PlatformError> AssetReaderTrackOutput::open(const std::shared_ptr<ReaderState>& state)
{
    auto p = std::make_unique<TrackOutputPipeline>();
    const std::string path = state->asset->path();
    const MediaTimeRange range = state->range();
    if (std::holds_alternative<std::monostate>(settings_)) {
        if (auto e = p->packets.open(path, track_->streamIndex(), &state->cancelled, demuxerFactsOf(*track_).get()))
            return e;
        // Converting the range takes the stream and its zero(), so the packet source has to be
        // open first. Without a start, reading begins where open() left it.
        p->range = streamRange(range, p->packets.stream(), p->packets.zero());
        if (p->range.start)
            if (auto e = p->packets.positionAtKeyFrameBefore(*p->range.start))
                return e;
        p->packet = makePacket();
        if (!track_->formatDescriptions().empty())
            p->description = track_->formatDescriptions()[0];
    } else if (const auto* v = std::get_if<VideoOutputSettings>(&settings_)) {
        if (auto e = p->video.open(path, *track_, range, &state->cancelled))
            return e;
        p->pixelFormat = v->pixelFormat;
    } else if (const auto* a = std::get_if<AudioOutputSettings>(&settings_)) {
        // Dereferenced without a test, because isUsable() accepts audio settings only when they
        // have a sample type.
        const auto type = *a->sampleType();
        AudioFrameSource::Target target;
        target.format = sampleFormatFor(type, !a->isNonInterleaved);
        if (auto e = p->audio.open(path, *track_, range, target, &state->cancelled))
            return e;
        // The target asks only for a sample format; the rate and channel count are read back from
        // the opened source, so the description matches what it delivers.
        p->pcm.sampleRate = p->audio.sampleRate();
        p->pcm.channelCount = static_cast<std::uint32_t>(p->audio.channelCount());
        p->pcm.sampleType = type;
        p->pcm.interleaved = !a->isNonInterleaved;
        p->description = linearPCMDescription(p->pcm);
    }
    pipeline_ = std::move(p);
    return std::nullopt;
}

std::shared_ptr<SampleBuffer> AssetReaderTrackOutput::next(std::optional<PlatformError>& error)
{
    auto& p = *pipeline_;
    if (std::holds_alternative<std::monostate>(settings_)) {
        for (;;) {
            // Checked on every pass, since one call may skip many packets before it finds one to
            // return.
            if (state()->cancelled.load())
                return nullptr;
            const int r = p.packets.read(p.packet.get());
            if (r == AVERROR_EOF)
                return nullptr;
            if (r < 0) {
                // A read that fails once the reader is cancelled is not reported as a failure of
                // the file.
                if (!state()->cancelled.load())
                    error = readFailure(r);
                return nullptr;
            }
            AVPacket* pkt = p.packet.get();
            if (p.range.end) {
                // Packets come in decode order and are not presented before they are decoded, so
                // once a decode time reaches the end, nothing later can fall inside the range.
                if (pkt->dts != AV_NOPTS_VALUE && pkt->dts >= *p.range.end) {
                    av_packet_unref(pkt);
                    return nullptr;
                }
                const std::int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                // Reordered pictures make this a skip and not a stop: with an end of 100, a packet
                // with dts 90 and pts 110 is dropped, yet the next one, with dts 95 and pts 97, is
                // still handed out.
                if (pts != AV_NOPTS_VALUE && pts >= *p.range.end) {
                    av_packet_unref(pkt);
                    continue;
                }
            }
            // New codec setup bytes in the stream: a new description.
            std::size_t extraSize = 0;
            if (const std::uint8_t* extra = av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &extraSize);
                extra != nullptr && extraSize > 0 && p.description && p.description->codecConfiguration) {
                // Works on a copy, because samples already handed out share the old description.
                // It happens before the sample is built, so the packet that brings the new bytes
                // already carries them.
                FormatDescription::CodecConfiguration configuration = *p.description->codecConfiguration;
                configuration.extraData = std::vector<std::uint8_t>(extra, extra + extraSize);
                auto fd = std::make_shared<FormatDescription>(*p.description);
                fd->codecConfiguration = std::move(configuration);
                p.description = std::move(fd);
            }
            // Ensures the bytes sit in a reference-counted buffer, so that the sample can keep
            // them after the next read.
            if (av_packet_make_refcounted(pkt) < 0) {
                error = readFailure(AVERROR(ENOMEM));
                return nullptr;
            }
            const AVStream* st = p.packets.stream();
            const std::int64_t zero = p.packets.zero();
            SampleBuffer::Contents c;
            // Times are made relative to zero(): in a 1/90000 time base, a pts of 99000 with a
            // zero of 9000 becomes 90000, which is 1 s.
            c.presentationTimeStamp = pkt->pts != AV_NOPTS_VALUE ? toMediaTime(pkt->pts - zero, st->time_base)
                                                                 : MediaTime::invalid;
            c.decodeTimeStamp = pkt->dts != AV_NOPTS_VALUE ? toMediaTime(pkt->dts - zero, st->time_base)
                                                           : MediaTime::invalid;
            // A length is not shifted by zero(). FFmpeg uses 0 for an unknown duration, which
            // becomes an invalid time here.
            c.duration = pkt->duration > 0 ? toMediaTime(pkt->duration, st->time_base) : MediaTime::invalid;
            c.isSync = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            c.formatDescription = p.description;
            std::shared_ptr<AVPacket> owner(av_packet_alloc(), [](AVPacket* x) { av_packet_free(&x); });
            if (!owner) {
                error = readFailure(AVERROR(ENOMEM));
                return nullptr;
            }
            // Hands the buffer reference to the sample's own packet and leaves the pipeline's
            // packet blank for the next read. The data pointer must therefore be taken from
            // `owner` afterwards.
            av_packet_move_ref(owner.get(), pkt);
            const std::uint8_t* data = owner->data;
            const auto size = static_cast<std::size_t>(std::max(0, owner->size));
            c.dataBuffer = std::make_shared<const BlockBuffer>(std::move(owner), data, size);
            return std::make_shared<SampleBuffer>(std::move(c));
        }
    }
    if (std::holds_alternative<VideoOutputSettings>(settings_)) {
        FramePtr frame = p.video.next(error);
        if (!frame)
            return nullptr;
        // The frame's own width and height are passed, so the picture keeps its size and only its
        // format changes.
        auto image = p.converter.convert(frame.get(), p.pixelFormat, frame->width, frame->height);
        if (!image) {
            error = mediaError(mediaErrorDecodeFailed, "The operation could not be completed",
                               "A picture could not be converted.");
            return nullptr;
        }
        // Built for the first picture and again when the size changes, for example from 1920x1080
        // to 1280x720; pictures of one size in a row share the same object.
        if (!p.description || p.description->dimensions.width != frame->width
            || p.description->dimensions.height != frame->height) {
            FormatDescription fd;
            fd.mediaType = FormatDescription::mediaTypeVideo;
            fd.mediaSubType = p.pixelFormat;
            fd.dimensions = {frame->width, frame->height};
            if (!track_->formatDescriptions().empty())
                fd.extensions = track_->formatDescriptions()[0]->extensions;
            p.description = std::make_shared<const FormatDescription>(std::move(fd));
        }
        SampleBuffer::Contents c;
        c.presentationTimeStamp = p.video.timeOf(frame.get());
        c.duration = p.video.durationOf(frame.get());
        c.formatDescription = p.description;
        c.imageBuffer = std::move(image);
        return std::make_shared<SampleBuffer>(std::move(c));
    }
    AudioFrameSource::Run run;
    if (!p.audio.next(run, error))
        return nullptr;
    SampleBuffer::Contents c;
    const auto rate = static_cast<std::int32_t>(p.pcm.sampleRate);
    // Positions and lengths count frames at the PCM rate: position 24000 at 48000 Hz is 0.5 s.
    c.presentationTimeStamp = MediaTime(run.position, rate);
    c.duration = MediaTime(run.frames, rate);
    c.formatDescription = p.description;
    c.pcmFormat = p.pcm;
    c.numSamples = run.frames;
    // The run's bytes are moved, not copied. The pointer and size are read while `storage` still
    // owns the vector, before ownership passes on below.
    auto storage = std::make_shared<std::vector<std::uint8_t>>(std::move(run.data));
    const std::uint8_t* data = storage->data();
    const std::size_t size = storage->size();
    c.dataBuffer = std::make_shared<const BlockBuffer>(std::move(storage), data, size);
    return std::make_shared<SampleBuffer>(std::move(c));
}

} // namespace platform::media
