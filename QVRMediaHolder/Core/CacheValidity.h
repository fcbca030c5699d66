#pragma once

#include <optional>
#include <string>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Date.h"

namespace QVRMediaHolder {

// Where a stored analysis result came from and when; judged by age, source
// hash and version.
class CacheValidity {
public:
    // 30 days.
    static constexpr double defaultMaxAge = 2'592'000.0;

    // Stamps generatedAt with the clock's current time.
    CacheValidity(std::string version, std::string sourceBackend, std::optional<std::string> sourceHash = std::nullopt,
                  const platform::Clock& clock = platform::systemClock());
    // A record with a given time stamp (decoding, tests).
    CacheValidity(platform::Date generatedAt, std::string version, std::string sourceBackend,
                  std::optional<std::string> sourceHash);

    platform::Date generatedAt() const { return generatedAt_; }
    const std::string& version() const { return version_; }
    const std::string& sourceBackend() const { return sourceBackend_; }
    const std::optional<std::string>& sourceHash() const { return sourceHash_; }

    // Age rule: valid while strictly younger than the maximum age (a time
    // stamp in the future counts as valid).
    bool isValid(const platform::Clock& clock = platform::systemClock()) const;
    bool isValid(double maxAge, const platform::Clock& clock = platform::systemClock()) const;
    // Hash rule: with both hashes present they must be equal (age ignored);
    // otherwise the age rule decides.
    bool isValid(const std::optional<std::string>& currentHash,
                 const platform::Clock& clock = platform::systemClock()) const;
    // Version rule: the stored version is not ordered before the required one
    // in plain text order (not a numeric comparison).
    bool isCompatible(const std::string& requiredVersion) const;

    friend bool operator==(const CacheValidity&, const CacheValidity&) = default;

private:
    platform::Date generatedAt_;
    std::string version_;
    std::string sourceBackend_;
    std::optional<std::string> sourceHash_;
};

} // namespace QVRMediaHolder

// Keyed: "generatedAt", "version", "sourceBackend", "sourceHash" (only when present).
template <>
struct platform::coding::Coding<QVRMediaHolder::CacheValidity> {
    static void encode(Encoder& e, const QVRMediaHolder::CacheValidity& v);
    static QVRMediaHolder::CacheValidity decode(Decoder& d);
};
