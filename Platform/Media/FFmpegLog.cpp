#include "Platform/Media/FFmpegLog.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "Platform/Foundation/LineWriter.h"

namespace platform::media {

namespace {

// FFmpeg's own limit for one message.
constexpr std::size_t kMessageBytes = 1024;
// Text that has not ended its line after this many bytes is written as a line.
constexpr std::size_t kPendingBytes = 4 * kMessageBytes;

// A message may end its line or leave it to the next; FFmpeg prefixes only a
// message that begins a line. Shared by every thread that logs, as FFmpeg's
// own output shares it.
struct PendingLine {
    std::mutex mutex;
    int printPrefix = 1;
    std::string text;
};

PendingLine& pending()
{
    static auto* instance = new PendingLine; // FFmpeg's threads may log at exit
    return *instance;
}

// Control characters become '?', as in FFmpeg's own output: a damaged file's
// bytes reach no terminal as commands.
void sanitize(std::string& text)
{
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x08 || (byte > 0x0D && byte < 0x20))
            c = '?';
    }
}

void logToStandardError(void* context, int level, const char* format, va_list arguments)
{
    // The colour FFmpeg may ask for sits above the level.
    if (level >= 0)
        level &= 0xff;
    if (level > av_log_get_level())
        return;
    std::string whole;
    {
        PendingLine& line = pending();
        std::lock_guard lock(line.mutex);
        char message[kMessageBytes];
        av_log_format_line2(context, level, format, arguments, message, sizeof message, &line.printPrefix);
        line.text += message;
        const auto end = line.text.rfind('\n');
        if (end != std::string::npos) {
            whole = line.text.substr(0, end + 1);
            line.text.erase(0, end + 1);
        } else if (line.text.size() >= kPendingBytes) {
            whole.swap(line.text);
            line.printPrefix = 1;
        } else {
            return;
        }
    }
    sanitize(whole);
    // One line at a time: the writer keeps or drops whole lines.
    std::size_t start = 0;
    while (start < whole.size()) {
        const auto end = whole.find('\n', start);
        const auto next = end == std::string::npos ? whole.size() : end + 1;
        platform::writeLineToStandardError(std::string_view(whole).substr(start, next - start));
        start = next;
    }
}

} // namespace

void sendFFmpegLogToStandardError()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logToStandardError); });
}

} // namespace platform::media
