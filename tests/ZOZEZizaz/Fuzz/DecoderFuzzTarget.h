#pragma once

#include <cstddef>
#include <cstdint>

namespace decoderfuzz {

// Writes the input to a scratch file whose extension the first byte picks,
// opens it with the decoder wrapper and decodes a few pictures and audio
// blocks, with one seek; errors are expected, crashes are not.
void decodeBytes(const std::uint8_t* data, std::size_t size);

} // namespace decoderfuzz
