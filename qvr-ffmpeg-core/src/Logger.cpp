/*
 * Sets up one spdlog logger for each log target, all sharing a single sink on standard error.
 * install() reads the filter and the colour style from the environment, builds the loggers and
 * publishes them through one atomic pointer. Until then get() hands out a logger that discards
 * everything. A log call goes from get() to the sink, which renders the line under its mutex and
 * passes it to a LineWriter. At process exit flush() gives the queued lines a bounded time to
 * leave.
 */
#include "qvr-ffmpeg-core/src/Logger.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "qvr-ffmpeg-core/src/lines/LineWriter.h"

namespace qvr_ffmpeg_core::log {

namespace {

// Indexed by the numeric value of Target, so the order here must follow the enumerators. The "::"
// separators matter too, because Filter::levelFor matches whole segments.
constexpr std::array<const char*, static_cast<size_t>(Target::Count)> kNames = {
    "qvr_ffmpeg_core",
    "qvr_ffmpeg_core::ffi",
    "qvr_ffmpeg_core::decoder",
    "qvr_ffmpeg_core::decoder::ffmpeg_decoder",
    "qvr_ffmpeg_core::threading",
};

// Standard error through a writer of its own: a log call formats its line
// (coloured as the style asks) and queues it, and never waits for whoever
// reads standard error.
class StandardErrorSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit StandardErrorSink(spdlog::color_mode mode)
        : colours_(mode == spdlog::color_mode::always
                   || (mode == spdlog::color_mode::automatic && ::isatty(startingDescriptor(STDERR_FILENO)) == 1
                       && spdlog::details::os::is_color_terminal()))
        , writer_(STDERR_FILENO, writerOptions(this))
    {
    }

    LineWriter& writer() { return writer_; }

protected:
    // base_sink calls this with its mutex held, which is what render() needs.
    void sink_it_(const spdlog::details::log_msg& msg) override { writer_.write(render(msg)); }
    // Nothing waits for the reader; log::flush() is the bounded wait.
    void flush_() override {}

private:
    // Static because it runs in the constructor's initialiser list, while the sink is still being
    // built; the pointer is only stored here.
    static LineWriter::Options writerOptions(StandardErrorSink* sink)
    {
        LineWriter::Options options;
        options.threadName = "qvr.log";
        // The callback locks the sink's mutex, which sink_it_ already holds around write(), so it
        // must not be run on the logging thread from inside write().
        options.dropNotice = [sink](std::uint64_t dropped) { return sink->dropNotice(dropped); };
        // render() escapes the text, then adds its colours.
        options.escapeControls = false;
        return options;
    }

    // The caller holds the sink's mutex (the formatter is not shared). The
    // line's text has its control characters escaped; the colours are the
    // only control sequences in it.
    std::string render(const spdlog::details::log_msg& msg)
    {
        // The formatter records in the message where the coloured part lies. Clearing both ends
        // first means that a pattern without colour marks leaves an empty range.
        msg.color_range_start = 0;
        msg.color_range_end = 0;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string_view text(formatted.data(), formatted.size());
        // The line end comes off before escaping, as it would otherwise be treated as a control
        // character; a plain one is put back at the end.
        if (!text.empty() && text.back() == '\n')
            text.remove_suffix(1);
        std::string line;
        // The range counts bytes of the unescaped text, so the text is cut first and each piece
        // escaped separately. With the pattern set in install(), "[", the date, time and "Z " take
        // 29 bytes, so "info" is the range 29 to 33.
        if (!colours_ || msg.color_range_end <= msg.color_range_start || msg.color_range_end > text.size()) {
            line = escapeControls(text);
        } else {
            // The longest colour sequence is 9 bytes and the reset 3, so 16 spare bytes hold both;
            // escaping may still make the string grow.
            line.reserve(text.size() + 16);
            line.append(escapeControls(text.substr(0, msg.color_range_start)));
            line.append(colourOf(msg.level));
            line.append(escapeControls(text.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start)));
            line.append("\033[m");
            line.append(escapeControls(text.substr(msg.color_range_end)));
        }
        line.push_back('\n');
        return line;
    }

    // The colours of spdlog's own console sinks.
    static const char* colourOf(spdlog::level::level_enum level)
    {
        switch (level) {
        case spdlog::level::trace: return "\033[37m";
        case spdlog::level::debug: return "\033[36m";
        case spdlog::level::info: return "\033[32m";
        case spdlog::level::warn: return "\033[33m\033[1m";
        case spdlog::level::err: return "\033[31m\033[1m";
        case spdlog::level::critical: return "\033[1m\033[41m";
        default: return "\033[m";
        }
    }

    // A warning of the core's first target, in the same form as every line.
    std::string dropNotice(std::uint64_t dropped)
    {
        const std::string text =
            fmt::format("Dropped {} log lines: standard error did not take them in time", dropped);
        // The message only views the text, which must therefore outlive the render call.
        const spdlog::details::log_msg msg(spdlog::string_view_t(kNoticeTarget), spdlog::level::warn,
                                           spdlog::string_view_t(text.data(), text.size()));
        // This path does not come through sink_it_, so it has to take the mutex for the shared
        // formatter itself.
        std::lock_guard lock(mutex_);
        return render(msg);
    }

    static constexpr const char* kNoticeTarget = "qvr_ffmpeg_core";
    const bool colours_;
    // Declared after colours_, which the drop callback reads through render(): it is initialised
    // later and destroyed earlier.
    LineWriter writer_;
};

// How long the end of the process waits for a reader that takes nothing.
constexpr std::chrono::milliseconds kEndStall {300};
constexpr std::chrono::milliseconds kEndBound {5000};

