/*
 * Builds the errors the file validation throws and turns them into text, a domain and a code. Each
 * factory sets the kind and fills just the fields that belong to it, leaving the rest at their
 * defaults. description then picks its wording by kind and reads those same fields, so a new case
 * needs its factory and its branch kept in step.
 */
#include "QVRMediaHolder/Validation/MediaValidationError.h"

#include "Platform/Foundation/Format.h"

namespace QVRMediaHolder {

namespace {

constexpr double bytesPerGiB = 1073741824.0;

} // namespace

MediaValidationError MediaValidationError::fileNotFound(std::string path)
{
    MediaValidationError e(Kind::fileNotFound);
    e.path_ = std::move(path);
    return e;
}

MediaValidationError MediaValidationError::symbolicLinkNotAllowed(std::string path)
{
    MediaValidationError e(Kind::symbolicLinkNotAllowed);
    e.path_ = std::move(path);
    return e;
}

MediaValidationError MediaValidationError::fileTooLarge(std::uint64_t size, std::uint64_t maxSize)
{
    MediaValidationError e(Kind::fileTooLarge);
    e.size_ = size;
    e.maxSize_ = maxSize;
    return e;
}

MediaValidationError MediaValidationError::emptyFile(std::string path)
{
    MediaValidationError e(Kind::emptyFile);
    e.path_ = std::move(path);
    return e;
}

MediaValidationError MediaValidationError::signatureMismatch(std::string expected, std::string actual)
{
    MediaValidationError e(Kind::signatureMismatch);
    e.expected_ = std::move(expected);
    e.actual_ = std::move(actual);
    return e;
}

MediaValidationError MediaValidationError::unsafePathComponents(std::string path)
{
    MediaValidationError e(Kind::unsafePathComponents);
    e.path_ = std::move(path);
    return e;
}

MediaValidationError MediaValidationError::readError(std::exception_ptr error)
{
    MediaValidationError e(Kind::readError);
    e.underlying_ = std::move(error);
    // The text is taken while the error is built, so description can be called later without
    // looking into the wrapped exception. It reads e.underlying_ because the parameter has just
    // been moved from and is null.
    e.underlyingDescription_ = platform::localizedDescription(e.underlying_);
    return e;
}

MediaValidationError MediaValidationError::permissionDenied(std::string path)
{
    MediaValidationError e(Kind::permissionDenied);
    e.path_ = std::move(path);
    return e;
}

std::string MediaValidationError::description() const
{
    switch (kind_) {
    case Kind::fileNotFound:
        return "File not found: " + path_;
    case Kind::symbolicLinkNotAllowed:
        return "Symbolic links are not allowed: " + path_;
    case Kind::fileTooLarge:
        return platform::format("File too large: %.2f GB (max: %.2f GB)", static_cast<double>(size_) / bytesPerGiB,
                                static_cast<double>(maxSize_) / bytesPerGiB);
    case Kind::emptyFile:
        return "File is empty: " + path_;
    case Kind::signatureMismatch:
        return "File signature mismatch: expected " + expected_ + ", got " + actual_;
    case Kind::unsafePathComponents:
        return "Unsafe path components detected: " + path_;
    case Kind::readError:
        return "Unable to read file: " + underlyingDescription_;
    case Kind::permissionDenied:
        return "Permission denied: " + path_;
    }
    // Reached only if kind_ holds a value outside the enumerators, since each case above returns.
    return {};
}

std::string MediaValidationError::errorDomain() const
{
    return "QVRMediaHolder.MediaValidationError";
}

std::int64_t MediaValidationError::errorCode() const
{
    // The code is the position in the enum, from 0 for fileNotFound to 7 for permissionDenied.
    // Inserting or reordering cases changes the codes that callers see.
    return static_cast<std::int64_t>(kind_);
}

} // namespace QVRMediaHolder
