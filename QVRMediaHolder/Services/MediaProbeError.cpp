/*
 * Builds the errors a probe throws and turns them into text, a domain and a code. Each named
 * factory picks a kind and passes either a text or a wrapped exception to the one private
 * constructor, which renders the wrapped error at once. The reporting methods then work from the
 * stored kind and strings alone.
 */
#include "QVRMediaHolder/Services/MediaProbeError.h"

namespace QVRMediaHolder {

// The description is made from the member, since the parameter has been moved from by then. This
// relies on underlying_ being declared before underlyingDescription_ in the class. Text cases pass
// a null pointer through the same call.
MediaProbeError::MediaProbeError(Kind kind, std::string text, std::exception_ptr underlying)
    : kind_(kind)
    , text_(std::move(text))
    , underlying_(std::move(underlying))
    , underlyingDescription_(platform::localizedDescription(underlying_))
{
}

MediaProbeError MediaProbeError::fileNotFound(std::string path)
{
    return MediaProbeError(Kind::fileNotFound, std::move(path), nullptr);
}
MediaProbeError MediaProbeError::locatorResolutionFailed(std::exception_ptr error)
{
    return MediaProbeError(Kind::locatorResolutionFailed, {}, std::move(error));
}
MediaProbeError MediaProbeError::unsupportedFormat(std::string format)
{
    return MediaProbeError(Kind::unsupportedFormat, std::move(format), nullptr);
}
MediaProbeError MediaProbeError::notPlayable(std::string reason)
{
    return MediaProbeError(Kind::notPlayable, std::move(reason), nullptr);
}
MediaProbeError MediaProbeError::propertyLoadFailed(std::exception_ptr error)
{
    return MediaProbeError(Kind::propertyLoadFailed, {}, std::move(error));
}
MediaProbeError MediaProbeError::probeFailed(std::exception_ptr error)
{
    return MediaProbeError(Kind::probeFailed, {}, std::move(error));
}
MediaProbeError MediaProbeError::noTracksFound()
{
    return MediaProbeError(Kind::noTracksFound, {}, nullptr);
}
MediaProbeError MediaProbeError::accessDenied()
{
    return MediaProbeError(Kind::accessDenied, {}, nullptr);
}

std::string MediaProbeError::description() const
{
    switch (kind_) {
    case Kind::fileNotFound:
        return "File not found: " + text_;
    case Kind::locatorResolutionFailed:
        return "Locator resolution failed: " + underlyingDescription_;
    case Kind::unsupportedFormat:
        return "Unsupported format: " + text_;
    case Kind::notPlayable:
        return "Media not playable: " + text_;
    case Kind::propertyLoadFailed:
        return "Property load failed: " + underlyingDescription_;
    case Kind::probeFailed:
        return "Probe failed: " + underlyingDescription_;
    case Kind::noTracksFound:
        return "No media tracks found in file";
    case Kind::accessDenied:
        return "Security access denied (sandbox restriction)";
    }
    // Reached only if kind_ holds no named enumerator; without a default label, compilers can warn
    // about a Kind missing above.
    return {};
}

std::string MediaProbeError::errorDomain() const
{
    return "QVRMediaHolder.MediaProbeError";
}

std::int64_t MediaProbeError::errorCode() const
{
    // Enumerators count from 0, so notPlayable gives 3; inserting or reordering kinds changes the
    // codes callers see.
    return static_cast<std::int64_t>(kind_);
}

} // namespace QVRMediaHolder
