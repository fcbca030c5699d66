/*
 * Reads, prints, compares, hashes and codes a value whose type is the index of a variant. That
 * index is cast directly to the kind, so the enum order, the variant's alternatives and the
 * numbers in the std::get calls must change together. Hashing and coding both put the kind before
 * the payload, and decoding uses the kind name to choose which native type to read.
 */
#include "QVRMediaHolder/Core/CoreNormalized/CoreValue.h"

#include <array>
#include <utility>

#include "Platform/Foundation/Format.h"

namespace QVRMediaHolder {

namespace {

// Rows must stay in enum order, since kindName indexes this table by the kind's number. The texts
// are also the stored form, so changing one makes data coded earlier unreadable.
constexpr std::array<std::pair<CoreValue::Kind, std::string_view>, 5> kindNames{{
    {CoreValue::Kind::int_, "int"},
    {CoreValue::Kind::int64, "int64"},
    {CoreValue::Kind::double_, "double"},
    {CoreValue::Kind::bool_, "bool"},
    {CoreValue::Kind::string, "string"},
}};

// Exact, case-sensitive match; a text outside the table gives none, which the decoder below relies
// on to reject unknown types.
std::optional<CoreValue::Kind> kindFromName(std::string_view name)
{
    for (const auto& [kind, text] : kindNames)
        if (text == name)
            return kind;
    return std::nullopt;
}

} // namespace

std::string_view kindName(CoreValue::Kind kind)
{
    return kindNames[static_cast<std::size_t>(kind)].second;
}

std::optional<std::int64_t> CoreValue::intValue() const
{
    // The index is tested rather than the C++ type because alternatives 0 and 1 are both
    // std::int64_t, and access by type would not compile. A value of kind int64 gives none here,
    // although its number would fit.
    if (payload_.index() == 0)
        return std::get<0>(payload_);
    return std::nullopt;
}

std::optional<std::int64_t> CoreValue::int64Value() const
{
    switch (payload_.index()) {
    case 0:
        return std::get<0>(payload_);
    case 1:
        return std::get<1>(payload_);
    default:
        return std::nullopt;
    }
}

std::optional<double> CoreValue::doubleValue() const
{
    switch (payload_.index()) {
    case 0:
        // A double holds integers exactly only up to 2^53, so larger ones may be rounded:
        // 9007199254740993 reads as 9007199254740992.
        return static_cast<double>(std::get<0>(payload_));
    case 1:
        return static_cast<double>(std::get<1>(payload_));
    case 2:
        return std::get<2>(payload_);
    default:
        return std::nullopt;
    }
}

std::optional<bool> CoreValue::boolValue() const
{
    if (const bool* b = std::get_if<3>(&payload_))
        return *b;
    return std::nullopt;
}

std::optional<std::string> CoreValue::stringValue() const
{
    if (const std::string* s = std::get_if<4>(&payload_))
        return *s;
    return std::nullopt;
}

std::string CoreValue::description() const
{
    switch (kind()) {
    case Kind::int_:
        return std::to_string(std::get<0>(payload_));
    case Kind::int64:
        return std::to_string(std::get<1>(payload_));
    case Kind::double_:
        // Keeps six significant digits: 23.976024 prints as 23.976 and 1234567 as 1.23457e+06, so
        // the text cannot be parsed back to the exact value.
        return platform::format("%.6g", std::get<2>(payload_));
    case Kind::bool_:
        return std::get<3>(payload_) ? "true" : "false";
    case Kind::string:
        return "\"" + std::get<4>(payload_) + "\"";
    }
    return {};
}

bool operator==(const CoreValue& a, const CoreValue& b)
{
    // std::variant's own comparison gives the same answer: same index, then
    // the alternatives' operator== (IEEE for doubles).
    return a.payload_ == b.payload_;
}

void CoreValue::hash(Hasher& hasher) const
{
    // The index goes in first so that int 5 and int64 5, which are unequal, feed different data to
    // the hasher.
    hasher.combine(static_cast<std::uint8_t>(payload_.index()));
    switch (kind()) {
    case Kind::int_:
        hasher.combine(std::get<0>(payload_));
        break;
    case Kind::int64:
        hasher.combine(std::get<1>(payload_));
        break;
    case Kind::double_:
        hasher.combine(std::get<2>(payload_));
        break;
    case Kind::bool_:
        hasher.combine(std::get<3>(payload_));
        break;
    case Kind::string:
        hasher.combine(std::string_view(std::get<4>(payload_)));
        break;
    }
}

std::size_t CoreValue::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::CoreValue;

void Coding<CoreValue>::encode(Encoder& e, const CoreValue& v)
{
    auto c = e.keyed();
    c.encode("type", std::string(QVRMediaHolder::kindName(v.kind())));
    // Each read asks for exactly the kind just switched on, so the optional holds a value and can
    // be dereferenced.
    switch (v.kind()) {
    case CoreValue::Kind::int_:
        c.encode("value", *v.intValue());
        break;
    case CoreValue::Kind::int64:
        c.encode("value", *v.int64Value());
        break;
    case CoreValue::Kind::double_:
        c.encode("value", *v.doubleValue());
        break;
    case CoreValue::Kind::bool_:
        c.encode("value", *v.boolValue());
        break;
    case CoreValue::Kind::string:
        c.encode("value", *v.stringValue());
        break;
    }
}

CoreValue Coding<CoreValue>::decode(Decoder& d)
{
    auto c = d.keyed();
    CoreValue::Kind kind = decodeRawValue<CoreValue::Kind, std::string>(
        c.decoderFor("type"), "ValueType", [](const std::string& raw) { return QVRMediaHolder::kindFromName(raw); });
    // Both integer kinds are read as std::int64_t; only the type name tells them apart, and the
    // matching factory restores the kind.
    switch (kind) {
    case CoreValue::Kind::int_:
        return CoreValue::int_(c.decode<std::int64_t>("value"));
    case CoreValue::Kind::int64:
        return CoreValue::int64(c.decode<std::int64_t>("value"));
    case CoreValue::Kind::double_:
        return CoreValue::double_(c.decode<double>("value"));
    case CoreValue::Kind::bool_:
        return CoreValue::bool_(c.decode<bool>("value"));
    case CoreValue::Kind::string:
        return CoreValue::string(c.decode<std::string>("value"));
    }
    // Gives the function a result after a switch that already returns for all five kinds
    // kindFromName can yield.
    return CoreValue::int_(0);
}

} // namespace platform::coding
