#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An owned, immutable-by-convention byte string (a value type).
class Data {
public:
    Data() = default;
    explicit Data(std::vector<std::uint8_t> bytes)
        : bytes_(std::move(bytes))
    {
    }
    Data(const void* bytes, std::size_t count);
    // The bytes of a text, without a terminator.
    static Data fromString(std::string_view text);

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    std::size_t count() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool isEmpty() const { return bytes_.empty(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& mutableBytes() { return bytes_; }
    std::span<const std::uint8_t> span() const { return bytes_; }
    std::uint8_t operator[](std::size_t i) const { return bytes_.at(i); }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }

    void append(const void* bytes, std::size_t count);
    void append(const Data& other) { append(other.data(), other.size()); }
    // Bytes [offset, offset + length) clamped to the data.
    Data subdata(std::size_t offset, std::size_t length) const;
    // The bytes as a std::string (no text decoding).
    std::string toString() const { return std::string(bytes_.begin(), bytes_.end()); }

    // Standard base64 with padding, no line breaks.
    std::string base64EncodedString() const;
    // Decodes standard base64 (padding required, no white space); nullopt when
    // the text is not valid base64.
    static std::optional<Data> fromBase64(std::string_view text);

    friend bool operator==(const Data&, const Data&) = default;

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace platform
