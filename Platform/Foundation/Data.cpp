/*
 * Copies, slices and base64-codes an owned byte vector. Construction from a pointer, from text and
 * from a slice all pass through append, so its handling of empty input covers them too. Encoder
 * and decoder share one alphabet, from which the decode table is derived at compile time.
 */
#include "Platform/Foundation/Data.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

Data::Data(const void* bytes, std::size_t count)
{
    append(bytes, count);
}

Data Data::fromString(std::string_view text)
{
    return Data(text.data(), text.size());
}

void Data::append(const void* bytes, std::size_t count)
{
    // Returning early lets an empty view with a null pointer through without pointer arithmetic on
    // it.
    if (count == 0)
        return;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + count);
}

Data Data::subdata(std::size_t offset, std::size_t length) const
{
    // This test must come first: it keeps the subtraction below from wrapping. Comparing length
    // with what remains also avoids the sum offset + length, which could overflow. With 10 bytes,
    // offset 8 and length 5 give 2 bytes.
    if (offset >= bytes_.size())
        return {};
    const std::size_t n = std::min(length, bytes_.size() - offset);
    return Data(bytes_.data() + offset, n);
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table{};
    // Zero is the value of 'A', so unused entries need -1 to be told apart.
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

} // namespace

std::string Data::base64EncodedString() const
{
    std::string out;
    out.reserve((bytes_.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes_.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46 and so "TWFu".
        const std::uint32_t v = (bytes_[i] << 16) | (bytes_[i + 1] << 8) | bytes_[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes_.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero bits: "M" gives 19 and 16, so "TQ==".
        const std::uint32_t v = bytes_[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes_[i] << 16) | (bytes_[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Data> Data::fromBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only in the last two places of the final quantum.
                if (!last || k < 2)
                    return std::nullopt;
                ++padding;
                // Shifting in zeros keeps the earlier digits in place, so "TQ==" still ends as
                // 0x4D0000 and yields the single byte 0x4D.
                v <<= 6;
                continue;
            }
            if (padding > 0)
                return std::nullopt;
            // Without the unsigned cast, a byte above 127 could become a negative index where char
            // is signed.
            const int d = kDecode[static_cast<unsigned char>(c)];
            if (d < 0)
                return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(v));
    }
    return Data(std::move(out));
}

} // namespace platform
