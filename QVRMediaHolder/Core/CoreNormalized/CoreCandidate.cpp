/*
 * Composes the text, hash and coded form of a candidate from those of its two parts, the value and
 * its provenance.
 */
#include "QVRMediaHolder/Core/CoreNormalized/CoreCandidate.h"

namespace QVRMediaHolder {

std::string CoreCandidate::description() const
{
    return value_.description() + " from " + provenance_.description();
}

void CoreCandidate::hash(Hasher& hasher) const
{
    // The value goes in first, then the provenance, into one shared hasher, so the order affects
    // the result.
    value_.hash(hasher);
    provenance_.hash(hasher);
}

std::size_t CoreCandidate::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::CoreCandidate;
using QVRMediaHolder::CoreProvenance;
using QVRMediaHolder::CoreValue;

void Coding<CoreCandidate>::encode(Encoder& e, const CoreCandidate& v)
{
    auto c = e.keyed();
    c.encode("value", v.value());
    c.encode("provenance", v.provenance());
}

CoreCandidate Coding<CoreCandidate>::decode(Decoder& d)
{
    auto c = d.keyed();
    // Both parts are decoded into locals first, then moved into the candidate, so it is built only
    // once both have been read.
    auto value = c.decode<CoreValue>("value");
    auto provenance = c.decode<CoreProvenance>("provenance");
    return CoreCandidate(std::move(value), std::move(provenance));
}

} // namespace platform::coding
