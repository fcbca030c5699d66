#include "Platform/Media/ReaderSources.h"

#include <algorithm>
#include <limits>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Foundation/StopScope.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/DemuxerFacts.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/PlaneHalving.h"

namespace platform::media::detail {

// ---------------------------------------------------------------------------
// Reader state

bool ReaderState::isReading() const
{
    std::lock_guard lock(mutex);
    return status == AssetReader::Status::reading;
}

MediaTimeRange ReaderState::range() const
{
    std::lock_guard lock(mutex);
    return timeRange;
}

void ReaderState::fail(const PlatformError& e)
{
    std::lock_guard lock(mutex);
    if (status == AssetReader::Status::reading || status == AssetReader::Status::unknown) {
        status = AssetReader::Status::failed;
        error = e;
    }
}

void ReaderState::outputFinished()
{
    std::lock_guard lock(mutex);
    ++finishedOutputs;
    if (status == AssetReader::Status::reading && finishedOutputs >= outputCount)
        status = AssetReader::Status::completed;
}

StreamRange streamRange(const MediaTimeRange& range, const AVStream* stream, std::int64_t zero)
{
    StreamRange r;
    // Decoded media never reaches before the media's zero (audio priming,
    // pictures before an edit), even with the default range.
    if (range.start.isNumeric() && range.start >= MediaTime::zero)
        if (auto ts = toStreamTimestamp(range.start, stream->time_base))
            r.start = *ts + zero;
    const MediaTime end = range.end();
    if (end.isNumeric()) {
        // Round up: a range end between two ticks still includes the tick
        // before it.
        if (auto ts = toStreamTimestamp(end, stream->time_base)) {
            const MediaTime back = toMediaTime(*ts, stream->time_base);
            r.end = *ts + zero + (back.isValid() && back < end ? 1 : 0);
        }
    }
    return r;
}

std::shared_ptr<const FormatDescription> linearPCMDescription(const LinearPCMFormat& pcm)
{
    FormatDescription fd;
    fd.mediaType = FormatDescription::mediaTypeAudio;
    fd.mediaSubType = FormatDescription::fourCC("lpcm");
    FormatDescription::AudioBasicDescription abd;
    abd.sampleRate = pcm.sampleRate;
    abd.channelCount = pcm.channelCount;
    abd.formatID = fd.mediaSubType;
    abd.bitsPerChannel = static_cast<std::uint32_t>(pcm.bytesPerSample() * 8);
    abd.framesPerPacket = 1;
    fd.audioBasicDescription = abd;
    return std::make_shared<const FormatDescription>(std::move(fd));
}

std::shared_ptr<const DemuxerFacts> demuxerFactsOf(const AssetTrack& track)
{
    const auto asset = track.asset();
    return asset ? asset->demuxerFacts() : nullptr;
}

PlatformError readFailure(int code)
{
    if (code == fileShrankWhileRead)
        return mediaError(mediaErrorUnknown, "The operation could not be completed",
                          "The file became shorter while it was read.");
    if (code == AVERROR_INVALIDDATA || code == AVERROR_EOF)
        return mediaError(mediaErrorFailedToParse, "The operation could not be completed",
                          "The file is damaged or incomplete: " + errorText(code));
    return mediaError(mediaErrorUnknown, "The operation could not be completed", errorText(code));
}

// ---------------------------------------------------------------------------
// Packet source

namespace {

std::atomic<std::uint64_t> analysedSources {0};
std::atomic<std::uint64_t> openedVideoDecoders {0};

} // namespace

std::uint64_t streamAnalyses()
{
    return analysedSources.load();
}

std::uint64_t videoDecoderOpens()
{
    return openedVideoDecoders.load();
}

std::optional<PlatformError> PacketSource::open(const std::string& path, int streamIndex,
                                                const std::atomic<bool>* cancelled, const DemuxerFacts* known)
{
    if (auto e = checkRegularFile(path))
        return e;
    int code = 0;
    format_ = openHeader(path, cancelled, &code);
    // Analysing the streams reads and decodes their first packets (a whole
    // picture of a 4K video); what the asset's load found doing so is taken
    // instead where the header states every stream.
    if (format_ && !(known != nullptr && known->complete(format_.get()))) {
        ++analysedSources;
        if (const int r = analyseStreams(format_.get()); r < 0) {
            code = r;
            format_.reset();
        }
    }
    if (!format_)
        return mediaError(mediaErrorFileFormatNotRecognized, "The operation could not be completed",
                          "The file cannot be opened: " + errorText(code));
    if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= format_->nb_streams)
        return mediaError(mediaErrorUnknown, "The operation could not be completed", "The track is gone.");
    index_ = streamIndex;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        format_->streams[i]->discard = static_cast<int>(i) == index_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    zero_ = zeroOffset(format_.get(), stream());
    openedSize_ = format_->pb != nullptr ? avio_size(format_->pb) : -1;
    pending_ = makePacket();
    if (!pending_)
        return mediaError(mediaErrorUnknown, "The operation could not be completed", "Out of memory.");
    return std::nullopt;
}

