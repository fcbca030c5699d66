#pragma once

// Every picture of a file decoded front to back by the core, for comparing
// what a seek, a step or a resumed play hands out with what plain decoding
// gives.

#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr_ffmpeg_core::testing {

inline std::size_t hashBytes(const std::uint8_t* p, std::size_t n)
{
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(p), n));
}

struct Reference {
    std::vector<std::int64_t> pts;
    std::vector<std::size_t> hash;  // of each picture's bytes
};

inline Reference sequential(const std::string& path)
{
    Reference r;
    auto ctx = decoder::FFmpegContext::open(path, decoder::DecoderConfig{});
    while (auto f = ctx->decode_next_frame()) {
        r.pts.push_back(f->ptsUs);
        r.hash.push_back(hashBytes(f->data.data(), f->data.size()));
    }
    return r;
}

} // namespace qvr_ffmpeg_core::testing
