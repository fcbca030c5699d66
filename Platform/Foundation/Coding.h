#pragma once

// Coded forms: records are written to and read from a format-neutral value tree
// (CodingValue.h) through keyed and unkeyed containers; JSONCoder.h and
// PropertyListCoder.h turn the tree into bytes.
//
// Rules every coded form follows:
//  - keys are written in the order the encode calls are made (declaration order);
//  - encodeIfPresent leaves an absent optional out; decodeIfPresent reads a
//    missing key or a null as absent;
//  - keys a record does not ask for are ignored;
//  - integers are range-checked for the requested width on decode;
//  - Data, Date, UUID and Url have a form chosen by the backend (JSON: base64
//    text, seconds since 2001-01-01 UTC as a double, canonical upper-case text,
//    absolute URL text; property lists: native data and date, texts otherwise).
// Decoding fails only with DecodingError (keyNotFound, valueNotFound,
// typeMismatch, dataCorrupted), carrying the coding path and a debug text.
//
// A record opts in with two free functions found by argument-dependent lookup
// (declare them in the record's namespace):
//
//     struct CodecInfo {
//         std::string fourCC;
//         std::string displayName;
//         std::optional<std::string> profile;
//         std::vector<std::int32_t> levels;
//     };
//
//     void encode(platform::coding::Encoder& encoder, const CodecInfo& v)
//     {
//         auto c = encoder.keyed();
//         c.encode("fourCC", v.fourCC);
//         c.encode("displayName", v.displayName);
//         c.encodeIfPresent("profile", v.profile);
//         c.encode("levels", v.levels);
//     }
//
//     void decode(platform::coding::Decoder& decoder, CodecInfo& v)
//     {
//         auto c = decoder.keyed();
//         c.decode("fourCC", v.fourCC);                 // or v.fourCC = c.decode<std::string>("fourCC");
//         c.decode("displayName", v.displayName);
//         c.decodeIfPresent("profile", v.profile);      // std::optional<T>&
//         c.decode("levels", v.levels);
//     }
//
//     platform::Data json = platform::coding::JSONEncoder().encode(info);
//     CodecInfo back = platform::coding::JSONDecoder().decode<CodecInfo>(json);
//
// A type that is not default-constructible specializes the traits instead:
//
//     template <> struct platform::coding::Coding<MyType> {
//         static void encode(Encoder& e, const MyType& v);
//         static MyType decode(Decoder& d);
//     };
//
// Enumerations with raw values: encode the raw value and decode with
// decodeRawValue, which fails with dataCorrupted for an unknown raw value:
//
//     void encode(Encoder& e, const MediaType& t) { e.encode(rawValue(t)); }
//     void decode(Decoder& d, MediaType& t)
//     {
//         t = platform::coding::decodeRawValue<MediaType, std::string>(d, "MediaType", &mediaTypeFromRaw);
//     }
//
// Built in: bool, every integer width (int8 … uint64), float, double,
// std::string, Data, Date, UUID, Url, std::vector<T>, std::optional<T>
// (null when absent), std::map<std::string, T> (a keyed object) and Value
// itself (copied through unchanged).

#include <concepts>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Foundation/CodingValue.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/Url.h"

namespace platform::coding {

// One step of a coding path: an object key, or an array index shown as "Index N".
struct CodingKey {
    std::string stringValue;
    std::optional<int> intValue;

    static CodingKey key(std::string_view k) { return CodingKey{std::string(k), std::nullopt}; }
    static CodingKey index(int i);

    friend bool operator==(const CodingKey&, const CodingKey&) = default;
};

using CodingPath = std::vector<CodingKey>;

// The path as texts, e.g. {"tracks", "Index 0", "codec"}.
std::vector<std::string> pathStrings(const CodingPath& path);
// The path as one text, e.g. "tracks.Index 0.codec" (empty for the top level).
std::string pathDescription(const CodingPath& path);

// A failure to decode a coded form.
class DecodingError : public platform::Error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    DecodingError(Kind kind, CodingPath codingPath, std::string debugDescription,
                  std::exception_ptr underlyingError = nullptr);