std::optional<PlatformError> PacketSource::positionAtKeyFrameBefore(std::int64_t start)
{
    AVStream* st = stream();
    const std::int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : zero_;
    if (start <= first)
        return std::nullopt;  // from the beginning: nothing to skip
    std::int64_t target = start;
    // How much earlier to look when a seek lands after the start: a quarter
    // second at first, doubling, so containers that seek by any timestamp
    // (MPEG-TS) reach a key frame seconds back in a few tries.
    std::int64_t step = std::max<std::int64_t>(1, av_rescale_q(AV_TIME_BASE / 4, av_make_q(1, AV_TIME_BASE), st->time_base));
    PacketPtr packet = makePacket();
    for (int attempt = 0; attempt < 24; ++attempt) {
        hasPending_ = false;
        int r = target <= first ? -1 : av_seek_frame(format_.get(), index_, target, AVSEEK_FLAG_BACKWARD);
        if (r < 0 && target > first)
            r = avformat_seek_file(format_.get(), index_, INT64_MIN, target, target, 0);
        if (r < 0) {
            // Nothing earlier to find, or no seeking: from the very beginning.
            seekToBeginning(first);
            target = first;
        }
        // The first key frame from here.
        bool found = false;
        for (;;) {
            av_packet_unref(packet.get());
            r = av_read_frame(format_.get(), packet.get());
            if (r == AVERROR_EOF)
                break;
            if (r < 0)
                return readFailure(r);
            if (packet->stream_index != index_)
                continue;
            if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
                found = true;
                break;
            }
        }
        if (!found) {
            if (target <= first)
                return std::nullopt;  // no key frame at all: nothing to read
            // The seek landed after the last key frame: look earlier.
            target = std::max(first, target - step);
            step = step > INT64_MAX / 4 ? step : step * 2;
            continue;
        }
        const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts == AV_NOPTS_VALUE || pts <= start || target <= first) {
            av_packet_move_ref(pending_.get(), packet.get());
            hasPending_ = true;
            return std::nullopt;
        }
        // This key frame is shown after the start (the seek went by decode
        // times, or the container's seek is approximate): look earlier.
        std::int64_t earlier = pts;
        if (packet->dts != AV_NOPTS_VALUE)
            earlier = std::min(earlier, packet->dts);
        target = std::max(first, std::min(target, earlier) - step);
        step = step > INT64_MAX / 4 ? step : step * 2;
    }
    // No key frame found at or before the start by seeking: read from the
    // beginning.
    hasPending_ = false;
    seekToBeginning(first);
    return std::nullopt;
}

void PacketSource::seekToBeginning(std::int64_t first)
{
    // A byte seek to the start is exact where the container allows it
    // (MPEG-TS seeks by timestamp only approximately); indexed containers
    // seek exactly by time.
    if ((format_->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0
        && av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0)
        return;
    if (av_seek_frame(format_.get(), index_, first, AVSEEK_FLAG_BACKWARD) < 0)
        avformat_seek_file(format_.get(), index_, INT64_MIN, INT64_MIN, first, 0);
}

bool PacketSource::dataMissingAtEnd() const
{
    const std::int64_t size = format_->pb != nullptr ? avio_size(format_->pb) : -1;
    if (size <= 0)
        return false;
    const AVStream* st = format_->streams[index_];
    const int count = avformat_index_get_entries_count(st);
    for (int i = count - 1; i >= 0 && i >= count - 64; --i) {
        const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(st), i);
        if (e != nullptr && e->pos >= 0 && e->pos + e->size > size)
            return true;
    }
    return false;
}

int PacketSource::readingEnded(int code) const
{
    // Demuxers take a failed read of the file for its end (or for damage). A
    // read the system refused, or a file cut shorter since it was opened,
    // ends with what was read short of the file's data: that is a failure of
    // reading, not the data's end.
    const AVIOContext* pb = format_->pb;
    if (pb == nullptr)
        return code;
    if (pb->error < 0 && pb->error != AVERROR_EOF)
        return pb->error;
    const std::int64_t size = avio_size(format_->pb);
    if (openedSize_ > 0 && size >= 0 && size < openedSize_)
        return fileShrankWhileRead;
    return code;
}

bool PacketSource::keepShortPCMRead(AVPacket* packet) const
{
    // A demuxer of raw PCM asks for a fixed number of bytes and flags a packet
    // that got fewer. When the file ended inside it (a WAV written to a pipe
    // states no data size and simply stops) its bytes are the stream's last
    // ones, and every whole frame among them is sound.
    const AVCodecParameters* parameters = format_->streams[index_]->codecpar;
    const bool pcm = parameters->codec_id >= AV_CODEC_ID_FIRST_AUDIO && parameters->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (!pcm || parameters->block_align <= 0 || format_->pb == nullptr || avio_feof(format_->pb) == 0)
        return false;
    packet->size -= packet->size % parameters->block_align;
    packet->flags &= ~AV_PKT_FLAG_CORRUPT;
    return true;
}

