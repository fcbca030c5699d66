/*
 * Writes values into a tree of Value nodes and reads them back with checks on kind and range. On
 * the encoding side the encoders and containers share one tree and reach their node by a list of
 * child positions, walked anew at each use, because a pointer would dangle once a parent grows and
 * moves its children. On the decoding side the tree is constant, so decoders hold plain pointers
 * into it together with a share of its ownership. Both sides carry the path of keys from the root,
 * which a decoding error then reports.
 */
#include "Platform/Foundation/Coding.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "Platform/Foundation/CheckedInt.h"

namespace platform::coding {

namespace {

// The shortest decimal text that reads back as the same double, so a message shows 0.1 and not a
// long tail of digits. The buffer has ample room for that form, so the result's error code is not
// looked at.
std::string numberText(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Escapes only the quote and the backslash, so a"b becomes "a\"b"; line breaks and other control
// characters pass through as they are.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string pathList(const CodingPath& path)
{
    std::string out = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i)
            out += ", ";
        out += quoted(path[i].stringValue);
    }
    return out + "]";
}

// Works on a copy: the container keeps its own path, and each child made from it extends that same
// path by one key.
CodingPath appended(const CodingPath& path, CodingKey key)
{
    CodingPath out = path;
    out.push_back(std::move(key));
    return out;
}

// Cocoa coder error codes.
constexpr std::int64_t coderReadCorruptError = 4864;
constexpr std::int64_t coderValueNotFoundError = 4865;
constexpr std::int64_t coderInvalidValueError = 4866;

} // namespace

// ---------------------------------------------------------------- paths

CodingKey CodingKey::index(int i)
{
    // The position is kept both as text and as a number: 2 gives the name "Index 2" with the
    // integer 2.
    return CodingKey{"Index " + std::to_string(i), i};
}

std::vector<std::string> pathStrings(const CodingPath& path)
{
    std::vector<std::string> out;
    out.reserve(path.size());
    for (const auto& k : path)
        out.push_back(k.stringValue);
    return out;
}

// Joins the names with dots, as in "items.Index 2"; the root's empty path gives an empty string.
// Dots inside a key are not escaped, so the text cannot be split back reliably.
std::string pathDescription(const CodingPath& path)
{
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i)
            out += '.';
        out += path[i].stringValue;
    }
    return out;
}

// ---------------------------------------------------------------- errors

std::string_view toString(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::typeMismatch: return "typeMismatch";
    case DecodingError::Kind::valueNotFound: return "valueNotFound";
    case DecodingError::Kind::keyNotFound: return "keyNotFound";
    case DecodingError::Kind::dataCorrupted: return "dataCorrupted";
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // warn when a new kind is left out of the switch.
    return "dataCorrupted";
}

DecodingError::DecodingError(Kind kind, CodingPath codingPath, std::string debugDescription,
                             std::exception_ptr underlyingError)
    : kind_(kind)
    , codingPath_(std::move(codingPath))
    , debugDescription_(std::move(debugDescription))
    , underlyingError_(std::move(underlyingError))
{
}

// The path is that of the container searched; the missing key is kept apart in key_ and is not
// appended to it.
DecodingError DecodingError::keyNotFound(const CodingKey& key, CodingPath path)
{
    DecodingError e(Kind::keyNotFound, std::move(path),
                    "No value associated with key " + quoted(key.stringValue) + ".");
    e.key_ = key;
    return e;
}

// The type name is not stored; a caller that wants it shown puts it into debugDescription.
DecodingError DecodingError::valueNotFound(std::string_view, CodingPath path, std::string debugDescription)
{
    return DecodingError(Kind::valueNotFound, std::move(path), std::move(debugDescription));
}

DecodingError DecodingError::typeMismatch(std::string_view, CodingPath path, std::string debugDescription)
{
    return DecodingError(Kind::typeMismatch, std::move(path), std::move(debugDescription));
}

DecodingError DecodingError::dataCorrupted(CodingPath path, std::string debugDescription,
                                           std::exception_ptr underlyingError)
{
    return DecodingError(Kind::dataCorrupted, std::move(path), std::move(debugDescription),
                         std::move(underlyingError));
}

std::string DecodingError::description() const
{
    std::string out(toString(kind_));
    out += '(';
    if (key_)
        out += "key: " + quoted(key_->stringValue) + ", ";
    out += "codingPath: " + pathList(codingPath_) + ", debugDescription: " + quoted(debugDescription_);
    if (underlyingError_) {
        // An exception_ptr can only be looked into by throwing it again. The handlers keep that
        // exception from leaving description(), and one of an unknown type simply adds no text.
        try {
            std::rethrow_exception(underlyingError_);
        } catch (const platform::Error& e) {
            out += ", underlyingError: " + quoted(e.description());
        } catch (const std::exception& e) {
            out += ", underlyingError: " + quoted(e.what());
        } catch (...) {
        }
    }
    return out + ")";
}

