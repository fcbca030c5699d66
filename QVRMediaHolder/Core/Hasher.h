#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace QVRMediaHolder {

// Feeds values into one 64-bit hash, seeded once per process so that hash
// values are stable within a run and differ between runs (callers must not
// persist them). The record types use it for their hashing rules.
class Hasher {
public:
    Hasher()
        : state_(processSeed())
    {
    }

    void combineBytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            state_ ^= p[i];
            state_ *= 0x100000001b3ULL;
        }
    }
    void combine(std::uint8_t v) { combineBytes(&v, 1); }
    void combine(bool v) { combine(static_cast<std::uint8_t>(v ? 1 : 0)); }
    void combine(std::int32_t v) { combine(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
    void combine(std::int64_t v) { combine(static_cast<std::uint64_t>(v)); }
    void combine(std::uint32_t v) { combine(static_cast<std::uint64_t>(v)); }
    void combine(std::uint64_t v) { combineBytes(&v, sizeof v); }
    // Numerically equal values hash alike: 0 and -0 give the same bits.
    void combine(double v) { combine(std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v)); }
    void combine(float v) { combine(std::bit_cast<std::uint32_t>(v == 0 ? 0.0f : v)); }
    // Length-terminated so that ("ab","c") and ("a","bc") differ.
    void combine(std::string_view v)
    {
        combineBytes(v.data(), v.size());
        combine(static_cast<std::uint64_t>(v.size()));
    }
    // Presence first, then the value.
    template <class T>
    void combine(const std::optional<T>& v)
    {
        if (v) {
            combine(static_cast<std::uint8_t>(1));
            combine(*v);
        } else {
            combine(static_cast<std::uint8_t>(0));
        }
    }
    template <class T>
        requires requires(const T& t, Hasher& h) { t.hash(h); }
    void combine(const T& v)
    {
        v.hash(*this);
    }

    std::size_t finalize() const
    {
        // splitmix64 finalizer for avalanche.
        std::uint64_t z = state_ + 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<std::size_t>(z ^ (z >> 31));
    }

    // A random seed chosen on first use, the same for the rest of the run.
    static std::uint64_t processSeed();

private:
    std::uint64_t state_;
};

} // namespace QVRMediaHolder