int PacketSource::read(AVPacket* packet)
{
    if (hasPending_) {
        hasPending_ = false;
        av_packet_move_ref(packet, pending_.get());
        return 0;
    }
    for (;;) {
        const int r = av_read_frame(format_.get(), packet);
        if (r == AVERROR_EOF)
            return readingEnded(dataMissingAtEnd() ? AVERROR_INVALIDDATA : AVERROR_EOF);
        if (r < 0)
            return readingEnded(r);
        if (packet->stream_index == index_) {
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
                if (!keepShortPCMRead(packet)) {
                    av_packet_unref(packet);
                    return readingEnded(AVERROR_INVALIDDATA);
                }
                if (packet->size == 0) {
                    av_packet_unref(packet);
                    continue;  // not one whole frame: the end follows
                }
            }
            return 0;
        }
        av_packet_unref(packet);
    }
}

void PacketSource::putBack(AVPacket* packet)
{
    if (!pending_)
        pending_ = makePacket();
    av_packet_unref(pending_.get());
    av_packet_move_ref(pending_.get(), packet);
    hasPending_ = true;
}

std::optional<std::int64_t> PacketSource::indexedKeyFrameFrom(std::int64_t timestamp) const
{
    // Without a seek flag the search goes forward to the first key frame.
    AVStream* st = stream();
    const int i = av_index_search_timestamp(st, timestamp, 0);
    const AVIndexEntry* entry = i >= 0 ? avformat_index_get_entry(st, i) : nullptr;
    if (!entry || entry->timestamp < timestamp || (entry->flags & AVINDEX_KEYFRAME) == 0)
        return std::nullopt;
    return entry->timestamp;
}

// ---------------------------------------------------------------------------
// Pictures

namespace {

// The reader's own cancel, or the reading thread's work given up: either way
// nothing more is decoded, and a read cut short is no reason to drain.
bool isCancelled(const std::atomic<bool>* flag)
{
    return (flag != nullptr && flag->load(std::memory_order_relaxed)) || StopScope::stopRequested();
}

std::int64_t frameDurationTicks(const AVFrame* frame)
{
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return frame->duration;
#else
    return frame->pkt_duration;
#endif
}

PlatformError decodeFailure(int code)
{
    return mediaError(mediaErrorDecodeFailed, "The operation could not be completed",
                      "The media data could not be decoded: " + errorText(code));
}

// Damaged samples (a worn card, a broken transfer) are left out, as players
// do: the decoder conceals what refers to them and the rest plays. So many in
// a row with nothing decoded between is data that cannot be read on.
constexpr int maxDamagedInARow = 32;

// Whether a decoder's failure on one sample is the sample's damage, to be
// left out; else (no memory, a decoder that stopped taking input) it ends
// the reading.
bool isDamage(int code)
{
    return code < 0 && code != AVERROR(ENOMEM) && code != AVERROR(EAGAIN) && code != AVERROR_EOF;
}

// The decoder has given back all it will: a read failure kept while it
// drained is the outcome now. Always false (nothing more to hand out).
bool endOfDecoding(std::optional<PlatformError>& readError, std::optional<PlatformError>& error)
{
    if (readError)
        error = std::move(readError);
    return false;
}

// Opens the track's packets and a decoder for them; `kind` ("video",
// "audio") names the track in the error when no decoder opens.
std::optional<PlatformError> openPacketsAndDecoder(PacketSource& packets, CodecContextPtr& decoder,
    const std::string& path, const AssetTrack& track, const char* kind, const std::atomic<bool>* cancelled)
{
    if (auto e = packets.open(path, track.streamIndex(), cancelled, demuxerFactsOf(track).get()))
        return e;
    if (track.formatDescriptions().empty() || !track.formatDescriptions()[0]->codecConfiguration)
        return mediaError(mediaErrorDecoderNotFound, "The operation could not be completed", "No decoder.");
    int code = 0;
    decoder = openDecoder(*track.formatDescriptions()[0]->codecConfiguration, packets.stream()->time_base, true, &code);
    if (decoder && track.mediaType() == MediaType::video)
        ++openedVideoDecoders;
    if (!decoder)
        return mediaError(mediaErrorDecoderNotFound, "The operation could not be completed",
                          std::string("No decoder for the ") + kind + ": " + errorText(code));
    return std::nullopt;
}

enum class PacketRead { packet, draining, cancelled };

// Reads the next packet for `decoder`. At the end of the data, or when a
// read fails, the decoder is told to drain instead: what was read before
// decodes first, and a failure is kept in `readError` for after it.
PacketRead readOrDrain(PacketSource& packets, AVPacket* packet, AVCodecContext* decoder, bool& draining,
    std::optional<PlatformError>& readError, const std::atomic<bool>* cancelled)
{
    const int r = packets.read(packet);
    if (r >= 0)
        return PacketRead::packet;
    if (r != AVERROR_EOF) {
        if (isCancelled(cancelled))
            return PacketRead::cancelled;
        readError = readFailure(r);
    }
    draining = true;
    avcodec_send_packet(decoder, nullptr);
    return PacketRead::draining;
}

} // namespace

std::optional<PlatformError> VideoFrameSource::open(const std::string& path, const AssetTrack& track,
                                                    const MediaTimeRange& range, const std::atomic<bool>* cancelled)
{
    cancelled_ = cancelled;
    if (auto e = openPacketsAndDecoder(packets_, decoder_, path, track, "video", cancelled))
        return e;
    packet_ = makePacket();
    range_ = streamRange(range, stream(), zero());
    fallbackDuration_ = track.minFrameDuration();
    if (range_.start)
        if (auto e = packets_.positionAtKeyFrameBefore(*range_.start))
            return e;
    return std::nullopt;
}

