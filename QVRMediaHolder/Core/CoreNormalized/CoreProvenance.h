#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "QVRMediaHolder/Core/Hasher.h"

namespace QVRMediaHolder {

// Who reported a normalized value and, optionally, how sure it was. No range
// is enforced on the confidence; an absent one counts as 0 when a store
// resolves by confidence.
class CoreProvenance {
public:
    explicit CoreProvenance(std::string source, std::optional<double> confidence = std::nullopt)
        : source_(std::move(source))
        , confidence_(confidence)
    {
    }

    // Shared constants without confidence ("avfoundation", "ffprobe", "unknown").
    static const CoreProvenance& avfoundation();
    static const CoreProvenance& ffprobe();
    static const CoreProvenance& unknown();

    const std::string& source() const { return source_; }
    const std::optional<double>& confidence() const { return confidence_; }

    // The source, followed by " (conf: 0.95)" when a confidence is present.
    std::string description() const;

    // Equal sources, and confidences both absent or both present and equal.
    friend bool operator==(const CoreProvenance&, const CoreProvenance&) = default;

    void hash(Hasher& hasher) const;
    std::size_t hashValue() const;

private:
    std::string source_;
    std::optional<double> confidence_;
};

} // namespace QVRMediaHolder

// Keyed: "source", then "confidence" only when present (missing or null reads
// as absent).
template <>
struct platform::coding::Coding<QVRMediaHolder::CoreProvenance> {
    static void encode(Encoder& e, const QVRMediaHolder::CoreProvenance& v);
    static QVRMediaHolder::CoreProvenance decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::CoreProvenance> {
    std::size_t operator()(const QVRMediaHolder::CoreProvenance& v) const { return v.hashValue(); }
};
