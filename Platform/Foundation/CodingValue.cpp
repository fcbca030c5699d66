/*
 * Keeps an object's entries in a vector, which holds their order, beside an optional hash index
 * from key to position. Non-const lookup and set() build that index on demand, const lookup uses
 * it only when it is already there, and handing out the entries for editing discards it. Values
 * add normalised integers and null-tolerant access to members and elements. The UTF-8 check at the
 * end works on plain bytes and touches no tree.
 */
#include "Platform/Foundation/CodingValue.h"

#include <limits>

#include <unordered_map>

namespace platform::coding {

struct Object::Index {
    // Being transparent, together with equal_to<>, lets find() take a string_view without building
    // a std::string for each lookup.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> positions;
};

// The index stores positions rather than pointers, so a copy of it is equally valid for the copied
// entries.
Object::Object(const Object& other)
    : entries_(other.entries_)
    , index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr)
{
}

Object& Object::operator=(const Object& other)
{
    if (this != &other) {
        entries_ = other.entries_;
        index_ = other.index_ ? std::make_unique<Index>(*other.index_) : nullptr;
    }
    return *this;
}

// Defaulted here because the header only declares Index, and unique_ptr needs the complete type to
// destroy it.
Object::Object() = default;
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

std::vector<Object::Entry>& Object::entries()
{
    // Keys must not be changed through this reference after a later set() or non-const find(), as
    // the index rebuilt by then would go stale.
    index_.reset();
    return entries_;
}

Object::Index& Object::ensureIndex()
{
    if (!index_) {
        auto index = std::make_unique<Index>();
        index->positions.reserve(entries_.size());
        // try_emplace keeps the first position of a duplicate key, matching the scan in the const
        // find(): keys a, b, a map a to 0.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            index->positions.try_emplace(entries_[i].first, i);
        index_ = std::move(index);
    }
    return *index_;
}

const Value* Object::find(std::string_view key) const
{
    if (index_) {
        auto it = index_->positions.find(key);
        return it == index_->positions.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& entry : entries_)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

Value* Object::find(std::string_view key)
{
    auto& positions = ensureIndex().positions;
    auto it = positions.find(key);
    return it == positions.end() ? nullptr : &entries_[it->second].second;
}

std::size_t Object::set(std::string key, Value value)
{
    auto& positions = ensureIndex().positions;
    if (auto it = positions.find(key); it != positions.end()) {
        entries_[it->second].second = std::move(value);
        return it->second;
    }
    // The key is copied here before the next line moves it, and the size before appending is the
    // new entry's position.
    positions.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.size() - 1;
}

Value& Object::valueAt(std::size_t position) { return entries_[position].second; }

Value Value::unsignedInteger(std::uint64_t v)
{
    // Equality also compares the stored alternative, so 5 must be stored as signed whichever
    // factory made it.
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
        // The distance includes the lead byte, so extra + 1 bytes must remain.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 yields 0, below 0x80.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

} // namespace detail

} // namespace platform::coding
