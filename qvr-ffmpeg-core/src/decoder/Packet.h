#pragma once
// Owned demuxer packets, shared by the decoding and the seeking code.

#include <memory>

#include "qvr-ffmpeg-core/src/error/Error.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace qvr_ffmpeg_core::decoder {

// Consecutive failing reads after which reading gives up (a read failure).
inline constexpr int kMaxReadFailures = 32;

struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

inline PacketPtr newPacket()
{
    PacketPtr p(av_packet_alloc());
    if (!p)
        throw error::Error::memory();
    return p;
}

} // namespace qvr_ffmpeg_core::decoder