    static DecodingError keyNotFound(const CodingKey& key, CodingPath path);
    static DecodingError valueNotFound(std::string_view expectedType, CodingPath path, std::string debugDescription);
    static DecodingError typeMismatch(std::string_view expectedType, CodingPath path, std::string debugDescription);
    static DecodingError dataCorrupted(CodingPath path, std::string debugDescription,
                                       std::exception_ptr underlyingError = nullptr);

    Kind kind() const { return kind_; }
    const CodingPath& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }
    const std::exception_ptr& underlyingError() const { return underlyingError_; }
    // For keyNotFound: the missing key. As on the platform, codingPath is then
    // the path of the container that lacks it.
    const std::optional<CodingKey>& key() const { return key_; }

    // E.g. keyNotFound(key: "codec", codingPath: ["tracks", "Index 0"], debugDescription: "...").
    std::string description() const override;
    // The platform's user text: missing data for keyNotFound/valueNotFound,
    // wrong format for typeMismatch/dataCorrupted.
    std::string localizedDescription() const override;
    std::string errorDomain() const override;
    std::int64_t errorCode() const override;

private:
    Kind kind_;
    std::optional<CodingKey> key_;
    CodingPath codingPath_;
    std::string debugDescription_;
    std::exception_ptr underlyingError_;
};

std::string_view toString(DecodingError::Kind kind);

// A value that a format cannot represent (a non-finite double in JSON, a text
// that is not UTF-8, …).
class EncodingError : public platform::Error {
public:
    EncodingError(CodingPath codingPath, std::string debugDescription);

    const CodingPath& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }

    std::string description() const override;
    std::string localizedDescription() const override;
    std::string errorDomain() const override;
    std::int64_t errorCode() const override;

private:
    CodingPath codingPath_;
    std::string debugDescription_;
};

template <class T, class Enable = void>
struct Coding;

class KeyedEncoder;
class UnkeyedEncoder;
class KeyedDecoder;
class UnkeyedDecoder;

namespace detail {
struct EncodingState;
} // namespace detail

// ---------------------------------------------------------------- encoding

// One position of the tree being written: a single value, or the place where
// a keyed or unkeyed container is opened.
class Encoder {
public:
    // A fresh encoder whose result is value().
    Encoder();

    const CodingPath& codingPath() const { return path_; }

    // Makes this position a keyed object (asking twice gives the same object).
    KeyedEncoder keyed();
    // Makes this position an array (asking twice gives the same array).
    UnkeyedEncoder unkeyed();

    void encodeNull();
    void encodeValue(Value value);
    template <class T>
    void encode(const T& value);

    // The tree written so far (for the top-level encoder: the result).
    const Value& value() const;

private:
    friend class KeyedEncoder;
    friend class UnkeyedEncoder;
    Encoder(std::shared_ptr<detail::EncodingState> state, std::vector<std::size_t> slot, CodingPath path);
    Value& node() const;

    std::shared_ptr<detail::EncodingState> state_;
    std::vector<std::size_t> slot_; // indices from the root to this position
    CodingPath path_;
};

class KeyedEncoder {
public:
    const CodingPath& codingPath() const { return path_; }

    template <class T>
    void encode(std::string_view key, const T& value)
    {
        Encoder e = encoderFor(key);
        e.encode(value);
    }
    // Writes the value when present; leaves the key out otherwise.
    template <class T>
    void encodeIfPresent(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            encode(key, *value);
    }
    void encodeNull(std::string_view key);

    KeyedEncoder nestedKeyed(std::string_view key);
    UnkeyedEncoder nestedUnkeyed(std::string_view key);
    // The single-value position under `key` (the key is written as null until
    // something is encoded there).
    Encoder encoderFor(std::string_view key);

private:
    friend class Encoder;
    friend class UnkeyedEncoder;
    KeyedEncoder(std::shared_ptr<detail::EncodingState> state, std::vector<std::size_t> slot, CodingPath path);

    std::shared_ptr<detail::EncodingState> state_;
    std::vector<std::size_t> slot_;
    CodingPath path_;
};

class UnkeyedEncoder {
public:
    const CodingPath& codingPath() const { return path_; }
    std::size_t count() const;

    template <class T>
    void encode(const T& value)
    {
        Encoder e = nextEncoder();
        e.encode(value);
    }
    void encodeNull();