struct Installed {
    std::array<std::shared_ptr<spdlog::logger>, static_cast<size_t>(Target::Count)> loggers;
    std::shared_ptr<StandardErrorSink> sink;
};

// Null until install() has finished, then set once and never changed or freed, so a loaded pointer
// stays usable.
std::atomic<Installed*> g_installed{nullptr};
std::once_flag g_once;

// Has no sinks and its level is off. It is deliberately never deleted, so references to it stay
// valid even during static destruction.
spdlog::logger& silentLogger()
{
    static spdlog::logger* silent = [] {
        auto* l = new spdlog::logger("qvr_ffmpeg_core.silent");
        l->set_level(spdlog::level::off);
        return l;
    }();
    return *silent;
}

std::string lower(std::string_view s)
{
    std::string r(s);
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // is undefined.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Ignores case. On an unknown word it returns false and leaves `out` unassigned, so callers may
// read it only after true.
bool parseLevel(std::string_view text, spdlog::level::level_enum& out)
{
    const std::string l = lower(text);
    if (l == "trace") out = spdlog::level::trace;
    else if (l == "debug") out = spdlog::level::debug;
    else if (l == "info") out = spdlog::level::info;
    else if (l == "warn" || l == "warning") out = spdlog::level::warn;
    else if (l == "error") out = spdlog::level::err;
    else if (l == "off" || l == "none") out = spdlog::level::off;
    else return false;
    return true;
}

} // namespace

const char* targetName(Target t)
{
    return kNames.at(static_cast<size_t>(t));
}

// The longest matching name wins, whatever the order of the entries; the default counts only when
// none matches, and without a default the result is off. A name covers itself and its "::"
// children: "qvr_ffmpeg_core::decoder" covers "qvr_ffmpeg_core::decoder::ffmpeg_decoder", but
// "qvr_ffmpeg_core::dec" covers neither.
spdlog::level::level_enum Filter::levelFor(std::string_view target) const
{
    size_t best = 0;
    bool found = false;
    auto level = hasDefault ? defaultLevel : spdlog::level::off;
    for (const auto& [name, lvl] : targets) {
        const bool matches = target == name
            || (target.size() > name.size() && target.substr(0, name.size()) == name
                && target.substr(name.size(), 2) == "::");
        // Two matching names of equal length are the same name, so >= lets the later of repeated
        // entries win.
        if (matches && (!found || name.size() >= best)) {
            found = true;
            best = name.size();
            level = lvl;
        }
    }
    return level;
}

// Reads comma-separated items: "info,qvr_ffmpeg_core::decoder=debug" gives the default info and
// one target at debug. A later default replaces an earlier one, and an item whose level after "="
// is unknown is dropped.
Filter parseFilter(std::string_view spec)
{
    Filter f;
    while (!spec.empty()) {
        const size_t comma = spec.find(',');
        std::string_view item = trim(spec.substr(0, comma));
        // The last item has no comma; emptying the rest ends the loop.
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (item.empty())
            continue;
        const size_t eq = item.find('=');
        spdlog::level::level_enum lvl;
        if (eq == std::string_view::npos) {
            if (parseLevel(item, lvl)) {
                f.hasDefault = true;
                f.defaultLevel = lvl;
            } else {
                // A bare target name enables everything for it.
                f.targets.emplace_back(std::string(item), spdlog::level::trace);
            }
        } else if (parseLevel(trim(item.substr(eq + 1)), lvl)) {
            f.targets.emplace_back(std::string(trim(item.substr(0, eq))), lvl);
        }
    }
    return f;
}

spdlog::logger& get(Target t)
{
    // Acquire pairs with the release store in install(), so a thread that sees the pointer also
    // sees the filled logger array.
    Installed* inst = g_installed.load(std::memory_order_acquire);
    if (!inst)
        return silentLogger();
    return *inst->loggers[static_cast<size_t>(t)];
}

// Repeated or concurrent calls build the loggers once, and the environment is read only then. With
// NATIVE_CORE_LOG unset the filter is "info".
void install()
{
    std::call_once(g_once, [] {
        const char* filterEnv = std::getenv("NATIVE_CORE_LOG");
        const Filter filter = parseFilter(filterEnv ? filterEnv : "info");

        spdlog::color_mode mode = spdlog::color_mode::automatic;
        if (const char* style = std::getenv("NATIVE_CORE_LOG_STYLE")) {
            const std::string s = lower(style);
            if (s == "always") mode = spdlog::color_mode::always;
            else if (s == "never") mode = spdlog::color_mode::never;
        }
        auto sink = std::make_shared<StandardErrorSink>(mode);
        // "%^" and "%$" enclose the level, giving render() its colour range; the UTC setting makes
        // the literal "Z" true.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "[%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc));

        // Lives for the process, like the logger it stands for; its writer's
        // thread may be blocked in a write that nobody completes.
        auto* inst = new Installed;
        inst->sink = sink;
        for (size_t i = 0; i < kNames.size(); ++i) {
            auto logger = std::make_shared<spdlog::logger>(kNames[i], sink);
            logger->set_level(filter.levelFor(kNames[i]));
            inst->loggers[i] = std::move(logger);
        }
        // Published last, since get() dereferences its entry without checking it.
        g_installed.store(inst, std::memory_order_release);
        // What is still queued at the end goes out, unless nobody reads.
        std::atexit([] { flush(); });
    });
}

// Does nothing before install().
void flush()
{
    if (Installed* inst = g_installed.load(std::memory_order_acquire))
        inst->sink->writer().flush(kEndStall, kEndBound);
}

} // namespace qvr_ffmpeg_core::log
