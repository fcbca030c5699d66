#include "Platform/Foundation/CodingValue.h"

#include <limits>

namespace platform::coding {

const Value* Object::find(std::string_view key) const
{
    for (const auto& entry : entries_)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

Value* Object::find(std::string_view key)
{
    for (auto& entry : entries_)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

std::size_t Object::set(std::string key, Value value)
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key) {
            entries_[i].second = std::move(value);
            return i;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.size() - 1;
}

Value Value::unsignedInteger(std::uint64_t v)
{
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return integer(static_cast<std::int64_t>(v));
    return Value(Storage(std::in_place_index<3>, v));
}

const Value* Value::member(std::string_view key) const
{
    const Object* o = asObject();
    return o ? o->find(key) : nullptr;
}

const Value* Value::element(std::size_t index) const
{
    const Array* a = asArray();
    return (a && index < a->size()) ? &(*a)[index] : nullptr;
}

std::string_view Value::kindDescription() const
{
    switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return "a bool";
    case Kind::integer:
    case Kind::unsignedInteger:
    case Kind::real: return "a number";
    case Kind::string: return "a string";
    case Kind::data: return "data";
    case Kind::date: return "a date";
    case Kind::array: return "an array";
    case Kind::object: return "a dictionary";
    }
    return "a value";
}

namespace detail {

bool isValidUTF8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        std::uint32_t cp = 0;
        std::uint32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

} // namespace detail

} // namespace platform::coding
