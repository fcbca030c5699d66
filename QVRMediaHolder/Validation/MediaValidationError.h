#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "Platform/Foundation/Error.h"

namespace QVRMediaHolder {

// A file refused by the pre-load validation.
class MediaValidationError : public platform::Error {
public:
    enum class Kind {
        fileNotFound,
        symbolicLinkNotAllowed,
        fileTooLarge,
        emptyFile,
        signatureMismatch,
        unsafePathComponents,
        readError,
        permissionDenied,
    };

    static MediaValidationError fileNotFound(std::string path);
    static MediaValidationError symbolicLinkNotAllowed(std::string path);
    static MediaValidationError fileTooLarge(std::uint64_t size, std::uint64_t maxSize);
    static MediaValidationError emptyFile(std::string path);
    static MediaValidationError signatureMismatch(std::string expected, std::string actual);
    static MediaValidationError unsafePathComponents(std::string path);
    static MediaValidationError readError(std::exception_ptr error);
    static MediaValidationError permissionDenied(std::string path);

    // The same for an error object (copied with its own type).
    template <class E>
        requires std::derived_from<E, std::exception> && (!std::is_abstract_v<E>)
    static MediaValidationError readError(const E& error)
    {
        return readError(std::make_exception_ptr(error));
    }

    Kind kind() const { return kind_; }
    // The path of the path cases.
    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t maxSize() const { return maxSize_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }
    // The wrapped error of readError; null otherwise.
    const std::exception_ptr& underlyingError() const { return underlying_; }

    // "File not found: <path>", "Symbolic links are not allowed: <path>",
    // "File too large: %.2f GB (max: %.2f GB)" (sizes / 2^30),
    // "File is empty: <path>",
    // "File signature mismatch: expected <expected>, got <actual>",
    // "Unsafe path components detected: <path>",
    // "Unable to read file: <error>", "Permission denied: <path>".
    std::string description() const override;

    // Domain "QVRMediaHolder.MediaValidationError", code = the case's position.
    std::string errorDomain() const override;
    std::int64_t errorCode() const override;

private:
    explicit MediaValidationError(Kind kind)
        : kind_(kind)
    {
    }

    Kind kind_;
    std::string path_;
    std::uint64_t size_ = 0;
    std::uint64_t maxSize_ = 0;
    std::string expected_;
    std::string actual_;
    std::exception_ptr underlying_;
    std::string underlyingDescription_;
};

} // namespace QVRMediaHolder
