#pragma once

#include "ZOZEZizaz/Public/FFmpegError.h"
#include "ZOZEZizaz/Public/FFmpegFrame.h"

namespace ZOZEZizaz {

class FFmpegDecoder;

// Observer of a decoder. Every method does nothing unless overridden; the
// decoder keeps its delegate weakly and does not call it yet.
class FFmpegDecoderDelegate {
public:
    virtual ~FFmpegDecoderDelegate() = default;
    virtual void decoder(FFmpegDecoder& decoder, const FFmpegFrame& didDecodeFrame)
    {
        (void)decoder;
        (void)didDecodeFrame;
    }
    virtual void decoder(FFmpegDecoder& decoder, const FFmpegError& didEncounterError)
    {
        (void)decoder;
        (void)didEncounterError;
    }
    virtual void decoderDidFinishDecoding(FFmpegDecoder& decoder) { (void)decoder; }
};

} // namespace ZOZEZizaz
