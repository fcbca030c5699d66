#pragma once

#include <string>
#include <string_view>

#include "Platform/Foundation/Clock.h"

namespace LumivexFeature {

// The loading roads' and play()'s plain-text trace: lines "[" + ISO 8601 UTC
// time + "] " + message, appended. Each line opens and closes the file.
//
// The file sits in a shared directory, so it is opened without following a
// symbolic link, created private to the user (0600), and nothing is written
// into a file that belongs to another user. Failures are silent.
class DebugLog {
public:
    static constexpr std::string_view defaultPath = "/tmp/Lumivex_debug.log";

    explicit DebugLog(std::string path = std::string(defaultPath), const platform::Clock& clock = platform::systemClock());

    const std::string& path() const { return path_; }
    void write(std::string_view message) const;

private:
    std::string path_;
    const platform::Clock& clock_;
};

} // namespace LumivexFeature
