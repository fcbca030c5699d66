/*
 * Draws one 64-bit seed from two random_device values, inside a function-local static whose
 * initialization is thread-safe.
 */
#include "QVRMediaHolder/Core/Hasher.h"

#include <random>

namespace QVRMediaHolder {

std::uint64_t Hasher::processSeed()
{
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
    }();
    return seed;
}

} // namespace QVRMediaHolder