MediaTime VideoFrameSource::timeOf(const AVFrame* frame) const
{
    const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                             : frame->pts;
    if (pts == AV_NOPTS_VALUE)
        return MediaTime::invalid;
    return toMediaTime(pts - zero(), stream()->time_base);
}

MediaTime VideoFrameSource::durationOf(const AVFrame* frame) const
{
    const std::int64_t d = frameDurationTicks(frame);
    if (d > 0)
        return toMediaTime(d, stream()->time_base);
    return fallbackDuration_;
}

bool VideoFrameSource::decodeMore(std::optional<PlatformError>& error)
{
    for (;;) {
        if (isCancelled(cancelled_))
            return false;
        FramePtr frame = makeFrame();
        int r = avcodec_receive_frame(decoder_.get(), frame.get());
        if (r == 0) {
            countDecoded();
            decoded_.push_back(std::move(frame));
            return true;
        }
        if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && draining_))
            return endOfDecoding(readError_, error);
        if (r != AVERROR(EAGAIN)) {
            if (!leaveOutDamaged(r, error))
                return false;
            continue;
        }
        // A file cut short plays up to where its data ends, then fails.
        const PacketRead read = readOrDrain(packets_, packet_.get(), decoder_.get(), draining_, readError_, cancelled_);
        if (read == PacketRead::cancelled)
            return false;
        if (read == PacketRead::draining)
            continue;
        // Past the end: pictures shown later are not wanted; the decoder
        // still gives back the ones it holds.
        if (range_.end && packet_->dts != AV_NOPTS_VALUE && packet_->dts >= *range_.end) {
            av_packet_unref(packet_.get());
            draining_ = true;
            avcodec_send_packet(decoder_.get(), nullptr);
            continue;
        }
        bool skip = skipNonReference_ != nullptr && skipNonReference_->load(std::memory_order_relaxed);
        if (range_.start && packet_->pts != AV_NOPTS_VALUE && packet_->pts <= *range_.start) {
            // Before the start: only the picture shown at the start is
            // wanted, and the pictures the ones after it refer to.
            if (packet_->pts < *range_.start && latestBeforeStart_ && *latestBeforeStart_ > packet_->pts)
                skip = true;
            latestBeforeStart_ = std::max(latestBeforeStart_.value_or(packet_->pts), packet_->pts);
        }
        decoder_->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        // A full decoder hands over the pictures it has ready first.
        r = sendPacket(decoder_.get(), packet_.get(), [this] { return receiveReady(); }, cancelled_);
        av_packet_unref(packet_.get());
        if (r < 0 && !isCancelled(cancelled_) && !leaveOutDamaged(r, error))
            return false;
        if (!decoded_.empty())
            return true;
    }
}

std::optional<MediaTime> VideoFrameSource::skipToKeyFrameFrom(const MediaTime& time,
                                                             std::optional<PlatformError>& error)
{
    if (ended_ || draining_)
        return std::nullopt;
    const auto ts = toStreamTimestamp(time, stream()->time_base);
    if (!ts || !packets_.indexedKeyFrameFrom(*ts + zero()))
        return std::nullopt;
    const std::int64_t from = *ts + zero();
    for (;;) {
        if (isCancelled(cancelled_))
            return std::nullopt;
        const int r = packets_.read(packet_.get());
        if (r < 0) {
            // The index promised more than the file holds.
            if (r != AVERROR_EOF)
                error = readFailure(r);
            ended_ = true;
            return std::nullopt;
        }
        if ((packet_->flags & AV_PKT_FLAG_KEY) != 0 && packet_->pts != AV_NOPTS_VALUE && packet_->pts >= from)
            break;
        av_packet_unref(packet_.get());
    }
    // The decoder starts over at the key frame; pictures it still held are
    // from before the jump.
    avcodec_flush_buffers(decoder_.get());
    decoded_.clear();
    held_.reset();
    const std::int64_t key = packet_->pts;
    range_.start = key;
    startReached_ = false;
    latestBeforeStart_.reset();
    packets_.putBack(packet_.get());
    return toMediaTime(key - zero(), stream()->time_base);
}

std::optional<MediaTime> VideoFrameSource::keyFrameFrom(const MediaTime& time) const
{
    if (ended_ || draining_)
        return std::nullopt;
    const auto ts = toStreamTimestamp(time, stream()->time_base);
    const auto key = ts ? packets_.indexedKeyFrameFrom(*ts + zero()) : std::nullopt;
    if (!key)
        return std::nullopt;
    return toMediaTime(*key - zero(), stream()->time_base);
}

int VideoFrameSource::receiveReady()
{
    for (;;) {
        FramePtr frame = makeFrame();
        const int r = avcodec_receive_frame(decoder_.get(), frame.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0) {
            // A picture lost to damage; those after it may still come.
            std::optional<PlatformError> ignored;
            if (!leaveOutDamaged(r, ignored))
                return r;
            continue;
        }
        countDecoded();
        decoded_.push_back(std::move(frame));
    }
}

