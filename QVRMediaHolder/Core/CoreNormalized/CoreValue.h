#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Foundation/Coding.h"
#include "QVRMediaHolder/Core/Hasher.h"

namespace QVRMediaHolder {

// The typed value of one normalized fact. `int_` and `int64` hold the same
// range but are different kinds: the kind takes part in equality, hashing and
// the coded form. (`int_`, `double_` and `bool_` carry a trailing underscore
// because the plain names are reserved in C++.)
class CoreValue {
public:
    enum class Kind : std::uint8_t { int_, int64, double_, bool_, string };

    // Literal-style construction: signed integers make `int_`, floating-point
    // numbers `double_`, booleans `bool_`, texts `string`. `int64` is only
    // made explicitly. Unsigned integers are not accepted, so a size above
    // the signed range cannot wrap silently.
    template <std::signed_integral T>
        requires(!std::same_as<T, char>)
    CoreValue(T value)
        : payload_(std::in_place_index<0>, static_cast<std::int64_t>(value))
    {
    }
    CoreValue(double value)
        : payload_(std::in_place_index<2>, value)
    {
    }
    CoreValue(float value)
        : payload_(std::in_place_index<2>, static_cast<double>(value))
    {
    }
    CoreValue(bool value)
        : payload_(std::in_place_index<3>, value)
    {
    }
    CoreValue(std::string value)
        : payload_(std::in_place_index<4>, std::move(value))
    {
    }
    CoreValue(std::string_view value)
        : payload_(std::in_place_index<4>, std::string(value))
    {
    }
    CoreValue(const char* value)
        : payload_(std::in_place_index<4>, std::string(value != nullptr ? value : ""))
    {
    }

    static CoreValue int_(std::int64_t value) { return CoreValue(value); }
    static CoreValue int64(std::int64_t value)
    {
        CoreValue v(value);
        v.payload_.emplace<1>(value);
        return v;
    }
    static CoreValue double_(double value) { return CoreValue(value); }
    static CoreValue bool_(bool value) { return CoreValue(value); }
    static CoreValue string(std::string value) { return CoreValue(std::move(value)); }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }

    // Typed reads; no conversion beyond these: `int64Value` also answers for
    // `int_`, `doubleValue` for both integer kinds.
    std::optional<std::int64_t> intValue() const;
    std::optional<std::int64_t> int64Value() const;
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;
    std::optional<std::string> stringValue() const;

    // Decimal digits for integers, "%.6g" for doubles, "true"/"false", and a
    // text between double quotes (not escaped).
    std::string description() const;

    // Same kind and equal payloads; doubles with IEEE equality.
    friend bool operator==(const CoreValue& a, const CoreValue& b);

    // Kind index, then payload (-0.0 hashed as 0.0).
    void hash(Hasher& hasher) const;
    std::size_t hashValue() const;

private:
    std::variant<std::int64_t, std::int64_t, double, bool, std::string> payload_;
};

// The kind's name in the coded form: "int", "int64", "double", "bool", "string".
std::string_view kindName(CoreValue::Kind kind);

} // namespace QVRMediaHolder

// Keyed: "type" (the kind name), then "value" in the coder's native type for
// that kind. An unknown "type" fails with dataCorrupted, a "value" of another
// native type with typeMismatch.
template <>
struct platform::coding::Coding<QVRMediaHolder::CoreValue> {
    static void encode(Encoder& e, const QVRMediaHolder::CoreValue& v);
    static QVRMediaHolder::CoreValue decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::CoreValue> {
    std::size_t operator()(const QVRMediaHolder::CoreValue& v) const { return v.hashValue(); }
};
