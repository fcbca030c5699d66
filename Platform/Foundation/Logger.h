#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Format.h"

namespace spdlog {
class logger;
}

namespace platform {

enum class LogLevel { Debug, Info, Notice, Warning, Error, Fault };

// A logger for one subsystem and category, named "subsystem.category".
// Messages at or above the level from the environment variable LUMIVEX_LOG
// ("debug", "info", "notice", "warning", "error", "fault" or "off"; default
// "info") go to standard error through spdlog; every message also reaches the
// active LogCapture objects. Safe to use from any thread.
//
// With arguments the message is a printf-style format (see platform::format:
// "%{public}" markers are dropped, "%{bool}d" prints true/false). Without
// arguments it is logged as it is, so a text from outside never acts as a format.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }
    const std::string& name() const { return name_; }

    // Whether a message of this level goes anywhere.
    bool isEnabled(LogLevel level) const;

    void log(LogLevel level, std::string_view message) const;

    template <typename... Args>
    void debug(std::string_view spec, const Args&... args) const { emit(LogLevel::Debug, spec, args...); }
    template <typename... Args>
    void info(std::string_view spec, const Args&... args) const { emit(LogLevel::Info, spec, args...); }
    template <typename... Args>
    void notice(std::string_view spec, const Args&... args) const { emit(LogLevel::Notice, spec, args...); }
    template <typename... Args>
    void warning(std::string_view spec, const Args&... args) const { emit(LogLevel::Warning, spec, args...); }
    template <typename... Args>
    void error(std::string_view spec, const Args&... args) const { emit(LogLevel::Error, spec, args...); }
    template <typename... Args>
    void fault(std::string_view spec, const Args&... args) const { emit(LogLevel::Fault, spec, args...); }

    // The level read from LUMIVEX_LOG at first use.
    static LogLevel environmentLevel();

private:
    template <typename... Args>
    void emit(LogLevel level, std::string_view spec, const Args&... args) const
    {
        if (!isEnabled(level))
            return;
        if constexpr (sizeof...(Args) == 0)
            log(level, spec);
        else
            log(level, platform::format(spec, args...));
    }

    std::string subsystem_;
    std::string category_;
    std::string name_;
    std::shared_ptr<spdlog::logger> logger_;
};

struct LogRecord {
    std::string loggerName; // "subsystem.category"
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

// Collects every message logged while it exists, at every level and
// regardless of LUMIVEX_LOG, for tests. Several captures may be active at once.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Records of one logger ("subsystem.category").
    std::vector<LogRecord> records(std::string_view loggerName) const;
    // Whether a record of that category has exactly this message.
    bool contains(std::string_view category, std::string_view message) const;
    void clear();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace platform