    KeyedEncoder nestedKeyed();
    UnkeyedEncoder nestedUnkeyed();
    // Appends a null element and returns its position.
    Encoder nextEncoder();

private:
    friend class Encoder;
    friend class KeyedEncoder;
    UnkeyedEncoder(std::shared_ptr<detail::EncodingState> state, std::vector<std::size_t> slot, CodingPath path);

    std::shared_ptr<detail::EncodingState> state_;
    std::vector<std::size_t> slot_;
    CodingPath path_;
};

// ---------------------------------------------------------------- decoding

// One position of the tree being read.
class Decoder {
public:
    // Reads `root`; the decoder keeps its own copy.
    explicit Decoder(Value root);

    const CodingPath& codingPath() const { return path_; }
    const Value& value() const { return *node_; }
    bool isNull() const { return node_->isNull(); }

    // The keyed object here: valueNotFound for null, typeMismatch for anything
    // that is not an object.
    KeyedDecoder keyed() const;
    // The array here: valueNotFound for null, typeMismatch otherwise.
    UnkeyedDecoder unkeyed() const;

    template <class T>
    T decode() const;
    template <class T>
    void decode(T& out) const
    {
        out = decode<T>();
    }

    // Primitive readers used by the built-in types.
    bool decodeBool() const;
    std::string decodeString() const;
    double decodeDouble() const;
    float decodeFloat() const;
    std::int64_t decodeSigned(std::int64_t min, std::int64_t max, std::string_view typeName) const;
    std::uint64_t decodeUnsigned(std::uint64_t max, std::string_view typeName) const;
    platform::Data decodeData() const;
    platform::Date decodeDate() const;
    platform::UUID decodeUUID() const;
    platform::Url decodeUrl() const;

    // Failures at this position.
    [[noreturn]] void throwTypeMismatch(std::string_view expectedType) const;
    [[noreturn]] void throwDataCorrupted(std::string debugDescription) const;

private:
    friend class KeyedDecoder;
    friend class UnkeyedDecoder;
    Decoder(std::shared_ptr<const Value> root, const Value* node, CodingPath path);
    void requireNonNull(std::string_view expectedType) const;

    std::shared_ptr<const Value> root_; // keeps the tree alive
    const Value* node_;
    CodingPath path_;
};

class KeyedDecoder {
public:
    const CodingPath& codingPath() const { return path_; }
    bool contains(std::string_view key) const;
    std::vector<std::string> allKeys() const;

    // keyNotFound when the key is missing; valueNotFound when it holds null
    // (unless T is an optional).
    template <class T>
    T decode(std::string_view key) const
    {
        return decoderFor(key).template decode<T>();
    }
    template <class T>
    void decode(std::string_view key, T& out) const
    {
        out = decode<T>(key);
    }
    // Absent for a missing key or a null value.
    template <class T>
    std::optional<T> decodeIfPresent(std::string_view key) const
    {
        const Value* v = object_->find(key);
        if (v == nullptr || v->isNull())
            return std::nullopt;
        return decode<T>(key);
    }
    template <class T>
    void decodeIfPresent(std::string_view key, std::optional<T>& out) const
    {
        out = decodeIfPresent<T>(key);
    }
    // True when the key holds null; keyNotFound when it is missing.
    bool decodeNull(std::string_view key) const;

    // Every key with its position, in the order of the coded form.
    std::vector<std::pair<std::string, Decoder>> entries() const;

    KeyedDecoder nestedKeyed(std::string_view key) const;
    UnkeyedDecoder nestedUnkeyed(std::string_view key) const;
    // The position under `key`; keyNotFound when it is missing.
    Decoder decoderFor(std::string_view key) const;

private:
    friend class Decoder;
    friend class UnkeyedDecoder;
    KeyedDecoder(std::shared_ptr<const Value> root, const Object* object, CodingPath path);

    std::shared_ptr<const Value> root_;
    const Object* object_;
    CodingPath path_;
};

class UnkeyedDecoder {
public:
    const CodingPath& codingPath() const { return path_; }
    std::size_t count() const { return array_->size(); }
    bool isAtEnd() const { return index_ >= array_->size(); }
    std::size_t currentIndex() const { return index_; }

