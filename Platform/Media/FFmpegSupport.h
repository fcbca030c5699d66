#pragma once

// Private helpers of the media framework: opening files through libavformat,
// owning FFmpeg objects, converting times and describing formats. Not part of
// the module's interface; only the framework's sources include this header.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/MediaTime.h"
#include "Platform/Media/FormatDescription.h"

namespace platform::media::detail {

__extension__ typedef __int128 Int128;

// Closes an input opened by openHeader, with what it keeps beside it.
void closeInput(AVFormatContext* c);
struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const { closeInput(c); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

PacketPtr makePacket();
FramePtr makeFrame();

// FFmpeg's text for an error code.
std::string errorText(int code);

// Checks that `path` names a regular local file that can be opened for
// reading (a held file's reader path always does); the failure as the
// platform reports it otherwise.
std::optional<PlatformError> checkRegularFile(const std::string& path);

// Opens a local file with the file protocol only and analyses its streams.
// A reader path of a held file (platform::OpenedFile) reads that file
// through its descriptor, never by opening a path, under the name it was
// opened with: what the file names beside itself (a playlist's segments) is
// looked for beside that name.
// `interrupt`, when given, aborts blocking I/O once it becomes true, and so
// does a stop of the reading thread's StopScope. On failure returns nullptr
// and the FFmpeg error code in `error`.
FormatContextPtr openInput(const std::string& path, const std::atomic<bool>* interrupt, int* error);
// The same in two steps: the container's header alone, then the analysis of
// the streams (which reads and decodes their first packets). On failure
// openHeader returns nullptr and analyseStreams a negative FFmpeg code.
FormatContextPtr openHeader(const std::string& path, const std::atomic<bool>* interrupt, int* error);
int analyseStreams(AVFormatContext* format);

// A stream timestamp as a media time in the stream's time base; invalid for
// AV_NOPTS_VALUE or a time base that cannot be represented.
MediaTime toMediaTime(std::int64_t timestamp, AVRational timeBase);
// The container start in the stream's time base (0 when unknown): subtracted
// from every timestamp so times start at the media's zero.
std::int64_t zeroOffset(const AVFormatContext* format, const AVStream* stream);
// A media time in the stream's time base (rounded toward negative infinity);
// nullopt when not numeric.
std::optional<std::int64_t> toStreamTimestamp(const MediaTime& time, AVRational timeBase);

// The four-character code of a stream's codec, first character most
// significant: the stored tag when there is a printable one, else the code
// the platform uses for the codec.
FourCharCode fourCCForStream(const AVCodecParameters* parameters);

// The decoder configuration of a stream's parameters, and back.
FormatDescription::CodecConfiguration codecConfiguration(const AVCodecParameters* parameters);
int applyCodecConfiguration(const FormatDescription::CodecConfiguration& configuration, AVCodecParameters* parameters);

// FFmpeg's colour fields are enumerations, but demuxers copy whatever number
// a file states into them, and loading a number the enumeration does not list
// through its type is undefined. These read the stored number as a plain
// integer and give the enumerator it names, or "unspecified" for a number
// FFmpeg does not know.
int storedNumber(const AVColorPrimaries& field);
int storedNumber(const AVColorTransferCharacteristic& field);
int storedNumber(const AVColorSpace& field);
int storedNumber(const AVColorRange& field);
int storedNumber(const AVChromaLocation& field);
int storedNumber(const AVFieldOrder& field);
AVColorPrimaries knownColorPrimaries(int number);
AVColorTransferCharacteristic knownColorTransfer(int number);
AVColorSpace knownColorSpace(int number);
AVColorRange knownColorRange(int number);
AVChromaLocation knownChromaLocation(int number);
AVFieldOrder knownFieldOrder(int number);

// The colour extensions (primaries, transfer function, matrix, range) of a
// video stream's parameters.
FormatDescription::Extensions colorExtensions(const AVCodecParameters* parameters);

// A platform error of the media framework's domain.
PlatformError mediaError(std::int64_t code, std::string_view description, std::string_view reason = {});

// Sends `packet` to `decoder`. A full decoder wants its output taken first:
// `takeOutput` then receives what is ready (a negative result stops). A
// decoder with threads of its own (dav1d) can be full with nothing ready
// for a moment; it is given a little time rather than losing the packet.
// Returns the send's result (AVERROR(EAGAIN) only when it stayed busy).
int sendPacket(AVCodecContext* decoder, const AVPacket* packet, const std::function<int()>& takeOutput,
               const std::atomic<bool>* cancelled = nullptr);

// Opens a decoder for the configuration; nullptr and `error` when none.
// `threads` 0 lets libavcodec choose; a decoder with frame threads holds
// pictures for each of them, so a caller short of memory may ask for fewer.
CodecContextPtr openDecoder(const FormatDescription::CodecConfiguration& configuration, AVRational timeBase,
                            bool frameThreads, int* error, int threads = 0);

} // namespace platform::media::detail
