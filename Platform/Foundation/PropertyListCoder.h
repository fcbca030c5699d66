#pragma once

#include <cstdint>
#include <span>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Data.h"

namespace platform::coding {

// Binary property list ("bplist00") of a value tree. Data and dates are
// native (dates keep the full double of seconds since 2001-01-01 UTC);
// integers above INT64_MAX are written as 16-byte integers; null, which
// property lists lack, is written as the text "$null" as the platform's
// encoder does. A text that is not UTF-8 throws EncodingError.
platform::Data toBinaryPropertyList(const Value& value);

// The most memory the tree of one property list may take, whatever the size
// of its bytes.
inline constexpr std::uint64_t maxPropertyListTreeBytes = std::uint64_t {256} << 20;

// Reads a binary property list. Anything malformed (bad header, offsets out
// of range, cycles, nesting deeper than maxCodingDepth, non-text keys, broken
// UTF-16, objects shared so often that the tree would outgrow a fixed multiple
// of the input or maxPropertyListTreeBytes) throws DecodingError::dataCorrupted
// at the top level. The text "$null" reads as null.
Value parseBinaryPropertyList(std::span<const std::uint8_t> bytes);

class PropertyListEncoder {
public:
    template <class T>
    platform::Data encode(const T& value) const
    {
        return toBinaryPropertyList(encodeToValue(value));
    }
};

class PropertyListDecoder {
public:
    template <class T>
    T decode(const platform::Data& data) const
    {
        return decodeFromValue<T>(parseBinaryPropertyList(data.span()));
    }
};

} // namespace platform::coding
