/*
 * Pairs a value with its provenance so that several reports for one key can be kept side by side.
 * The pair is fixed at construction apart from assignment of the whole object. The normalized
 * store collects these and picks one value by the confidence in the provenance.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreProvenance.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreValue.h"
#include "QVRMediaHolder/Core/Hasher.h"

namespace QVRMediaHolder {

// One reported value for a key, with who reported it.
class CoreCandidate {
public:
    CoreCandidate(CoreValue value, CoreProvenance provenance)
        : value_(std::move(value))
        , provenance_(std::move(provenance))
    {
    }
    // Builds the provenance in place from a source name. With no confidence given it stays absent,
    // and the store's resolveByConfidence() counts that as 0.0.
    CoreCandidate(CoreValue value, std::string source, std::optional<double> confidence = std::nullopt)
        : value_(std::move(value))
        , provenance_(std::move(source), confidence)
    {
    }

    const CoreValue& value() const { return value_; }
    const CoreProvenance& provenance() const { return provenance_; }

    // "<value> from <provenance>", e.g. "MPEG-4" from AVFoundation.
    std::string description() const;

    // Value and provenance both take part, so candidates with the same value can still be unequal.
    friend bool operator==(const CoreCandidate&, const CoreCandidate&) = default;

    void hash(Hasher& hasher) const;
    std::size_t hashValue() const;

private:
    CoreValue value_;
    CoreProvenance provenance_;
};

} // namespace QVRMediaHolder

// Keyed: "value", "provenance"; both required.
template <>
struct platform::coding::Coding<QVRMediaHolder::CoreCandidate> {
    static void encode(Encoder& e, const QVRMediaHolder::CoreCandidate& v);
    static QVRMediaHolder::CoreCandidate decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::CoreCandidate> {
    std::size_t operator()(const QVRMediaHolder::CoreCandidate& v) const { return v.hashValue(); }
};
