#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/Url.h"
#include "QVRMediaHolder/Validation/MediaValidationConfig.h"
#include "QVRMediaHolder/Validation/MediaFileSignature.h"
#include "QVRMediaHolder/Validation/MediaFileSystem.h"

namespace QVRMediaHolder {

// Checks a local media file before it is probed: path safety, existence,
// symbolic links, readability, size limits and the header signature. Every
// failure is thrown as a MediaValidationError. A plain value; validation runs
// on the caller's thread and may run on several threads at once.
class MediaFileValidator {
public:
    explicit MediaFileValidator(MediaValidationConfig config);
    // With another file-system seam (tests).
    MediaFileValidator(MediaValidationConfig config, std::shared_ptr<const MediaFileSystem> fileSystem);

    const MediaValidationConfig& config() const { return config_; }

    // Validates the path of a file URL; any other URL passes untested.
    void validate(const platform::Url& url) const;
    void validate(const std::string& path) const;
    void validate(const char* path) const { validate(std::string(path)); }

    // The header signature of a file URL's file; unknown for other URLs.
    MediaFileSignature detectSignature(const platform::Url& url) const;
    MediaFileSignature detectSignature(const std::string& path) const;
    MediaFileSignature detectSignature(const char* path) const { return detectSignature(std::string(path)); }

private:
    MediaValidationConfig config_;
    std::shared_ptr<const MediaFileSystem> fs_;

    void validatePathSafety(const std::string& path) const;
    void checkSymbolicLink(const std::string& path) const;
    void validateSignature(const std::string& path) const;
};

// MediaFileValidator(config).validate(url), with the default configuration
// unless one is given.
void validateForMediaLoading(const platform::Url& url);
void validateForMediaLoading(const platform::Url& url, const MediaValidationConfig& config);

} // namespace QVRMediaHolder
