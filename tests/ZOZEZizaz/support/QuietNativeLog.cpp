// The native core logs every decoded picture at info level; the tests keep
// its warnings and errors only, unless the environment asks otherwise.
#include <cstdlib>

namespace {

const bool quiet = [] {
    ::setenv("NATIVE_CORE_LOG", "warn", 0);
    return true;
}();

} // namespace
