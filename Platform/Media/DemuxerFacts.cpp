/*
 * Keeps what stream analysis found in one demuxer and gives it to another opened on the same kind
 * of file, sparing that one the analysis. take() copies the facts from the analysed demuxer;
 * complete() first compares them with what the header of the new one states and only then writes
 * them into it. One flag, cleared when the container is unsuitable or a copy failed, makes
 * complete() refuse from the start.
 */
#include "Platform/Media/DemuxerFacts.h"

#include <cstring>

namespace platform::media::detail {

namespace {

// The MP4/QuickTime demuxer reads the whole movie header before the first
// packet: every track's sample description, time scale, edits and index.
bool headerStatesEveryStream(const AVInputFormat* format)
{
    // The whole list of names must match, as FFmpeg gives it for this demuxer; a differing list
    // just leads back to full analysis.
    return format != nullptr && format->name != nullptr && std::strcmp(format->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

} // namespace

std::shared_ptr<const DemuxerFacts> DemuxerFacts::take(const AVFormatContext* format)
{
    if (format == nullptr)
        return nullptr;
    auto facts = std::make_shared<DemuxerFacts>();
    facts->formatName_ = format->iformat != nullptr && format->iformat->name != nullptr ? format->iformat->name : "";
    facts->headerSuffices_ = headerStatesEveryStream(format->iformat);
    // The container's start and duration are in AV_TIME_BASE units, the streams' own start times
    // in each stream's time base.
    facts->startTime_ = format->start_time;
    facts->duration_ = format->duration;
    facts->streams_.reserve(format->nb_streams);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        Stream s;
        s.type = st->codecpar->codec_type;
        s.codecID = st->codecpar->codec_id;
        s.timeBase = st->time_base;
        s.startTime = st->start_time;
        s.realFrameRate = st->r_frame_rate;
        s.averageFrameRate = st->avg_frame_rate;
        s.parameters.reset(avcodec_parameters_alloc());
        if (!s.parameters || avcodec_parameters_copy(s.parameters.get(), st->codecpar) < 0)
            facts->headerSuffices_ = false;  // the readers analyse for themselves
        facts->streams_.push_back(std::move(s));
    }
    return facts;
}

bool DemuxerFacts::complete(AVFormatContext* format) const
{
    if (!headerSuffices_ || format == nullptr || format->iformat == nullptr || format->iformat->name == nullptr
        || formatName_ != format->iformat->name || format->nb_streams != streams_.size())
        return false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        const Stream& s = streams_[i];
        // Time bases are compared as values, so 1/1000 and 2/2000 match. A start time the header
        // leaves unset differs from one that analysis found.
        if (st->codecpar->codec_type != s.type || st->codecpar->codec_id != s.codecID
            || av_cmp_q(st->time_base, s.timeBase) != 0 || st->start_time != s.startTime)
            return false;
    }
    // Changed only once every stream matched: a demuxer given up on is left
    // to the analysis as the header made it.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* st = format->streams[i];
        const Stream& s = streams_[i];
        // The stored parameters exist here: had their allocation failed, take() would have cleared
        // the flag tested at the top.
        if (avcodec_parameters_copy(st->codecpar, s.parameters.get()) < 0)
            return false;
        st->r_frame_rate = s.realFrameRate;
        st->avg_frame_rate = s.averageFrameRate;
    }
    format->start_time = startTime_;
    format->duration = duration_;
    return true;
}

} // namespace platform::media::detail
