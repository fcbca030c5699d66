/*
 * Represents a recognised media kind as a small value around a single enum. Equality and hashing
 * both rest on that enum, so a signature can be compared with a bare Kind and can key an unordered
 * container.
 */
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Foundation/Data.h"

namespace QVRMediaHolder {

// A media file's kind as told by its first bytes (magic numbers).
class MediaFileSignature {
public:
    enum class Kind {
        mp4,
        mov,
        avi,
        mkv,
        webm,
        mp3,
        wav,
        aiff,
        flac,
        aac,
        m4a,
        jpeg,
        png,
        gif,
        tiff,
        heic,
        webp,
        bmp,
        unknown,
    };

    // Bytes the detector looks at; fewer may still be recognised.
    static constexpr std::size_t minimumHeaderSize = 12;

    // Deliberately usable as a conversion: a function returning MediaFileSignature can return
    // Kind::unknown directly, as the validator does for a URL that is not a file.
    constexpr MediaFileSignature(Kind kind = Kind::unknown)
        : kind_(kind)
    {
    }

    static MediaFileSignature detect(const platform::Data& data);

    Kind kind() const { return kind_; }
    std::string displayName() const;
    bool isVideo() const;
    bool isAudio() const;
    bool isImage() const;

    friend bool operator==(MediaFileSignature, MediaFileSignature) = default;
    friend bool operator==(MediaFileSignature a, Kind b) { return a.kind_ == b; }

private:
    Kind kind_;
};

} // namespace QVRMediaHolder

template <>
struct std::hash<QVRMediaHolder::MediaFileSignature> {
    std::size_t operator()(QVRMediaHolder::MediaFileSignature s) const noexcept
    {
        // Equal signatures hold the same kind and so hash alike, which unordered containers
        // require; a field added to the equality test may stay out of here, but not the reverse.
        return std::hash<int>()(static_cast<int>(s.kind()));
    }
};
