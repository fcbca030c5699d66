#pragma once

#include <cstddef>
#include <cstdint>

namespace probefuzz {

// Writes the input to a scratch file whose extension the first byte picks
// and probes it; errors are expected, crashes are not.
void probeBytes(const std::uint8_t* data, std::size_t size);
std::size_t extensionCount();

} // namespace probefuzz
