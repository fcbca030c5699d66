#pragma once

// Private to the media framework: what analysing a file's streams found
// beyond what its header states, kept with an asset's facts so that the
// readers of the same file open their demuxers from the header alone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Media/FFmpegSupport.h"

namespace platform::media::detail {

class DemuxerFacts {
public:
    // What `format` holds after stream analysis.
    static std::shared_ptr<const DemuxerFacts> take(const AVFormatContext* format);

    // Gives a demuxer opened from the header alone what stream analysis would
    // have given it: the decoder parameters (the durations of packets the
    // container leaves without one follow from them), the frame rates and the
    // container's start and duration. Changes nothing and returns false when
    // the header states another file or less than analysis found (streams of
    // other codecs or time bases, a stream whose start only its packets tell,
    // as in a fragmented movie): the caller then analyses the streams itself.
    bool complete(AVFormatContext* format) const;

private:
    struct ParametersDeleter {
        void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
    };
    struct Stream {
        AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
        AVCodecID codecID = AV_CODEC_ID_NONE;
        AVRational timeBase {0, 1};
        std::int64_t startTime = AV_NOPTS_VALUE;
        AVRational realFrameRate {0, 1};
        AVRational averageFrameRate {0, 1};
        std::unique_ptr<AVCodecParameters, ParametersDeleter> parameters;
    };

    std::string formatName_;
    // Whether a reader may open the file with its header alone: the
    // container's header states every stream (MP4 and QuickTime; not MPEG-TS,
    // elementary streams and the like, whose streams are known only from
    // their packets).
    bool headerSuffices_ = false;
    std::int64_t startTime_ = AV_NOPTS_VALUE;
    std::int64_t duration_ = AV_NOPTS_VALUE;
    std::vector<Stream> streams_;
};

} // namespace platform::media::detail
