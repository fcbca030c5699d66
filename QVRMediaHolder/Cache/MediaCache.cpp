/*
 * Implements the cache key's hash, the hit rate, the error factories and texts, and the cleaning
 * of type names. The key feeds its fields into one Hasher, and std::hash for the key goes through
 * hashValue(), so hash maps and direct callers see the same result. Errors are built only by the
 * static factories, which pair each kind with its wrapped error or null; description() later turns
 * that pair into text.
 */
#include "QVRMediaHolder/Cache/MediaCache.h"

#include <cctype>

namespace QVRMediaHolder {

void MediaCacheKey::hash(Hasher& hasher) const
{
    mediaID_.hash(hasher);
    hasher.combine(rawValue(dataType_));
    // Hashing the presence flag first keeps an absent variant apart from an empty one, matching
    // operator==.
    hasher.combine(variant_.has_value());
    if (variant_)
        hasher.combine(std::string_view(*variant_));
}

std::size_t MediaCacheKey::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

double CacheStatistics::hitRate() const
{
    // Both counters are converted before adding, so the sum cannot overflow an integer. 3 hits and
    // 1 miss give 3 / 4 = 0.75.
    const double total = static_cast<double>(hitCount) + static_cast<double>(missCount);
    if (total < 1)
        return 0;
    return static_cast<double>(hitCount) / total;
}

MediaCacheError MediaCacheError::encodingFailed(std::exception_ptr underlying)
{
    return MediaCacheError(Kind::encodingFailed, std::move(underlying));
}

MediaCacheError MediaCacheError::decodingFailed(std::exception_ptr underlying)
{
    return MediaCacheError(Kind::decodingFailed, std::move(underlying));
}

MediaCacheError MediaCacheError::ioError(std::exception_ptr underlying)
{
    return MediaCacheError(Kind::ioError, std::move(underlying));
}

MediaCacheError MediaCacheError::storageFull() { return MediaCacheError(Kind::storageFull, nullptr); }

MediaCacheError MediaCacheError::expired() { return MediaCacheError(Kind::expired, nullptr); }

std::string MediaCacheError::description() const
{
    switch (kind_) {
    case Kind::encodingFailed:
        return "Cache encoding failed: " + platform::localizedDescription(underlying_);
    case Kind::decodingFailed:
        return "Cache decoding failed: " + platform::localizedDescription(underlying_);
    case Kind::ioError:
        return "Cache I/O error: " + platform::localizedDescription(underlying_);
    case Kind::storageFull:
        return "Cache storage is full";
    case Kind::expired:
        return "Cache entry has expired";
    }
    return {};
}

namespace detail {

std::string withoutNamespaces(std::string_view fullName)
{
    // Unnamed namespaces as the compilers spell them.
    std::string text(fullName);
    // Must run before the scan below, which would keep the braces or parentheses and turn
    // "{anonymous}::X" into "{anonymous}X".
    for (std::string_view anonymous : {std::string_view("{anonymous}::"), std::string_view("(anonymous namespace)::")})
        for (auto at = text.find(anonymous); at != std::string::npos; at = text.find(anonymous))
            text.erase(at, anonymous.size());
    const std::string_view name = text;

    // Drop each identifier that is followed by "::", keeping everything else
    // (template arguments, punctuation, blanks).
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c) || c == '_') {
            std::size_t j = i;
            while (j < name.size() && (std::isalnum(static_cast<unsigned char>(name[j])) || name[j] == '_'))
                ++j;
            // j may equal the length here; substr then yields an empty view instead of throwing.
            // In "a::B<c::D>", a and c are skipped with their colons, leaving "B<D>".
            if (name.substr(j, 2) == "::") {
                i = j + 2;
                continue;
            }
            out.append(name.substr(i, j - i));
            i = j;
        } else if (name.substr(i, 2) == "::") {
            i += 2; // a leading "::" of a global name
        } else {
            out.push_back(name[i]);
            ++i;
        }
    }
    return out;
}

} // namespace detail

} // namespace QVRMediaHolder
