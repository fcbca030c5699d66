#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Core/MediaID.h"
#include "QVRMediaHolder/Core/RawValueEnum.h"

namespace QVRMediaHolder {

// The kinds of per-item data the caches keep. The first four raw texts are
// those of AnalysisType. No coded form: the raw text only names files.
enum class CacheDataType { waveform, peak, keyframeIndex, thumbnailIndex, thumbnail, descriptor, storeSnapshot };

template <>
struct RawValueCases<CacheDataType> {
    static constexpr std::string_view name = "CacheDataType";
    static constexpr std::array<std::pair<CacheDataType, std::string_view>, 7> cases {{
        {CacheDataType::waveform, "waveform"},
        {CacheDataType::peak, "peak"},
        {CacheDataType::keyframeIndex, "keyframeIndex"},
        {CacheDataType::thumbnailIndex, "thumbnailIndex"},
        {CacheDataType::thumbnail, "thumbnail"},
        {CacheDataType::descriptor, "descriptor"},
        {CacheDataType::storeSnapshot, "storeSnapshot"},
    }};
};

// Where a cached value lives: the media item, the kind of data and an
// optional variant (an absent variant and an empty one are different keys).
class MediaCacheKey {
public:
    MediaCacheKey(MediaID mediaID, CacheDataType dataType, std::optional<std::string> variant = std::nullopt)
        : mediaID_(std::move(mediaID))
        , dataType_(dataType)
        , variant_(std::move(variant))
    {
    }

    const MediaID& mediaID() const { return mediaID_; }
    CacheDataType dataType() const { return dataType_; }
    const std::optional<std::string>& variant() const { return variant_; }

    // The identity's three fields, the data type's raw text, then the
    // variant's presence and text.
    void hash(Hasher& hasher) const;
    std::size_t hashValue() const;

    friend bool operator==(const MediaCacheKey&, const MediaCacheKey&) = default;

private:
    MediaID mediaID_;
    CacheDataType dataType_;
    std::optional<std::string> variant_;
};

// The counters of one cache level.
struct CacheStatistics {
    std::int64_t entryCount = 0;
    std::int64_t memoryUsageBytes = 0;
    std::int64_t hitCount = 0;
    std::int64_t missCount = 0;

    // hitCount / (hitCount + missCount), or 0 without lookups.
    double hitRate() const;

    friend bool operator==(const CacheStatistics&, const CacheStatistics&) = default;
};

// Failures of the caches. The description is the text form; there is no
// separate localized text.
class MediaCacheError : public platform::Error {
public:
    enum class Kind { encodingFailed, decodingFailed, ioError, storageFull, expired };

    static MediaCacheError encodingFailed(std::exception_ptr underlying);
    static MediaCacheError decodingFailed(std::exception_ptr underlying);
    static MediaCacheError ioError(std::exception_ptr underlying);
    static MediaCacheError storageFull();
    static MediaCacheError expired();

    Kind kind() const { return kind_; }
    // The wrapped error of the payload cases; null for storageFull and expired.
    const std::exception_ptr& underlyingError() const { return underlying_; }

    // "Cache encoding failed: " / "Cache decoding failed: " / "Cache I/O error: "
    // followed by the wrapped error's localized description; "Cache storage is
    // full"; "Cache entry has expired".
    std::string description() const override;

private:
    MediaCacheError(Kind kind, std::exception_ptr underlying)
        : kind_(kind)
        , underlying_(std::move(underlying))
    {
    }

    Kind kind_;
    std::exception_ptr underlying_;
};

// The plain name of a value type as the caches report it: the type's own name
// without namespaces (WaveformData, PeakData), and String, Bool, Double,
// Float, Int64 … for the built-in types.
template <class T>
const std::string& cacheTypeName();

// A value a cache can hold: it has a coded form and can be copied between threads.
template <class T>
concept CacheableValue = std::copy_constructible<T> && std::is_object_v<T> && requires(
    platform::coding::Encoder& e, platform::coding::Decoder& d, const T& v) {
    platform::coding::Coding<T>::encode(e, v);
    { platform::coding::Coding<T>::decode(d) } -> std::convertible_to<T>;
};

// The contract every cache fulfils. Operations are thread-safe and run one at
// a time per cache; only store and retrieve may fail.
template <class C>
concept MediaCache = requires(C& cache, const std::string& value, const MediaCacheKey& key, const MediaID& id) {
    cache.store(value, key);
    { cache.template retrieve<std::string>(key) } -> std::same_as<std::optional<std::string>>;
    cache.remove(key);
    cache.removeAll(id);
    cache.clear();
    { cache.contains(key) } -> std::same_as<bool>;
    { cache.statistics() } -> std::same_as<CacheStatistics>;
};

namespace detail {

// The compiler's spelling of T, e.g. "QVRMediaHolder::WaveformData".
template <class T>
constexpr std::string_view compilerTypeName()
{
    std::string_view text = __PRETTY_FUNCTION__;
    const std::string_view marker = "T = ";
    auto start = text.find(marker);
    if (start == std::string_view::npos)
        return text;
    start += marker.size();
    auto end = text.find_first_of(";]", start);
    return text.substr(start, end - start);
}

// Removes every namespace qualifier ("a::b::C<d::E>" → "C<E>").
std::string withoutNamespaces(std::string_view name);

} // namespace detail

template <class T>
const std::string& cacheTypeName()
{
    // Worked out once per type: lookups name the requested type every time.
    static const std::string name = [] {
        using U = std::remove_cv_t<T>;
        if constexpr (std::is_same_v<U, std::string>)
            return std::string("String");
        else if constexpr (std::is_same_v<U, bool>)
            return std::string("Bool");
        else if constexpr (std::is_same_v<U, double>)
            return std::string("Double");
        else if constexpr (std::is_same_v<U, float>)
            return std::string("Float");
        else if constexpr (platform::coding::detail::isPlainInteger<U>)
            return platform::coding::detail::integerTypeName<U>();
        else
            return detail::withoutNamespaces(detail::compilerTypeName<U>());
    }();
    return name;
}

} // namespace QVRMediaHolder

template <>
struct std::hash<QVRMediaHolder::MediaCacheKey> {
    std::size_t operator()(const QVRMediaHolder::MediaCacheKey& v) const { return v.hashValue(); }
};