void VideoFrameSource::countDecoded()
{
    damagedInARow_ = 0;
    if (progress_)
        progress_->fetch_add(1, std::memory_order_relaxed);
}

bool VideoFrameSource::leaveOutDamaged(int code, std::optional<PlatformError>& error)
{
    if (!isDamage(code) || ++damagedInARow_ > maxDamagedInARow) {
        error = decodeFailure(code);
        return false;
    }
    return true;
}

FramePtr VideoFrameSource::next(std::optional<PlatformError>& error)
{
    while (!ended_) {
        if (decoded_.empty() && !decodeMore(error)) {
            ended_ = true;
            if (error || isCancelled(cancelled_) || !held_)
                return nullptr;
            // The last picture before the start is shown at the start only
            // if it lasts until then (a start past the end shows nothing).
            const std::int64_t pts = held_->best_effort_timestamp != AV_NOPTS_VALUE ? held_->best_effort_timestamp
                                                                                     : held_->pts;
            std::int64_t duration = frameDurationTicks(held_.get());
            if (duration <= 0 && fallbackDuration_.isNumeric())
                duration = toStreamTimestamp(fallbackDuration_, stream()->time_base).value_or(0);
            if (range_.start && pts != AV_NOPTS_VALUE && duration > 0 && pts + duration <= *range_.start) {
                held_.reset();
                return nullptr;
            }
            return std::move(held_);
        }
        FramePtr frame = std::move(decoded_.front());
        decoded_.pop_front();
        const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                                 : frame->pts;
        if (pts != AV_NOPTS_VALUE && range_.end && pts >= *range_.end)
            continue;  // later pictures may still be earlier ones held back by reordering
        if (!startReached_ && range_.start && pts != AV_NOPTS_VALUE) {
            if (pts < *range_.start) {
                held_ = std::move(frame);
                continue;
            }
            startReached_ = true;
            if (pts > *range_.start && held_) {
                // The picture shown at the start began before it.
                decoded_.push_front(std::move(frame));
                return std::move(held_);
            }
            held_.reset();
            return frame;
        }
        startReached_ = true;
        return frame;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Audio

AudioFrameSource::~AudioFrameSource()
{
    av_channel_layout_uninit(&resamplerLayout_);
    av_channel_layout_uninit(&targetLayout_);
}

std::optional<PlatformError> AudioFrameSource::open(const std::string& path, const AssetTrack& track,
                                                    const MediaTimeRange& range, Target target,
                                                    const std::atomic<bool>* cancelled)
{
    cancelled_ = cancelled;
    if (auto e = openPacketsAndDecoder(packets_, decoder_, path, track, "audio", cancelled))
        return e;
    if (target.sampleRate <= 0)
        target.sampleRate = decoder_->sample_rate;
    if (target.channelCount <= 0)
        target.channelCount = decoder_->ch_layout.nb_channels;
    if (target.sampleRate <= 0 || target.channelCount <= 0)
        return mediaError(mediaErrorDecodeFailed, "The operation could not be completed",
                          "The audio has no sample rate or channels.");
    target_ = target;
    if (decoder_->ch_layout.nb_channels == target.channelCount
        && decoder_->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&targetLayout_, &decoder_->ch_layout);
    else
        av_channel_layout_default(&targetLayout_, target.channelCount);
    packet_ = makePacket();
    frame_ = makeFrame();

    const AVRational rate = av_make_q(1, target.sampleRate);
    if (range.start.isNumeric() && range.start >= MediaTime::zero)
        if (auto s = toStreamTimestamp(range.start, rate))
            startPosition_ = *s;
    if (range.end().isNumeric())
        if (auto e = toStreamTimestamp(range.end(), rate))
            endPosition_ = *e;
    const StreamRange sr = streamRange(range, packets_.stream(), packets_.zero());
    if (sr.start)
        if (auto e = packets_.positionAtKeyFrameBefore(*sr.start))
            return e;
    return std::nullopt;
}

bool AudioFrameSource::convert(const AVFrame* frame, Run& run, std::optional<PlatformError>& error)
{
    const bool flushing = frame == nullptr;
    if (!flushing) {
        const bool changed = !resampler_ || resamplerFormat_ != frame->format || resamplerRate_ != frame->sample_rate
            || av_channel_layout_compare(&resamplerLayout_, &frame->ch_layout) != 0;
        if (changed) {
            av_channel_layout_uninit(&resamplerLayout_);
            av_channel_layout_copy(&resamplerLayout_, &frame->ch_layout);
            AVChannelLayout in {};
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels != target_.channelCount)
                av_channel_layout_default(&in, frame->ch_layout.nb_channels);
            else
                av_channel_layout_copy(&in, &frame->ch_layout);
            AVChannelLayout out {};
            if (in.order == AV_CHANNEL_ORDER_UNSPEC && in.nb_channels == target_.channelCount)
                av_channel_layout_copy(&out, &in);  // discrete channels pass through one to one
            else
                av_channel_layout_copy(&out, &targetLayout_);
            SwrContext* swr = nullptr;
            int r = swr_alloc_set_opts2(&swr, &out, target_.format, target_.sampleRate, &in,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            // A downmix keeps its channels' sum within full scale: two
            // channels become one at half level each.
            if (r >= 0 && av_channel_layout_compare(&in, &out) != 0)
                av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
            av_channel_layout_uninit(&in);
            av_channel_layout_uninit(&out);
            if (r >= 0)
                r = swr_init(swr);
            if (r < 0) {
                swr_free(&swr);
                error = decodeFailure(r);
                return false;
            }
            resampler_.reset(swr);
            resamplerFormat_ = frame->format;
            resamplerRate_ = frame->sample_rate;
        }
        if (!nextPosition_) {
            const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                                     : frame->pts;
            const AVStream* st = packets_.stream();
            nextPosition_ = pts == AV_NOPTS_VALUE
                ? 0
                : av_rescale_q(pts - packets_.zero(), st->time_base, av_make_q(1, target_.sampleRate));
        }
    }
    if (!resampler_)
        return false;
    const int inCount = flushing ? 0 : frame->nb_samples;
    const int capacity = swr_get_out_samples(resampler_.get(), inCount);
    if (capacity <= 0)
        return flushing ? false : true;
    const int bytesPerSample = av_get_bytes_per_sample(target_.format);
    const bool planar = av_sample_fmt_is_planar(target_.format) != 0;
    const int channels = target_.channelCount;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity) * channels * bytesPerSample);
    std::vector<std::uint8_t*> planes(planar ? channels : 1);
    for (std::size_t c = 0; c < planes.size(); ++c)
        planes[c] = buffer.data() + c * static_cast<std::size_t>(capacity) * bytesPerSample;
    const int produced = swr_convert(resampler_.get(), planes.data(), capacity,
                                     flushing ? nullptr : const_cast<const std::uint8_t**>(frame->extended_data),
                                     inCount);
    if (produced < 0) {
        error = decodeFailure(produced);
        return false;
    }
    const std::int64_t position = nextPosition_.value_or(0);
    nextPosition_ = position + produced;
    // Trim to the range.
    std::int64_t first = 0;
    std::int64_t last = produced;
    if (startPosition_ && position < *startPosition_)
        first = std::min<std::int64_t>(produced, *startPosition_ - position);
    if (endPosition_ && position + last > *endPosition_)
        last = std::max<std::int64_t>(first, *endPosition_ - position);
    const std::int64_t kept = last - first;
    run.frames = kept;
    run.position = position + first;
    run.data.resize(static_cast<std::size_t>(kept) * channels * bytesPerSample);
    if (kept > 0) {
        if (planar) {
            for (int c = 0; c < channels; ++c)
                std::memcpy(run.data.data() + static_cast<std::size_t>(c) * kept * bytesPerSample,
                            planes[c] + first * bytesPerSample, static_cast<std::size_t>(kept) * bytesPerSample);
        } else {
            std::memcpy(run.data.data(), planes[0] + first * channels * bytesPerSample,
                        static_cast<std::size_t>(kept) * channels * bytesPerSample);
        }
    }
    if (endPosition_ && nextPosition_ >= *endPosition_)
        ended_ = true;
    return true;
}

