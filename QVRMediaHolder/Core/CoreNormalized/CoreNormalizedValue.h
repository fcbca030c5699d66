#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Coding.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreCandidate.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreValue.h"

namespace QVRMediaHolder {

// Everything known about one key: the candidates in arrival order and the
// value taken as the key's answer. The resolved value need not be one of the
// candidates' values, and either part may be empty.
struct CoreNormalizedValue {
    std::optional<CoreValue> resolved;
    std::vector<CoreCandidate> candidates;

    CoreNormalizedValue() = default;
    CoreNormalizedValue(std::optional<CoreValue> resolved, std::vector<CoreCandidate> candidates)
        : resolved(std::move(resolved))
        , candidates(std::move(candidates))
    {
    }

    bool hasCandidates() const { return !candidates.empty(); }
    std::size_t candidateCount() const { return candidates.size(); }
    bool isResolved() const { return resolved.has_value(); }
    // Two or more candidates whose values are not all equal to the first
    // (exact CoreValue equality: an int 1920 and an int64 1920 conflict, a NaN
    // conflicts with itself). Provenance and the resolved value play no part.
    bool hasConflicts() const;

    // "resolved: 25 (1 candidates)" or "unresolved (0 candidates)".
    std::string description() const;

    friend bool operator==(const CoreNormalizedValue&, const CoreNormalizedValue&) = default;
};

} // namespace QVRMediaHolder

// Keyed: "resolved" (only when present; missing or null reads as absent),
// "candidates" (always written, required on reading).
template <>
struct platform::coding::Coding<QVRMediaHolder::CoreNormalizedValue> {
    static void encode(Encoder& e, const QVRMediaHolder::CoreNormalizedValue& v);
    static QVRMediaHolder::CoreNormalizedValue decode(Decoder& d);
};