    // Reads the next element; valueNotFound at the end.
    template <class T>
    T decode()
    {
        Decoder d = nextDecoder();
        T v = d.template decode<T>();
        ++index_;
        return v;
    }
    template <class T>
    void decode(T& out)
    {
        out = decode<T>();
    }
    // Absent (and consumed) for a null element; valueNotFound at the end.
    template <class T>
    std::optional<T> decodeIfPresent()
    {
        if (decodeNull())
            return std::nullopt;
        return decode<T>();
    }
    // True (and consumed) when the next element is null; false otherwise.
    bool decodeNull();

    KeyedDecoder nestedKeyed();
    UnkeyedDecoder nestedUnkeyed();
    // The position of the next element (not consumed); valueNotFound at the end.
    Decoder nextDecoder() const;
    // Moves past the next element.
    void skip();

private:
    friend class Decoder;
    friend class KeyedDecoder;
    UnkeyedDecoder(std::shared_ptr<const Value> root, const Array* array, CodingPath path);

    std::shared_ptr<const Value> root_;
    const Array* array_;
    CodingPath path_;
    std::size_t index_ = 0;
};

// ---------------------------------------------------------------- traits

// Reads a raw value and maps it to an enumeration case with `fromRaw`
// (returning std::optional<E>); an unknown raw value fails with dataCorrupted.
template <class E, class Raw, class F>
E decodeRawValue(const Decoder& decoder, std::string_view typeName, F&& fromRaw);

// Writes a value at the top level; the result is the tree.
template <class T>
Value encodeToValue(const T& value);
// Reads a T from a tree.
template <class T>
T decodeFromValue(Value value);

namespace detail {

// Unqualified calls from here find the record's own encode/decode through
// argument-dependent lookup.
void encode() = delete;
void decode() = delete;

template <class T>
void adlEncode(Encoder& e, const T& v)
{
    encode(e, v);
}
template <class T>
void adlDecode(Decoder& d, T& v)
{
    decode(d, v);
}

template <class T>
constexpr bool isPlainInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>
    && !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t>
    && !std::is_same_v<T, char32_t>;

template <class T>
std::string integerTypeName()
{
    return std::string(std::is_signed_v<T> ? "Int" : "UInt") + std::to_string(sizeof(T) * 8);
}

// Stores a float as the double of its shortest decimal text, so coded forms
// show 29.97 rather than 29.969999313354492 and read back to the same float.
double widenFloat(float value);

} // namespace detail

// Default: the record's free encode/decode functions.
template <class T, class Enable>
struct Coding {
    static void encode(Encoder& e, const T& v) { detail::adlEncode(e, v); }
    static T decode(Decoder& d)
    {
        T v{};
        detail::adlDecode(d, v);
        return v;
    }
};

template <>
struct Coding<bool> {
    static void encode(Encoder& e, bool v) { e.encodeValue(Value::boolean(v)); }
    static bool decode(Decoder& d) { return d.decodeBool(); }
};

template <class T>
struct Coding<T, std::enable_if_t<detail::isPlainInteger<T>>> {
    static void encode(Encoder& e, T v)
    {
        if constexpr (std::is_signed_v<T>)
            e.encodeValue(Value::integer(static_cast<std::int64_t>(v)));
        else
            e.encodeValue(Value::unsignedInteger(static_cast<std::uint64_t>(v)));
    }
    static T decode(Decoder& d)
    {
        if constexpr (std::is_signed_v<T>)
            return static_cast<T>(d.decodeSigned(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                                 detail::integerTypeName<T>()));
        else
            return static_cast<T>(d.decodeUnsigned(std::numeric_limits<T>::max(), detail::integerTypeName<T>()));
    }
};

template <>
struct Coding<double> {
    static void encode(Encoder& e, double v) { e.encodeValue(Value::real(v)); }
    static double decode(Decoder& d) { return d.decodeDouble(); }
};

template <>
struct Coding<float> {
    static void encode(Encoder& e, float v) { e.encodeValue(Value::real(detail::widenFloat(v))); }
    static float decode(Decoder& d) { return d.decodeFloat(); }
};

template <>
struct Coding<std::string> {
    static void encode(Encoder& e, const std::string& v) { e.encodeValue(Value::string(v)); }
    static std::string decode(Decoder& d) { return d.decodeString(); }
};

