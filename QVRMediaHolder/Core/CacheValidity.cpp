/*
 * Decides whether a stored analysis result may still be used, by age, by source hash or by
 * version. The age checks meet in the overload that takes a maximum age, and the hash check falls
 * back to them. The keyed coding writes the time stamp and reads it back unchanged, so loading a
 * record does not make it younger.
 */
#include "QVRMediaHolder/Core/CacheValidity.h"

#include "Platform/Foundation/Text.h"

namespace QVRMediaHolder {

CacheValidity::CacheValidity(std::string version, std::string sourceBackend, std::optional<std::string> sourceHash,
                             const platform::Clock& clock)
    : CacheValidity(platform::Date::now(clock), std::move(version), std::move(sourceBackend), std::move(sourceHash))
{
}

CacheValidity::CacheValidity(platform::Date generatedAt, std::string version, std::string sourceBackend,
                             std::optional<std::string> sourceHash)
    : generatedAt_(generatedAt)
    , version_(std::move(version))
    , sourceBackend_(std::move(sourceBackend))
    , sourceHash_(std::move(sourceHash))
{
}

bool CacheValidity::isValid(const platform::Clock& clock) const
{
    return isValid(defaultMaxAge, clock);
}

bool CacheValidity::isValid(double maxAge, const platform::Clock& clock) const
{
    // A record made 100 seconds ago passes with a maximum of 101 and fails with 100. A maximum of
    // zero rejects a record stamped at this very moment.
    const double age = platform::Date::now(clock).timeIntervalSince(generatedAt_);
    return age < maxAge;
}

bool CacheValidity::isValid(const std::optional<std::string>& currentHash, const platform::Clock& clock) const
{
    // The comparison is by normalized text (NFC), so composed and decomposed spellings of the same
    // characters match. A mismatch is final: a fresh time stamp does not rescue it.
    if (sourceHash_ && currentHash)
        return platform::text::equalNFC(*sourceHash_, *currentHash);
    return isValid(clock);
}

bool CacheValidity::isCompatible(const std::string& requiredVersion) const
{
    // Text order decides at the first difference: a stored "1.2" satisfies "1.1", while "10.0"
    // does not satisfy "9.0" because "1" sorts before "9".
    return platform::text::compare(version_, requiredVersion) >= 0;
}

} // namespace QVRMediaHolder

void platform::coding::Coding<QVRMediaHolder::CacheValidity>::encode(Encoder& e, const QVRMediaHolder::CacheValidity& v)
{
    auto c = e.keyed();
    c.encode("generatedAt", v.generatedAt());
    c.encode("version", v.version());
    c.encode("sourceBackend", v.sourceBackend());
    c.encodeIfPresent("sourceHash", v.sourceHash());
}

QVRMediaHolder::CacheValidity platform::coding::Coding<QVRMediaHolder::CacheValidity>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto generatedAt = c.decode<platform::Date>("generatedAt");
    auto version = c.decode<std::string>("version");
    auto sourceBackend = c.decode<std::string>("sourceBackend");
    auto sourceHash = c.decodeIfPresent<std::string>("sourceHash");
    // Uses the constructor with an explicit time; the other one would stamp the record with the
    // current time.
    return QVRMediaHolder::CacheValidity(generatedAt, std::move(version), std::move(sourceBackend),
                                         std::move(sourceHash));
}
