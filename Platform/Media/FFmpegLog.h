#pragma once

namespace platform::media {

// FFmpeg's own messages ("[h264 @ 0x…] error while decoding MB …", as FFmpeg
// writes them, at the levels av_log_get_level() lets through) go to standard
// error through the log's writer instead of FFmpeg's default output, which
// writes them on the thread that logs them: a decoding thread would wait there
// for a reader of standard error that takes nothing, and the other decoding
// threads for FFmpeg's log lock. Call it once, early, before any file is
// opened; later calls change nothing.
void sendFFmpegLogToStandardError();

} // namespace platform::media