bool AudioFrameSource::next(Run& run, std::optional<PlatformError>& error)
{
    while (!ended_) {
        if (isCancelled(cancelled_))
            return false;
        int r = 0;
        if (!std::exchange(frameWaiting_, false))
            r = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (r == 0) {
            damagedInARow_ = 0;
            // Sound again after packets left out: their silence comes first
            // (none is owed for damage that runs to the end).
            if (silenceOwed_ > 0) {
                frameWaiting_ = true;
                if (takeSilence(run))
                    return true;
                continue;
            }
            const bool ok = convert(frame_.get(), run, error);
            av_frame_unref(frame_.get());
            if (!ok)
                return false;
            if (run.frames > 0)
                return true;
            continue;
        }
        if (r == AVERROR_EOF) {
            if (!flushed_) {
                flushed_ = true;
                if (convert(nullptr, run, error) && run.frames > 0)
                    return true;
                if (error)
                    return false;
            }
            ended_ = true;
            return endOfDecoding(readError_, error);
        }
        if (r != AVERROR(EAGAIN)) {
            if (!leaveOutDamaged(r, nullptr, error))
                return false;
            continue;
        }
        if (draining_) {
            ended_ = true;
            return endOfDecoding(readError_, error);
        }
        // The sound read before plays first; then a failure ends it.
        const PacketRead read = readOrDrain(packets_, packet_.get(), decoder_.get(), draining_, readError_, cancelled_);
        if (read == PacketRead::cancelled)
            return false;
        if (read == PacketRead::draining)
            continue;  // receive until the decoder reports its end
        r = avcodec_send_packet(decoder_.get(), packet_.get());
        if (r < 0 && r != AVERROR(EAGAIN) && !leaveOutDamaged(r, packet_.get(), error)) {
            av_packet_unref(packet_.get());
            return false;
        }
        av_packet_unref(packet_.get());
    }
    return false;
}

