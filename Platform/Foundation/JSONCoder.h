#pragma once

#include <string>
#include <string_view>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Data.h"

namespace platform::coding {

// JSON text of a value tree (nlohmann::ordered_json underneath). Data is
// written as base64 text, dates as a double of seconds since 2001-01-01 UTC,
// unsigned integers above INT64_MAX as unsigned numbers. A non-finite double
// or a text that is not UTF-8 throws EncodingError with its coding path.
struct JSONWriteOptions {
    bool prettyPrinted = false;
    bool sortedKeys = false;
};
std::string toJSON(const Value& value, const JSONWriteOptions& options = {});

// Parses JSON text into a value tree; invalid JSON (or nesting deeper than
// maxCodingDepth) throws DecodingError::dataCorrupted at the top level.
Value parseJSON(std::string_view text);

class JSONEncoder {
public:
    JSONWriteOptions options;

    template <class T>
    platform::Data encode(const T& value) const
    {
        return platform::Data::fromString(toJSON(encodeToValue(value), options));
    }
    template <class T>
    std::string encodeToString(const T& value) const
    {
        return toJSON(encodeToValue(value), options);
    }
};

class JSONDecoder {
public:
    template <class T>
    T decode(const platform::Data& data) const
    {
        return decodeFromValue<T>(parseJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
    }
    template <class T>
    T decode(std::string_view text) const
    {
        return decodeFromValue<T>(parseJSON(text));
    }
};

} // namespace platform::coding
