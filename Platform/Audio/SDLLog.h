#pragma once

namespace platform::audio {

// SDL's own messages ("WARN: …", as SDL writes them, at the priorities SDL
// lets through) go to standard error through the log's writer instead of
// SDL's default output, which writes them on the thread that logs them and
// waits there for a reader of standard error. Call it once, early, before SDL
// is set up; later calls change nothing.
void sendSDLLogToStandardError();

} // namespace platform::audio
