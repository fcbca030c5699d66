#pragma once

#include <cstdlib>
#include <string_view>

namespace lumivex::testing {

// Whether this run is CI's (.ci/run exports CI=true). Some test files are
// made only where the machine's ffmpeg has the encoder for them: a developer
// without it skips the tests that need them, while CI's machine has every
// encoder the media script asks for, so there a missing file is a failure.
inline bool underCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

} // namespace lumivex::testing
