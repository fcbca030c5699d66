#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace QVRMediaHolder {

// One fact of the normalized metadata, named "core/<namespace>.<property>".
// A closed set of 28 keys; the declaration order below is the order of
// allCases().
class CoreKey {
public:
    enum Value : std::uint8_t {
        assetId,
        assetURI,
        assetFingerprint,
        containerFormat,
        containerDurationSeconds,
        containerSizeBytes,
        containerTrackCount,
        videoCodec,
        videoWidth,
        videoHeight,
        videoFPS,
        videoScan,
        videoBitDepth,
        videoChroma,
        audioTrackCount,
        audioChannels,
        audioSampleRateHz,
        audioBitDepth,
        timecodeStart,
        timecodeRate,
        timecodeDropFrame,
        timecodeSourceKind,
        timecodeSource,
        colorPrimaries,
        colorTransfer,
        colorMatrix,
        colorRange,
        colorHDR,
    };

    static constexpr std::size_t caseCount = 28;

    constexpr CoreKey(Value value)
        : value_(value)
    {
    }

    // The key whose raw text equals `rawValue` exactly (case-sensitive);
    // nothing for any other text.
    static std::optional<CoreKey> fromRawValue(std::string_view rawValue);

    // Every key in declaration order.
    static const std::array<CoreKey, caseCount>& allCases();

    static const std::array<CoreKey, 3>& assetKeys();
    static const std::array<CoreKey, 4>& containerKeys();
    static const std::array<CoreKey, 7>& videoKeys();
    static const std::array<CoreKey, 4>& audioKeys();
    static const std::array<CoreKey, 5>& timecodeKeys();
    static const std::array<CoreKey, 5>& colorKeys();

    // The case, for switch statements.
    constexpr Value value() const { return value_; }

    // "core/video.fps", …
    std::string_view rawValue() const;
    // The raw text.
    std::string description() const { return std::string(rawValue()); }
    // The text between "core/" and the first "." ("video" for videoFPS).
    // Named so because `namespace` is reserved in C++.
    std::string namespaceName() const;
    // The text after the last "." ("duration_s" for containerDurationSeconds).
    std::string propertyName() const;

    // Equal exactly when the raw texts are.
    friend constexpr bool operator==(CoreKey a, CoreKey b) { return a.value_ == b.value_; }
    // Declaration order; the store keeps its entries in this order.
    friend constexpr bool operator<(CoreKey a, CoreKey b) { return a.value_ < b.value_; }

    // The hash of the raw text.
    std::size_t hashValue() const;

private:
    Value value_;
};

} // namespace QVRMediaHolder

template <>
struct std::hash<QVRMediaHolder::CoreKey> {
    std::size_t operator()(QVRMediaHolder::CoreKey key) const { return key.hashValue(); }
};
