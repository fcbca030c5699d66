#include "Platform/Foundation/Logger.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

#include <QString>
#include <QtGlobal>

#include "Platform/Foundation/LineWriter.h"

namespace platform {

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

namespace {

constexpr int kOff = 100;

int rankOf(LogLevel level)
{
    return static_cast<int>(level);
}

spdlog::level::level_enum spdlogLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info:
    case LogLevel::Notice: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Fault: return spdlog::level::critical;
    }
    return spdlog::level::info;
}

// The threshold from LUMIVEX_LOG as a rank (kOff silences the output).
int thresholdFromEnvironment()
{
    const char* value = std::getenv("LUMIVEX_LOG");
    if (value == nullptr)
        return rankOf(LogLevel::Info);
    std::string v(value);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v == "debug" || v == "trace")
        return rankOf(LogLevel::Debug);
    if (v == "info")
        return rankOf(LogLevel::Info);
    if (v == "notice")
        return rankOf(LogLevel::Notice);
    if (v == "warning" || v == "warn")
        return rankOf(LogLevel::Warning);
    if (v == "error")
        return rankOf(LogLevel::Error);
    if (v == "fault" || v == "critical")
        return rankOf(LogLevel::Fault);
    if (v == "off" || v == "none")
        return kOff;
    return rankOf(LogLevel::Info);
}

int threshold()
{
    static const int value = thresholdFromEnvironment();
    return value;
}

// Standard error through a writer of its own: a log call formats its line
// and queues it, and never waits for whoever reads standard error (a pager
// left unscrolled, a terminal paused with Ctrl+S).
class StandardErrorSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    StandardErrorSink()
        : writer_(STDERR_FILENO, writerOptions(this))
    {
    }

    LineWriter& writer() { return writer_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        writer_.write(std::string(line.data(), line.size()));
    }
    // Nothing waits for the reader; flushLogOutput() is the bounded wait.
    void flush_() override {}

private:
    static LineWriter::Options writerOptions(StandardErrorSink* sink)
    {
        LineWriter::Options options;
        options.threadName = "log.stderr";
        options.dropNotice = [sink](std::uint64_t dropped) { return sink->dropNotice(dropped); };
        options.warningLine = [sink](const std::string& text) { return sink->warningLine(text); };
        return options;
    }

    std::string dropNotice(std::uint64_t dropped)
    {
        return warningLine(platform::format("Dropped %llu log lines: standard error did not take them in time",
                                            static_cast<unsigned long long>(dropped)));
    }

    // A warning of its own logger, in the same form as every other line.
    std::string warningLine(const std::string& text)
    {
        const spdlog::details::log_msg msg(spdlog::string_view_t("Lumivex.Log"), spdlog::level::warn,
                                           spdlog::string_view_t(text.data(), text.size()));
        spdlog::memory_buf_t line;
        std::lock_guard lock(mutex_);
        formatter_->format(msg, line);
        return std::string(line.data(), line.size());
    }

    LineWriter writer_;
};

// How long the end of the process waits for a reader that takes nothing.
constexpr std::chrono::milliseconds kEndStall {300};
constexpr std::chrono::milliseconds kEndBound {5000};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    std::shared_ptr<StandardErrorSink> sink;
    std::vector<std::shared_ptr<LogCapture::State>> captures;
    std::atomic<int> captureCount{0};
};

Registry& registry()
{
    // Never destroyed: loggers may be used from static destructors and
    // threads that outlive main().
    static Registry* instance = new Registry;
    return *instance;
}

// The caller holds the registry's mutex.
const std::shared_ptr<StandardErrorSink>& sinkLocked(Registry& r)
{
    if (!r.sink) {
        r.sink = std::make_shared<StandardErrorSink>();
        r.sink->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] [%l] %v");
        // What is still queued at the end goes out, unless nobody reads.
        std::atexit([] { flushLogOutput(); });
    }
    return r.sink;
}

