#pragma once

// (A unit of its own, needing nothing but FFmpeg: the core opens the files it
// decodes through it, and so does the player's platform layer, which the core
// must not depend on.)

extern "C" {
#include <libavformat/avformat.h>
}

namespace qvr_ffmpeg_core::input {

// Opens an input as avformat_open_input(context, url, nullptr, options) does.
//
// With a `descriptor` (>= 0) of a file its caller holds open, that file is
// the input: FFmpeg reads it by position (pread) through a duplicate of the
// descriptor, each opening of it with its own position, and never opens a
// path to reach it. So a rename or deletion of the file's name, or a change
// of its permissions, changes nothing for the input. The input keeps `url`
// as its name: what the file names beside itself (a playlist's segments) is
// opened by FFmpeg's own opener beside that name, under the context's
// protocol whitelist; a later opening of `url` itself (a playlist's reload)
// reads the held file again. Each read asks the context's interrupt callback
// first, as FFmpeg's own file reading does.
//
// `*context` may be null or allocated by avformat_alloc_context (with its
// interrupt callback set). On failure it is freed and set to null, and the
// result is a negative FFmpeg error code. The duplicate lives as long as the
// input: the caller may close its own descriptor at once.
int openInput(AVFormatContext** context, const char* url, int descriptor, AVDictionary** options);

// Closes an input opened by openInput (one of a held file or not) with what
// it keeps beside it, and sets `*context` to null.
void closeInput(AVFormatContext** context);

} // namespace qvr_ffmpeg_core::input
