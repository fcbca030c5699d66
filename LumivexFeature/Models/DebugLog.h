#pragma once

#include <string>
#include <string_view>

#include "Platform/Foundation/Clock.h"

namespace LumivexFeature {

// The loading roads' and play()'s plain-text trace: lines "[" + ISO 8601 UTC
// time + "] " + message, appended, the message's control characters escaped
// as on standard output and error. Each line opens and closes the file.
//
// The file sits in a shared directory, where anyone may have put something
// at its path first: it is opened without following a symbolic link, without
// waiting (a FIFO), created private to the user (0600), and written only when
// it is a regular file of the user with no other name (no hard link to it
// elsewhere). Anything else at the path is skipped, with
// one warning; other failures drop the line silently.
class DebugLog {
public:
    static constexpr std::string_view defaultPath = "/tmp/Lumivex_debug.log";

    explicit DebugLog(std::string path = std::string(defaultPath), const platform::Clock& clock = platform::systemClock());

    const std::string& path() const { return path_; }
    void write(std::string_view message) const;

private:
    void skip() const;

    std::string path_;
    const platform::Clock& clock_;
    // Whether the warning about something else at the path has been given.
    mutable bool warned_ = false;
};

} // namespace LumivexFeature
