#pragma once
// A coded record with one field of every kind, shared by the damaged-input
// tests and the fuzzer, so damaged trees also go through the typed readers
// (widths, base64, dates, ids, URLs, nesting).
#include "Platform/Foundation/Coding.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace codingtest {

using namespace platform::coding;

struct Item {
    std::int32_t count = 0;
    std::uint8_t small = 0;
    std::optional<std::string> name;
    std::vector<double> levels;
    platform::Data bytes;
    platform::Date when;
    std::map<std::string, std::int64_t> table;
    std::optional<platform::UUID> id;
    std::optional<platform::Url> url;
    std::vector<Item> children;
};

inline void encode(Encoder& e, const Item& v)
{
    auto c = e.keyed();
    c.encode("count", v.count);
    c.encode("small", v.small);
    c.encodeIfPresent("name", v.name);
    c.encode("levels", v.levels);
    c.encode("bytes", v.bytes);
    c.encode("when", v.when);
    c.encode("table", v.table);
    c.encodeIfPresent("id", v.id);
    c.encodeIfPresent("url", v.url);
    c.encode("children", v.children);
}

inline void decode(Decoder& d, Item& v)
{
    auto c = d.keyed();
    c.decode("count", v.count);
    c.decode("small", v.small);
    c.decodeIfPresent("name", v.name);
    c.decode("levels", v.levels);
    c.decode("bytes", v.bytes);
    c.decode("when", v.when);
    c.decode("table", v.table);
    c.decodeIfPresent("id", v.id);
    c.decodeIfPresent("url", v.url);
    c.decode("children", v.children);
}

} // namespace codingtest