bool AudioFrameSource::leaveOutDamaged(int code, const AVPacket* packet, std::optional<PlatformError>& error)
{
    if (!isDamage(code) || ++damagedInARow_ > maxDamagedInARow) {
        error = decodeFailure(code);
        return false;
    }
    // The packet's sound is missing: silence takes its place, so the sound
    // after it keeps its time (before any sound, the first one's own time
    // places it).
    if (packet != nullptr && packet->duration > 0 && nextPosition_)
        silenceOwed_ = addOwedSilence(silenceOwed_, packet->duration, packets_.stream()->time_base, target_.sampleRate);
    return true;
}

std::int64_t addOwedSilence(std::int64_t owed, std::int64_t duration, AVRational timeBase, int sampleRate)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    if (duration <= 0 || sampleRate <= 0 || timeBase.num <= 0 || timeBase.den <= 0)
        return owed;
    // In 128 bits: ticks × num × rate fits (63 + 31 + 31 bits).
    const __int128 samples = static_cast<__int128>(duration) * timeBase.num * sampleRate / timeBase.den;
    const __int128 total = static_cast<__int128>(std::max<std::int64_t>(owed, 0)) + samples;
    return total >= most ? most : static_cast<std::int64_t>(total);
}

bool AudioFrameSource::takeSilence(Run& run)
{
    // Bounded: a damaged stream states no absurd length for a whole packet.
    const std::int64_t owed = std::min<std::int64_t>(std::exchange(silenceOwed_, 0), target_.sampleRate);
    if (owed <= 0 || !nextPosition_)
        return false;
    const std::int64_t position = *nextPosition_;
    // Positions come from the file's timestamps: their sums and differences
    // are taken in 128 bits and kept within range.
    const auto clamp = [](__int128 v) {
        return static_cast<std::int64_t>(std::clamp<__int128>(v, std::numeric_limits<std::int64_t>::min(),
                                                              std::numeric_limits<std::int64_t>::max()));
    };
    nextPosition_ = clamp(static_cast<__int128>(position) + owed);
    std::int64_t first = 0;
    std::int64_t last = owed;
    if (startPosition_ && position < *startPosition_)
        first = std::min<std::int64_t>(owed, clamp(static_cast<__int128>(*startPosition_) - position));
    if (endPosition_ && static_cast<__int128>(position) + last > *endPosition_)
        last = std::max<std::int64_t>(first, clamp(static_cast<__int128>(*endPosition_) - position));
    if (endPosition_ && *nextPosition_ >= *endPosition_)
        ended_ = true;
    run.frames = last - first;
    run.position = position + first;
    run.data.assign(static_cast<std::size_t>(run.frames) * target_.channelCount
                        * av_get_bytes_per_sample(target_.format),
                    0);  // zero is silence in every sample format handed out
    return run.frames > 0;
}

// ---------------------------------------------------------------------------
// Picture conversion

namespace {

AVPixelFormat avFormatFor(FourCharCode format)
{
    if (format == kPixelFormatBGRA)
        return AV_PIX_FMT_BGRA;
    if (format == kPixelFormat420v)
        return AV_PIX_FMT_NV12;
    if (format == kPixelFormatY420)
        return AV_PIX_FMT_YUV420P;
    return AV_PIX_FMT_NONE;
}

bool fullRangeSource(const AVFrame* f)
{
    const auto fmt = static_cast<AVPixelFormat>(f->format);
    return knownColorRange(storedNumber(f->color_range)) == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P
        || fmt == AV_PIX_FMT_YUVJ444P || fmt == AV_PIX_FMT_YUVJ440P || fmt == AV_PIX_FMT_YUVJ411P;
}

YCbCrMatrix taggedMatrix(int space)
{
    switch (space) {
    case AVCOL_SPC_BT709: return YCbCrMatrix::itu709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return YCbCrMatrix::itu601;
    case AVCOL_SPC_SMPTE240M: return YCbCrMatrix::smpte240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return YCbCrMatrix::itu2020;
    case AVCOL_SPC_FCC: return YCbCrMatrix::fcc;
    default: return YCbCrMatrix::unspecified;
    }
}

} // namespace