std::string DecodingError::localizedDescription() const
{
    if (kind_ == Kind::keyNotFound || kind_ == Kind::valueNotFound)
        return "The data couldn\u2019t be read because it is missing.";
    return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
}

std::string DecodingError::errorDomain() const { return std::string(NSCocoaErrorDomain); }

std::int64_t DecodingError::errorCode() const
{
    // A missing key and a null where a value was needed share one code; a wrong kind and corrupt
    // data share the other.
    return (kind_ == Kind::keyNotFound || kind_ == Kind::valueNotFound) ? coderValueNotFoundError
                                                                         : coderReadCorruptError;
}

EncodingError::EncodingError(CodingPath codingPath, std::string debugDescription)
    : codingPath_(std::move(codingPath))
    , debugDescription_(std::move(debugDescription))
{
}

std::string EncodingError::description() const
{
    return "invalidValue(codingPath: " + pathList(codingPath_) + ", debugDescription: " + quoted(debugDescription_)
        + ")";
}

std::string EncodingError::localizedDescription() const
{
    return "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
}

std::string EncodingError::errorDomain() const { return std::string(NSCocoaErrorDomain); }

std::int64_t EncodingError::errorCode() const { return coderInvalidValueError; }

// ---------------------------------------------------------------- encoding

namespace detail {

// Owned jointly by the encoder and the containers and child encoders made from it, so the tree
// lives as long as the last of them.
struct EncodingState {
    Value root;
};

// Widens by way of the shortest decimal text, so that 0.1f becomes 0.1; a plain cast would give
// 0.10000000149011612 and that longer number would be written out. Casting the result back to
// float still gives the float that came in.
double widenFloat(float value)
{
    // Infinities and NaN have no decimal digits to go through, and the cast keeps them.
    if (!std::isfinite(value))
        return static_cast<double>(value);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    double out = 0;
    auto p = std::from_chars(buf, r.ptr, out);
    if (p.ec != std::errc())
        return static_cast<double>(value);
    return out;
}

} // namespace detail

namespace {

// Follows child positions down from the root: {1, 0} is the first child of the root's second
// child, and an empty slot is the root itself. The nodes passed on the way must still be arrays or
// objects holding those positions, for nothing is checked here. Replacing a container through
// encodeValue or encodeNull therefore ends the use of encoders below it.
Value& walk(Value& root, const std::vector<std::size_t>& slot)
{
    Value* v = &root;
    for (std::size_t i : slot) {
        if (Array* a = v->asArray())
            v = &(*a)[i];
        else
            v = &v->asObject()->valueAt(i);
    }
    return *v;
}

} // namespace

Encoder::Encoder()
    : state_(std::make_shared<detail::EncodingState>())
{
}

Encoder::Encoder(std::shared_ptr<detail::EncodingState> state, std::vector<std::size_t> slot, CodingPath path)
    : state_(std::move(state))
    , slot_(std::move(slot))
    , path_(std::move(path))
{
}

Value& Encoder::node() const { return walk(state_->root, slot_); }

const Value& Encoder::value() const { return node(); }

KeyedEncoder Encoder::keyed()
{
    Value& n = node();
    // An object already there is kept, so a second call goes on adding to the same entries. A node
    // of another kind is replaced, and what it held is lost.
    if (n.asObject() == nullptr)
        n = Value::object();
    return KeyedEncoder(state_, slot_, path_);
}

UnkeyedEncoder Encoder::unkeyed()
{
    Value& n = node();
    if (n.asArray() == nullptr)
        n = Value::array();
    return UnkeyedEncoder(state_, slot_, path_);
}

void Encoder::encodeNull() { node() = Value(); }

void Encoder::encodeValue(Value value) { node() = std::move(value); }

KeyedEncoder::KeyedEncoder(std::shared_ptr<detail::EncodingState> state, std::vector<std::size_t> slot,
                           CodingPath path)
    : state_(std::move(state))
    , slot_(std::move(slot))
    , path_(std::move(path))
{
}

// Enters the key with null at once, because the child encoder needs a position to point at. If
// nothing is written through that encoder, the null stays as the key's value.
Encoder KeyedEncoder::encoderFor(std::string_view key)
{
    Object* o = walk(state_->root, slot_).asObject();
    std::size_t index = o->set(std::string(key), Value());
    std::vector<std::size_t> slot = slot_;
    slot.push_back(index);
    return Encoder(state_, std::move(slot), appended(path_, CodingKey::key(key)));
}