// Qt's own messages, in Qt's own form, through the same writer.
void qtMessageToStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    writeLineToStandardError(qFormatLogMessage(type, context, message).toStdString());
    if (type == QtFatalMsg)
        flushLogOutput(); // Qt aborts next
}

std::shared_ptr<spdlog::logger> loggerNamed(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.loggers[name];
    if (!slot) {
        sinkLocked(r);
        // Not registered with spdlog's global registry: names stay ours.
        slot = std::make_shared<spdlog::logger>(name, r.sink);
        slot->set_level(spdlog::level::trace);
    }
    return slot;
}

} // namespace

LineWriter& detail::logWriter()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return sinkLocked(r)->writer();
}

void writeLineToStandardError(std::string_view line)
{
    std::shared_ptr<StandardErrorSink> sink;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        sink = sinkLocked(r);
    }
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    if (whole.empty() || whole.back() != '\n')
        whole.push_back('\n');
    sink->writer().write(std::move(whole));
}

void writeLastLine(std::string_view line)
{
    writeLineToStandardError(line);
    flushLogOutput();
}

void sendQtMessagesToStandardError()
{
    qInstallMessageHandler(qtMessageToStandardError);
}

std::optional<std::string> startLineWritersAhead()
{
    if (auto refused = detail::printedLinesWriter().startThread())
        return refused;
    return detail::logWriter().startThread();
}

void flushLogOutput()
{
    flushPrintedLines();
    std::shared_ptr<StandardErrorSink> sink;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        sink = r.sink;
    }
    if (sink)
        sink->writer().flush(kEndStall, kEndBound);
    // Once standard output and error are captured: everything written to
    // them so far, by the player and every library, reaches their readers
    // now, what the C library still holds for them included.
    std::fflush(stdout);
    std::fflush(stderr);
    qvr_ffmpeg_core::log::deliverCapturedLinesNow();
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem))
    , category_(std::move(category))
    , name_(subsystem_ + "." + category_)
    , logger_(loggerNamed(name_))
{
}

LogLevel Logger::environmentLevel()
{
    const int t = threshold();
    return t >= kOff ? LogLevel::Fault : static_cast<LogLevel>(t);
}

bool Logger::isEnabled(LogLevel level) const
{
    return rankOf(level) >= threshold() || registry().captureCount.load(std::memory_order_acquire) > 0;
}

void Logger::log(LogLevel level, std::string_view message) const
{
    Registry& r = registry();
    if (r.captureCount.load(std::memory_order_acquire) > 0) {
        std::vector<std::shared_ptr<LogCapture::State>> captures;
        {
            std::lock_guard lock(r.mutex);
            captures = r.captures;
        }
        for (const auto& c : captures) {
            std::lock_guard lock(c->mutex);
            c->records.push_back(LogRecord{name_, subsystem_, category_, level, std::string(message)});
        }
    }
    if (rankOf(level) >= threshold())
        logger_->log(spdlogLevel(level), spdlog::string_view_t(message.data(), message.size()));
}

LogCapture::LogCapture()
    : state_(std::make_shared<State>())
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.push_back(state_);
    r.captureCount.fetch_add(1, std::memory_order_release);
}

LogCapture::~LogCapture()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), state_), r.captures.end());
    r.captureCount.fetch_sub(1, std::memory_order_release);
}

std::vector<LogRecord> LogCapture::records() const
{
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

std::vector<LogRecord> LogCapture::records(std::string_view loggerName) const
{
    std::lock_guard lock(state_->mutex);
    std::vector<LogRecord> out;
    for (const auto& rec : state_->records)
        if (rec.loggerName == loggerName)
            out.push_back(rec);
    return out;
}

bool LogCapture::contains(std::string_view category, std::string_view message) const
{
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->records.begin(), state_->records.end(),
                       [&](const LogRecord& rec) { return rec.category == category && rec.message == message; });
}

void LogCapture::clear()
{
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
}

} // namespace platform
