#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Coding.h"

namespace QVRMediaHolder {

// The user's notes on one media item. Every field can be replaced.
struct UserAnnotations {
    std::vector<std::string> tags;
    std::optional<std::string> notes;
    // Media time in seconds → label; at most one label per exact time.
    std::map<double, std::string> markers;
    std::optional<double> inPoint;
    std::optional<double> outPoint;
    std::optional<std::int64_t> rating;

    static UserAnnotations empty() { return {}; }

    friend bool operator==(const UserAnnotations&, const UserAnnotations&) = default;
};

// Keyed: "tags", "notes", "markers", "inPoint", "outPoint", "rating" (the
// optional ones only when present). The markers are one flat list alternating
// time and label; a list of odd length, or a time that is not a number, fails
// decoding.
void encode(platform::coding::Encoder& encoder, const UserAnnotations& value);
void decode(platform::coding::Decoder& decoder, UserAnnotations& value);

} // namespace QVRMediaHolder
