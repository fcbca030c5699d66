#include "qvr-ffmpeg-core/src/Logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qvr_ffmpeg_core::log {

namespace {

constexpr std::array<const char*, static_cast<size_t>(Target::Count)> kNames = {
    "qvr_ffmpeg_core",
    "qvr_ffmpeg_core::ffi",
    "qvr_ffmpeg_core::decoder",
    "qvr_ffmpeg_core::decoder::ffmpeg_decoder",
    "qvr_ffmpeg_core::threading",
};

struct Installed {
    std::array<std::shared_ptr<spdlog::logger>, static_cast<size_t>(Target::Count)> loggers;
};

std::atomic<Installed*> g_installed{nullptr};
std::once_flag g_once;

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

spdlog::level::level_enum Filter::levelFor(std::string_view target) const
{
    size_t best = 0;
    bool found = false;
    auto level = hasDefault ? defaultLevel : spdlog::level::off;
    for (const auto& [name, lvl] : targets) {
        const bool matches = target == name
            || (target.size() > name.size() && target.substr(0, name.size()) == name
                && target.substr(name.size(), 2) == "::");
        if (matches && (!found || name.size() >= best)) {
            found = true;
            best = name.size();
            level = lvl;
        }
    }
    return level;
}

Filter parseFilter(std::string_view spec)
{
    Filter f;
    while (!spec.empty()) {
        const size_t comma = spec.find(',');
        std::string_view item = trim(spec.substr(0, comma));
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
    Installed* inst = g_installed.load(std::memory_order_acquire);
    if (!inst)
        return silentLogger();
    return *inst->loggers[static_cast<size_t>(t)];
}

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
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);

        auto* inst = new Installed; // lives for the process, like the logger it stands for
        for (size_t i = 0; i < kNames.size(); ++i) {
            auto logger = std::make_shared<spdlog::logger>(kNames[i], sink);
            logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n] %v", spdlog::pattern_time_type::utc);
            logger->set_level(filter.levelFor(kNames[i]));
            logger->flush_on(spdlog::level::warn);
            inst->loggers[i] = std::move(logger);
        }
        g_installed.store(inst, std::memory_order_release);
    });
}

} // namespace qvr_ffmpeg_core::log