// The null that encoderFor puts in is already the result, so the encoder it returns is dropped.
void KeyedEncoder::encodeNull(std::string_view key) { encoderFor(key); }

KeyedEncoder KeyedEncoder::nestedKeyed(std::string_view key) { return encoderFor(key).keyed(); }

UnkeyedEncoder KeyedEncoder::nestedUnkeyed(std::string_view key) { return encoderFor(key).unkeyed(); }

UnkeyedEncoder::UnkeyedEncoder(std::shared_ptr<detail::EncodingState> state, std::vector<std::size_t> slot,
                               CodingPath path)
    : state_(std::move(state))
    , slot_(std::move(slot))
    , path_(std::move(path))
{
}

// Counts elements from the moment nextEncoder hands them out, even while they are still null.
std::size_t UnkeyedEncoder::count() const { return walk(state_->root, slot_).asArray()->size(); }

// Appends a null element and returns an encoder for it, so each call makes a new element: with 3
// present, the new one has position 3 and the key "Index 3". Asking for an encoder and not using
// it leaves a null in the array.
Encoder UnkeyedEncoder::nextEncoder()
{
    Array* a = walk(state_->root, slot_).asArray();
    a->emplace_back();
    std::size_t index = a->size() - 1;
    std::vector<std::size_t> slot = slot_;
    slot.push_back(index);
    return Encoder(state_, std::move(slot), appended(path_, CodingKey::index(static_cast<int>(index))));
}

void UnkeyedEncoder::encodeNull() { nextEncoder(); }

KeyedEncoder UnkeyedEncoder::nestedKeyed() { return nextEncoder().keyed(); }

UnkeyedEncoder UnkeyedEncoder::nestedUnkeyed() { return nextEncoder().unkeyed(); }

// ---------------------------------------------------------------- decoding

Decoder::Decoder(Value root)
    : root_(std::make_shared<const Value>(std::move(root)))
    , node_(root_.get())
{
}

// node must point into the tree that root owns: the shared ownership is what keeps the pointer
// valid after the first decoder has gone.
Decoder::Decoder(std::shared_ptr<const Value> root, const Value* node, CodingPath path)
    : root_(std::move(root))
    , node_(node)
    , path_(std::move(path))
{
}

void Decoder::throwTypeMismatch(std::string_view expectedType) const
{
    throw DecodingError::typeMismatch(expectedType, path_,
                                      "Expected to decode " + std::string(expectedType) + " but found "
                                          + std::string(node_->kindDescription()) + " instead.");
}

void Decoder::throwDataCorrupted(std::string debugDescription) const
{
    throw DecodingError::dataCorrupted(path_, std::move(debugDescription));
}

// Called ahead of the kind checks so that null is reported as a missing value and not as a type
// mismatch, which carries another code and message.
void Decoder::requireNonNull(std::string_view expectedType) const
{
    if (node_->isNull())
        throw DecodingError::valueNotFound(expectedType, path_,
                                           "Expected " + std::string(expectedType) + " value but found null instead.");
}

// The container gets a pointer to the object inside the tree, not a copy, and shares the root to
// keep it alive.
KeyedDecoder Decoder::keyed() const
{
    if (node_->isNull())
        throw DecodingError::valueNotFound("Dictionary", path_,
                                           "Cannot get keyed decoding container -- found null value instead.");
    const Object* o = node_->asObject();
    if (o == nullptr)
        throwTypeMismatch("Dictionary<String, Any>");
    return KeyedDecoder(root_, o, path_);
}

UnkeyedDecoder Decoder::unkeyed() const
{
    if (node_->isNull())
        throw DecodingError::valueNotFound("Array", path_,
                                           "Cannot get unkeyed decoding container -- found null value instead.");
    const Array* a = node_->asArray();
    if (a == nullptr)
        throwTypeMismatch("Array<Any>");
    return UnkeyedDecoder(root_, a, path_);
}

bool Decoder::decodeBool() const
{
    requireNonNull("Bool");
    if (const bool* b = node_->asBool())
        return *b;
    throwTypeMismatch("Bool");
}

std::string Decoder::decodeString() const
{
    requireNonNull("String");
    if (const std::string* s = node_->asString())
        return *s;
    throwTypeMismatch("String");
}

