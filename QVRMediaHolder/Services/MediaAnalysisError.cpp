/*
 * Builds the two error types' texts, domains and codes. Each factory pairs a kind with an
 * exception pointer, null for the kinds that wrap nothing, and passes both to the private
 * constructor, which takes the wrapped error's text at once. Later calls only read those stored
 * members.
 */
#include "QVRMediaHolder/Services/MediaAnalysisError.h"

namespace QVRMediaHolder {

// The description is read from underlying_, not from the parameter, which has already been moved
// from. This relies on underlying_ being declared before underlyingDescription_ in the class.
MediaAnalysisError::MediaAnalysisError(Kind kind, std::exception_ptr underlying)
    : kind_(kind)
    , underlying_(std::move(underlying))
    , underlyingDescription_(underlying_ ? platform::localizedDescription(underlying_) : std::string())
{
}

MediaAnalysisError MediaAnalysisError::audioReadFailed(std::exception_ptr error)
{
    return MediaAnalysisError(Kind::audioReadFailed, std::move(error));
}
MediaAnalysisError MediaAnalysisError::videoReadFailed(std::exception_ptr error)
{
    return MediaAnalysisError(Kind::videoReadFailed, std::move(error));
}
MediaAnalysisError MediaAnalysisError::locatorResolutionFailed(std::exception_ptr error)
{
    return MediaAnalysisError(Kind::locatorResolutionFailed, std::move(error));
}
MediaAnalysisError MediaAnalysisError::analysisFailed(std::exception_ptr error)
{
    return MediaAnalysisError(Kind::analysisFailed, std::move(error));
}
MediaAnalysisError MediaAnalysisError::noAudioTrack()
{
    return MediaAnalysisError(Kind::noAudioTrack, nullptr);
}
MediaAnalysisError MediaAnalysisError::noVideoTrack()
{
    return MediaAnalysisError(Kind::noVideoTrack, nullptr);
}
MediaAnalysisError MediaAnalysisError::cancelled()
{
    return MediaAnalysisError(Kind::cancelled, nullptr);
}

std::string MediaAnalysisError::description() const
{
    switch (kind_) {
    case Kind::audioReadFailed:
        // A null wrapped error leaves the stored text empty, so the result ends right after the
        // colon and space.
        return "Audio read failed: " + underlyingDescription_;
    case Kind::videoReadFailed:
        return "Video read failed: " + underlyingDescription_;
    case Kind::locatorResolutionFailed:
        return "Locator resolution failed: " + underlyingDescription_;
    case Kind::analysisFailed:
        return "Analysis failed: " + underlyingDescription_;
    case Kind::noAudioTrack:
        return "No audio track available for analysis";
    case Kind::noVideoTrack:
        return "No video track available for analysis";
    case Kind::cancelled:
        return "Analysis was cancelled";
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return {};
}

std::string MediaAnalysisError::errorDomain() const
{
    return "QVRMediaHolder.MediaAnalysisError";
}

std::int64_t MediaAnalysisError::errorCode() const
{
    // Codes count from zero: audioReadFailed gives 0, noAudioTrack 4, cancelled 6. Reordering Kind
    // changes them.
    return static_cast<std::int64_t>(kind_);
}

std::string CancellationError::description() const
{
    return "CancellationError()";
}

std::string CancellationError::localizedDescription() const
{
    // The domain and number in this text repeat errorDomain and errorCode, so change them
    // together.
    return "The operation couldn\u2019t be completed. (Swift.CancellationError error 1.)";
}

std::string CancellationError::errorDomain() const
{
    return "Swift.CancellationError";
}

std::int64_t CancellationError::errorCode() const
{
    return 1;
}

} // namespace QVRMediaHolder
