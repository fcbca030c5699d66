/*
 * Compares, summarizes and codes what is known about one key. The resolved value is carried along
 * and not recomputed here, so a decoded entry keeps the answer that was written, even if no
 * candidate holds it.
 */
#include "QVRMediaHolder/Core/CoreNormalized/CoreNormalizedValue.h"

namespace QVRMediaHolder {

bool CoreNormalizedValue::hasConflicts() const
{
    if (candidates.size() < 2)
        return false;
    const CoreValue& first = candidates.front().value();
    // Comparing with the first candidate alone is enough, because values that all equal it also
    // count as equal to each other. For 25, 25, 30 the third one returns true.
    for (const CoreCandidate& candidate : candidates)
        if (!(candidate.value() == first))
            return true;
    return false;
}

std::string CoreNormalizedValue::description() const
{
    std::string count = std::to_string(candidates.size());
    if (resolved)
        return "resolved: " + resolved->description() + " (" + count + " candidates)";
    return "unresolved (" + count + " candidates)";
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::CoreCandidate;
using QVRMediaHolder::CoreNormalizedValue;
using QVRMediaHolder::CoreValue;

void Coding<CoreNormalizedValue>::encode(Encoder& e, const CoreNormalizedValue& v)
{
    auto c = e.keyed();
    c.encodeIfPresent("resolved", v.resolved);
    c.encode("candidates", v.candidates);
}

CoreNormalizedValue Coding<CoreNormalizedValue>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto resolved = c.decodeIfPresent<CoreValue>("resolved");
    auto candidates = c.decode<std::vector<CoreCandidate>>("candidates");
    return CoreNormalizedValue(std::move(resolved), std::move(candidates));
}

} // namespace platform::coding