double Decoder::decodeDouble() const
{
    requireNonNull("Double");
    if (const double* d = node_->asReal())
        return *d;
    // Whole numbers are accepted too. Beyond 2^53 they may be rounded: 9007199254740993 comes back
    // as 9007199254740992.
    if (const std::int64_t* i = node_->asInteger())
        return static_cast<double>(*i);
    if (const std::uint64_t* u = node_->asUnsignedInteger())
        return static_cast<double>(*u);
    throwTypeMismatch("Double");
}

float Decoder::decodeFloat() const
{
    requireNonNull("Float");
    // Checked here although decodeDouble checks as well, so that the error names Float and not
    // Double.
    if (!node_->isNumber())
        throwTypeMismatch("Float");
    double d = decodeDouble();
    // A float is written in its shortest decimal form, which for the largest
    // floats reads back a little above FLT_MAX (3.4028235e38). Whatever rounds
    // to a finite float fits: magnitudes below FLT_MAX plus half a unit in the
    // last place (2^103); at that midpoint and beyond, rounding goes to infinity.
    constexpr double floatMax = static_cast<double>(std::numeric_limits<float>::max());
    constexpr double overflowThreshold = floatMax + 0x1p103;
    // Infinities and NaN skip both range checks and reach the final cast as they are; only a
    // finite number too large for a float is refused, such as 3.5e38.
    if (std::isfinite(d) && std::fabs(d) >= overflowThreshold)
        throwDataCorrupted("Number " + numberText(d) + " does not fit in Float.");
    // The narrow band above FLT_MAX: 3.4028235e38 gives FLT_MAX itself, and its negative gives
    // -FLT_MAX.
    if (std::isfinite(d) && std::fabs(d) > floatMax)
        return std::copysign(std::numeric_limits<float>::max(), static_cast<float>(d));
    return static_cast<float>(d);
}

std::int64_t Decoder::decodeSigned(std::int64_t min, std::int64_t max, std::string_view typeName) const
{
    requireNonNull(typeName);
    std::string name(typeName);
    if (const std::int64_t* i = node_->asInteger()) {
        if (*i < min || *i > max)
            throwDataCorrupted("Number " + std::to_string(*i) + " does not fit in " + name + ".");
        return *i;
    }
    // Refused without comparing it to max, which is right only as long as Value keeps the unsigned
    // form for numbers above the int64 range.
    if (const std::uint64_t* u = node_->asUnsignedInteger())
        throwDataCorrupted("Number " + std::to_string(*u) + " does not fit in " + name + ".");
    if (const double* d = node_->asReal()) {
        std::optional<std::int64_t> i = checkedInt64(*d);
        // Converting back shows whether a fraction was cut off: 3.0 gives 3 and passes, 3.5 gives
        // 3 and is refused. NaN and numbers beyond int64 give no value at all, and min and max
        // then apply the narrower type's range.
        if (!i || static_cast<double>(*i) != *d || *i < min || *i > max)
            throwDataCorrupted("Number " + numberText(*d) + " does not fit in " + name + ".");
        return *i;
    }
    throwTypeMismatch(typeName);
}

std::uint64_t Decoder::decodeUnsigned(std::uint64_t max, std::string_view typeName) const
{
    requireNonNull(typeName);
    std::string name(typeName);
    if (const std::int64_t* i = node_->asInteger()) {
        // The sign is tested before the cast, which would turn -1 into 18446744073709551615 and
        // let it pass for a 64-bit type.
        if (*i < 0 || static_cast<std::uint64_t>(*i) > max)
            throwDataCorrupted("Number " + std::to_string(*i) + " does not fit in " + name + ".");
        return static_cast<std::uint64_t>(*i);
    }
    if (const std::uint64_t* u = node_->asUnsignedInteger()) {
        if (*u > max)
            throwDataCorrupted("Number " + std::to_string(*u) + " does not fit in " + name + ".");
        return *u;
    }
    if (const double* d = node_->asReal()) {
        // Integral doubles up to 2^64 (exclusive) convert exactly.
        constexpr double limit = 18446744073709551616.0;
        // The order matters: the range test comes first because casting a double outside the
        // uint64 range is undefined. It is written negated so that NaN, which fails both
        // comparisons, is refused too.
        if (!(*d >= 0 && *d < limit) || std::floor(*d) != *d || static_cast<std::uint64_t>(*d) > max)
            throwDataCorrupted("Number " + numberText(*d) + " does not fit in " + name + ".");
        return static_cast<std::uint64_t>(*d);
    }
    throwTypeMismatch(typeName);
}