std::shared_ptr<PixelBuffer> PictureConverter::convert(const AVFrame* frame, FourCharCode format, int width,
                                                       int height)
{
    const AVPixelFormat dst = avFormatFor(format);
    if (dst == AV_PIX_FMT_NONE || frame->width <= 0 || frame->height <= 0 || width <= 0 || height <= 0)
        return nullptr;
    const AVColorSpace space = knownColorSpace(storedNumber(frame->colorspace));
    const int range = fullRangeSource(frame) ? 1 : 0;
    // Exactly half a planar 4:2:0 picture, kept planar in the same range (a
    // large picture fitted to its view): each sample the mean of the block it
    // covers, read straight from the decoder's picture. The scaler's area
    // filter computes the same at about twice the cost.
    if (dst == AV_PIX_FMT_YUV420P && frame->format == AV_PIX_FMT_YUV420P && range == 0 && width * 2 == frame->width
        && height * 2 == frame->height && frame->linesize[0] > 0 && frame->linesize[1] > 0 && frame->linesize[2] > 0)
        return halve(frame, space);
    if (!scaler_ || srcFormat_ != frame->format || srcWidth_ != frame->width || srcHeight_ != frame->height
        || dstWidth_ != width || dstHeight_ != height || dstFormat_ != format || colorSpace_ != space
        || colorRange_ != range) {
        // Made smaller (a picture fitted to its view): the area filter makes
        // each pixel the average of the source pixels it covers. That is
        // what the eye sees of them at the view's size, and it reads each
        // source pixel about once: half the taps of a bilinear filter widened
        // to the reduction, a third of a bicubic one's. The same size
        // converts without filtering.
        const int flags = width < frame->width || height < frame->height ? SWS_AREA : SWS_BICUBIC;
        scaler_.reset(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                                     height, dst, flags, nullptr, nullptr, nullptr));
        if (!scaler_)
            return nullptr;
        matrix_ = resolvedYCbCrMatrix(taggedMatrix(space), frame->width, frame->height);
        const int* table = sws_getCoefficients(swsColorspaceOf(matrix_));
        // '420v' is video range; RGB is always full.
        sws_setColorspaceDetails(scaler_.get(), table, range, table, dst == AV_PIX_FMT_BGRA ? 1 : 0, 0, 1 << 16,
                                 1 << 16);
        srcFormat_ = frame->format;
        srcWidth_ = frame->width;
        srcHeight_ = frame->height;
        dstWidth_ = width;
        dstHeight_ = height;
        dstFormat_ = format;
        colorSpace_ = space;
        colorRange_ = range;
    }
    if (!pool_ || pool_->pixelFormatType() != format || pool_->width() != width || pool_->height() != height)
        pool_ = PixelBufferPool::make(format, width, height);
    if (!pool_)
        return nullptr;
    auto buffer = pool_->createPixelBuffer();
    if (!buffer)
        return nullptr;
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    const std::size_t count = std::max<std::size_t>(1, buffer->planeCount());
    for (std::size_t i = 0; i < count; ++i) {
        planes[i] = buffer->baseAddressOfPlane(i);
        strides[i] = static_cast<int>(buffer->bytesPerRowOfPlane(i));
    }
    // A planar picture keeps the source's matrix (only the range changes):
    // whoever turns it into RGB later reads it with the same one.
    buffer->setYCbCrMatrix(matrix_);
    // The picture is drawn at its display aspect: the scaled size keeps the
    // stored pixels' shape, so their aspect goes with the buffer.
    const AVRational sar = frame->sample_aspect_ratio;
    double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    aspect *= (static_cast<double>(frame->width) / width) / (static_cast<double>(frame->height) / height);
    buffer->setPixelAspectRatio(aspect);
    buffer->lockBaseAddress();
    const int rows = sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    buffer->unlockBaseAddress();
    if (rows <= 0)
        return nullptr;
    return buffer;
}

std::shared_ptr<PixelBuffer> PictureConverter::halve(const AVFrame* frame, int space)
{
    const int width = frame->width / 2;
    const int height = frame->height / 2;
    if (!pool_ || pool_->pixelFormatType() != kPixelFormatY420 || pool_->width() != width || pool_->height() != height)
        pool_ = PixelBufferPool::make(kPixelFormatY420, width, height);
    if (!pool_)
        return nullptr;
    auto buffer = pool_->createPixelBuffer();
    if (!buffer || buffer->planeCount() != 3)
        return nullptr;
    buffer->lockBaseAddress();
    // A large picture is halved in row bands on a few threads. The thread
    // calling here is the one that feeds the decoder: while it halves, the
    // decoder's own threads wait for packets, so a step deep into a GOP of
    // large pictures spent a third of its time here.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t bands = frame->height >= 1440 ? std::min(4u, cores) : 1;
    const auto halveBand = [&](std::size_t band) {
        for (std::size_t i = 0; i < 3; ++i) {
            // The chroma planes of a 4:2:0 picture: half its size, rounded up.
            const int shift = i == 0 ? 0 : 1;
            const auto planeWidth = static_cast<std::size_t>((frame->width + shift) >> shift);
            const auto planeHeight = static_cast<std::size_t>((frame->height + shift) >> shift);
            const std::size_t rows = std::min(buffer->heightOfPlane(i), (planeHeight + 1) / 2);
            halvePlaneRows(frame->data[i], static_cast<std::size_t>(frame->linesize[i]), planeWidth, planeHeight,
                           buffer->baseAddressOfPlane(i), buffer->bytesPerRowOfPlane(i), buffer->widthOfPlane(i),
                           buffer->heightOfPlane(i), rows * band / bands, rows * (band + 1) / bands);
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(bands - 1);
    std::size_t band = 1;
    for (; band < bands; ++band) {
        try {
            helpers.emplace_back(halveBand, band);
        } catch (const std::system_error&) {
            break;  // no thread to be had now: this one halves the rest
        }
    }
    for (std::size_t rest = band; rest < bands; ++rest)
        halveBand(rest);
    halveBand(0);
    for (auto& helper : helpers)
        helper.join();
    buffer->unlockBaseAddress();
    buffer->setYCbCrMatrix(resolvedYCbCrMatrix(taggedMatrix(space), frame->width, frame->height));
    // Both sides halved: the stored pixels keep their shape.
    const AVRational sar = frame->sample_aspect_ratio;
    buffer->setPixelAspectRatio(sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0);
    return buffer;
}

} // namespace platform::media::detail
