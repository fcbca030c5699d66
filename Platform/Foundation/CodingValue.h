#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <memory>
#include <vector>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"

namespace platform::coding {

class Value;

// Deepest nesting of arrays and objects the format parsers accept; deeper input
// is refused as corrupted rather than risking the stack.
inline constexpr int maxCodingDepth = 512;

// An ordered keyed object: keys keep the order they were first set in.
class Object {
public:
    using Entry = std::pair<std::string, Value>;

    Object();
    Object(const Object& other);
    Object& operator=(const Object& other);
    Object(Object&& other) noexcept;
    Object& operator=(Object&& other) noexcept;
    ~Object();

    // Defined after Value (clang needs the complete entry type for these).
    std::size_t size() const;
    bool empty() const;

    // The value under `key`, or null when the key is absent.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Sets `key` to `value`: replaces the value in place when the key exists,
    // appends otherwise. Returns the entry's position.
    std::size_t set(std::string key, Value value);

    // The value of the entry at `position` (< size()); keeps the key index.
    Value& valueAt(std::size_t position);

    const std::vector<Entry>& entries() const { return entries_; }
    // Direct access may change keys, so it drops the key index; the next
    // set() or non-const find() rebuilds it, until then const lookups scan.
    std::vector<Entry>& entries();
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    friend bool operator==(const Object& a, const Object& b);

private:
    struct Index;
    Index& ensureIndex();

    std::vector<Entry> entries_;
    // Key → position of its (first) entry, so that building and reading large
    // objects stays linear; absent until first needed and after direct edits
    // of the entries. Never changed by const members. Held by pointer so that
    // every Value stays as small as before.
    std::unique_ptr<Index> index_;
};

using Array = std::vector<Value>;

// A format-neutral coded value: what the encoders produce and the decoders read.
// The JSON and property-list backends translate it to and from bytes.
//
// Integers are kept as signed 64-bit values; only values above INT64_MAX are
// stored as unsigned, so every integer has exactly one representation.
class Value {
public:
    enum class Kind {
        null,
        boolean,
        integer,         // signed 64-bit
        unsignedInteger, // unsigned 64-bit above INT64_MAX
        real,
        string,
        data,
        date,
        array,
        object,
    };

    Value() = default; // null

    static Value null() { return Value(); }
    static Value boolean(bool v) { return Value(Storage(std::in_place_index<1>, v)); }
    static Value integer(std::int64_t v) { return Value(Storage(std::in_place_index<2>, v)); }
    static Value unsignedInteger(std::uint64_t v);
    static Value real(double v) { return Value(Storage(std::in_place_index<4>, v)); }
    static Value string(std::string v) { return Value(Storage(std::in_place_index<5>, std::move(v))); }
    static Value data(platform::Data v) { return Value(Storage(std::in_place_index<6>, std::move(v))); }
    static Value date(platform::Date v) { return Value(Storage(std::in_place_index<7>, v)); }
    static Value array(Array v = {}) { return Value(Storage(std::in_place_index<8>, std::move(v))); }
    static Value object(Object v = {}) { return Value(Storage(std::in_place_index<9>, std::move(v))); }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isNumber() const { return kind() == Kind::integer || kind() == Kind::unsignedInteger || kind() == Kind::real; }

    // Typed access; nullptr when the value is of another kind.
    const bool* asBool() const { return std::get_if<1>(&storage_); }
    const std::int64_t* asInteger() const { return std::get_if<2>(&storage_); }
    const std::uint64_t* asUnsignedInteger() const { return std::get_if<3>(&storage_); }
    const double* asReal() const { return std::get_if<4>(&storage_); }
    const std::string* asString() const { return std::get_if<5>(&storage_); }
    const platform::Data* asData() const { return std::get_if<6>(&storage_); }
    const platform::Date* asDate() const { return std::get_if<7>(&storage_); }
    const Array* asArray() const { return std::get_if<8>(&storage_); }
    Array* asArray() { return std::get_if<8>(&storage_); }
    const Object* asObject() const { return std::get_if<9>(&storage_); }
    Object* asObject() { return std::get_if<9>(&storage_); }

    // Object member by key; nullptr when this is not an object or lacks the key.
    const Value* member(std::string_view key) const;
    // Array element; nullptr when this is not an array or the index is out of range.
    const Value* element(std::size_t index) const;

    // "null", "a bool", "a number", "a string", "data", "a date", "an array", "a dictionary".
    std::string_view kindDescription() const;

    // Structural equality; reals compare with ==, objects in order.
    friend bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                                 platform::Data, platform::Date, Array, Object>;
    explicit Value(Storage s)
        : storage_(std::move(s))
    {
    }
    Storage storage_;
};

inline bool operator==(const Object& a, const Object& b) { return a.entries_ == b.entries_; }
inline std::size_t Object::size() const { return entries_.size(); }
inline bool Object::empty() const { return entries_.empty(); }
inline std::vector<Object::Entry>::const_iterator Object::begin() const { return entries_.begin(); }
inline std::vector<Object::Entry>::const_iterator Object::end() const { return entries_.end(); }

namespace detail {
// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool isValidUTF8(std::string_view text);
} // namespace detail

} // namespace platform::coding