// Texts that are only written (string literals, views); they read back as std::string.
template <>
struct Coding<std::string_view> {
    static void encode(Encoder& e, std::string_view v) { e.encodeValue(Value::string(std::string(v))); }
};

template <std::size_t N>
struct Coding<char[N]> {
    static void encode(Encoder& e, const char (&v)[N]) { e.encodeValue(Value::string(std::string(v))); }
};

template <>
struct Coding<const char*> {
    static void encode(Encoder& e, const char* v) { e.encodeValue(Value::string(std::string(v))); }
};

template <>
struct Coding<platform::Data> {
    static void encode(Encoder& e, const platform::Data& v) { e.encodeValue(Value::data(v)); }
    static platform::Data decode(Decoder& d) { return d.decodeData(); }
};

template <>
struct Coding<platform::Date> {
    static void encode(Encoder& e, const platform::Date& v) { e.encodeValue(Value::date(v)); }
    static platform::Date decode(Decoder& d) { return d.decodeDate(); }
};

template <>
struct Coding<platform::UUID> {
    static void encode(Encoder& e, const platform::UUID& v) { e.encodeValue(Value::string(v.uuidString())); }
    static platform::UUID decode(Decoder& d) { return d.decodeUUID(); }
};

template <>
struct Coding<platform::Url> {
    static void encode(Encoder& e, const platform::Url& v) { e.encodeValue(Value::string(v.absoluteString())); }
    static platform::Url decode(Decoder& d) { return d.decodeUrl(); }
};

template <>
struct Coding<Value> {
    static void encode(Encoder& e, const Value& v) { e.encodeValue(v); }
    static Value decode(Decoder& d) { return d.value(); }
};

template <class T>
struct Coding<std::optional<T>> {
    static void encode(Encoder& e, const std::optional<T>& v)
    {
        if (v)
            e.encode(*v);
        else
            e.encodeNull();
    }
    static std::optional<T> decode(Decoder& d)
    {
        if (d.isNull())
            return std::nullopt;
        return d.template decode<T>();
    }
};

template <class T, class A>
struct Coding<std::vector<T, A>> {
    static void encode(Encoder& e, const std::vector<T, A>& v)
    {
        UnkeyedEncoder c = e.unkeyed();
        for (const auto& item : v)
            c.encode(item);
    }
    static std::vector<T, A> decode(Decoder& d)
    {
        UnkeyedDecoder c = d.unkeyed();
        std::vector<T, A> out;
        out.reserve(c.count());
        while (!c.isAtEnd())
            out.push_back(c.template decode<T>());
        return out;
    }
};

template <class T, class C, class A>
struct Coding<std::map<std::string, T, C, A>> {
    static void encode(Encoder& e, const std::map<std::string, T, C, A>& v)
    {
        KeyedEncoder c = e.keyed();
        for (const auto& [key, item] : v)
            c.encode(key, item);
    }
    static std::map<std::string, T, C, A> decode(Decoder& d)
    {
        KeyedDecoder c = d.keyed();
        std::map<std::string, T, C, A> out;
        for (auto& [key, item] : c.entries())
            out.insert_or_assign(key, item.template decode<T>());
        return out;
    }
};

// ---------------------------------------------------------------- templates

template <class T>
void Encoder::encode(const T& value)
{
    Coding<std::remove_cvref_t<T>>::encode(*this, value);
}

template <class T>
T Decoder::decode() const
{
    Decoder copy = *this;
    return Coding<T>::decode(copy);
}

template <class E, class Raw, class F>
E decodeRawValue(const Decoder& decoder, std::string_view typeName, F&& fromRaw)
{
    Raw raw = decoder.decode<Raw>();
    std::optional<E> value = fromRaw(raw);
    if (!value) {
        std::string text;
        if constexpr (std::is_same_v<Raw, std::string>)
            text = raw;
        else
            text = std::to_string(raw);
        decoder.throwDataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid raw value " + text);
    }
    return *value;
}

template <class T>
Value encodeToValue(const T& value)
{
    Encoder e;
    e.encode(value);
    return e.value();
}

template <class T>
T decodeFromValue(Value value)
{
    Decoder d(std::move(value));
    return d.decode<T>();
}

} // namespace platform::coding
