#pragma once

#include <spdlog/logger.h>

#include <string>
#include <string_view>
#include <vector>

namespace qvr_ffmpeg_core::log {

// Log targets, named after the core's modules.
enum class Target { Core, Ffi, Decoder, FFmpeg, Threading, Count };

const char* targetName(Target t);

// The logger of a target. Before `install` every logger drops everything.
spdlog::logger& get(Target t);

// Builds the process-wide logger on standard error from NATIVE_CORE_LOG
// (filter, default "info") and NATIVE_CORE_LOG_STYLE (colour). Only the
// first call installs; later calls change nothing.
void install();

// A parsed filter: an optional default level and per-target levels.
struct Filter {
    bool hasDefault = false;
    spdlog::level::level_enum defaultLevel = spdlog::level::off;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    // The level for a target: the longest matching target prefix (at a "::"
    // boundary) wins, then the default, else off.
    spdlog::level::level_enum levelFor(std::string_view target) const;
};

// Parses "level" and "target=level" items separated by commas. Unknown
// levels are ignored.
Filter parseFilter(std::string_view spec);

} // namespace qvr_ffmpeg_core::log

namespace qvr_ffmpeg_core::log::levels {
inline constexpr auto trace = spdlog::level::trace;
inline constexpr auto debug = spdlog::level::debug;
inline constexpr auto info = spdlog::level::info;
inline constexpr auto warn = spdlog::level::warn;
inline constexpr auto error = spdlog::level::err;
} // namespace qvr_ffmpeg_core::log::levels

// QVR_LOG(Target, level, "format {}", args...): level is trace, debug, info,
// warn or error; arguments are only formatted when the level is enabled.
#define QVR_LOG(tgt, lvl, ...)                                                                \
    do {                                                                                      \
        auto& qvr_lg_ = ::qvr_ffmpeg_core::log::get(::qvr_ffmpeg_core::log::Target::tgt);     \
        if (qvr_lg_.should_log(::qvr_ffmpeg_core::log::levels::lvl))                          \
            qvr_lg_.log(::qvr_ffmpeg_core::log::levels::lvl, __VA_ARGS__);                    \
    } while (0)
