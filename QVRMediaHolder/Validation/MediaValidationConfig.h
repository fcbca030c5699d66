#pragma once

#include <cstdint>

namespace QVRMediaHolder {

// Limits and switches of the pre-load file validation. A default-made config
// is defaultConfig(): a zero size limit would refuse every non-empty file.
struct MediaValidationConfig {
    // Largest accepted file size in bytes.
    std::uint64_t maxFileSize = 100ULL << 30;
    // Refuse a path that is a symbolic link.
    bool rejectSymlinks = true;
    // Read and check the file's header bytes.
    bool validateSignature = true;
    // Refuse relative paths and ".." components.
    bool checkPathSafety = true;

    // 100 GiB, every check on.
    static constexpr MediaValidationConfig defaultConfig()
    {
        return MediaValidationConfig{100ULL << 30, true, true, true};
    }
    // 500 GiB, every check off.
    static constexpr MediaValidationConfig relaxed() { return MediaValidationConfig{500ULL << 30, false, false, false}; }

    friend bool operator==(const MediaValidationConfig&, const MediaValidationConfig&) = default;
};

} // namespace QVRMediaHolder