platform::Data Decoder::decodeData() const
{
    requireNonNull("Data");
    if (const platform::Data* d = node_->asData())
        return *d;
    // Text is taken as Base64. A string that does not decode is corrupt data, while a node of any
    // other kind is a type mismatch.
    if (const std::string* s = node_->asString()) {
        std::optional<platform::Data> d = platform::Data::fromBase64(*s);
        if (!d)
            throwDataCorrupted("Encountered Data is not valid Base64.");
        return *d;
    }
    throwTypeMismatch("Data");
}

platform::Date Decoder::decodeDate() const
{
    requireNonNull("Date");
    if (const platform::Date* d = node_->asDate())
        return *d;
    // An integer or a real goes to Date as a plain double, with no change of unit or origin here.
    if (node_->isNumber())
        return platform::Date(decodeDouble());
    throwTypeMismatch("Date");
}

platform::UUID Decoder::decodeUUID() const
{
    requireNonNull("UUID");
    const std::string* s = node_->asString();
    if (s == nullptr)
        throwTypeMismatch("UUID");
    std::optional<platform::UUID> u = platform::UUID::fromString(*s);
    if (!u)
        throwDataCorrupted("Attempted to decode UUID from invalid UUID string.");
    return *u;
}

platform::Url Decoder::decodeUrl() const
{
    requireNonNull("URL");
    const std::string* s = node_->asString();
    if (s == nullptr)
        throwTypeMismatch("URL");
    std::optional<platform::Url> u = platform::Url::fromString(*s);
    if (!u)
        throwDataCorrupted("Invalid URL string.");
    return *u;
}

KeyedDecoder::KeyedDecoder(std::shared_ptr<const Value> root, const Object* object, CodingPath path)
    : root_(std::move(root))
    , object_(object)
    , path_(std::move(path))
{
}

bool KeyedDecoder::contains(std::string_view key) const { return object_->contains(key); }

std::vector<std::string> KeyedDecoder::allKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(object_->size());
    for (const auto& entry : *object_)
        keys.push_back(entry.first);
    return keys;
}

// Only an absent key throws here. A key present with null gives a decoder on that null, and the
// decode call made on it then decides what null means.
Decoder KeyedDecoder::decoderFor(std::string_view key) const
{
    const Value* v = object_->find(key);
    if (v == nullptr)
        throw DecodingError::keyNotFound(CodingKey::key(key), path_);
    return Decoder(root_, v, appended(path_, CodingKey::key(key)));
}

// An absent key throws keyNotFound and does not count as null; contains() tells the two apart
// beforehand.
bool KeyedDecoder::decodeNull(std::string_view key) const { return decoderFor(key).isNull(); }

std::vector<std::pair<std::string, Decoder>> KeyedDecoder::entries() const
{
    std::vector<std::pair<std::string, Decoder>> out;
    out.reserve(object_->size());
    for (const auto& [key, item] : *object_)
        out.emplace_back(key, Decoder(root_, &item, appended(path_, CodingKey::key(key))));
    return out;
}

KeyedDecoder KeyedDecoder::nestedKeyed(std::string_view key) const { return decoderFor(key).keyed(); }

UnkeyedDecoder KeyedDecoder::nestedUnkeyed(std::string_view key) const { return decoderFor(key).unkeyed(); }

UnkeyedDecoder::UnkeyedDecoder(std::shared_ptr<const Value> root, const Array* array, CodingPath path)
    : root_(std::move(root))
    , array_(array)
    , path_(std::move(path))
{
}

// Looks at the current element without moving on; the callers below advance index_ themselves. The
// path is built before the end check, so reading past an array of 2 reports "Index 2".
Decoder UnkeyedDecoder::nextDecoder() const
{
    CodingPath path = appended(path_, CodingKey::index(static_cast<int>(index_)));
    if (isAtEnd())
        throw DecodingError::valueNotFound("Any", std::move(path), "Unkeyed container is at end.");
    return Decoder(root_, &(*array_)[index_], std::move(path));
}

// Moves on only past a null. On false the element stays current, so the caller can go on to decode
// it as a value.
bool UnkeyedDecoder::decodeNull()
{
    if (nextDecoder().isNull()) {
        ++index_;
        return true;
    }
    return false;
}

void UnkeyedDecoder::skip()
{
    // Called for its check alone: at the end it throws, and index_ stays where it is.
    nextDecoder();
    ++index_;
}

KeyedDecoder UnkeyedDecoder::nestedKeyed()
{
    KeyedDecoder k = nextDecoder().keyed();
    // Reached only when keyed() did not throw, so after a failure the same element can be tried as
    // something else.
    ++index_;
    return k;
}

UnkeyedDecoder UnkeyedDecoder::nestedUnkeyed()
{
    UnkeyedDecoder u = nextDecoder().unkeyed();
    ++index_;
    return u;
}

} // namespace platform::coding
