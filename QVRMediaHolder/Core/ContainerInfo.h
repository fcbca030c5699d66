/*
 * Holds the description of a media file's container as a value whose fields are set in the
 * constructor and then read through accessors. Equality, hashing and coding all work on the same
 * four fields, and a new field has to be added to the hash and to both coding functions by hand.
 * Only the type identifier may be absent.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "QVRMediaHolder/Core/Hasher.h"

namespace QVRMediaHolder {

// The container of a media file.
class ContainerInfo {
public:
    // Strings are taken by value and moved into place, and they are stored as given. Neither case
    // nor a leading dot is normalised, so extensions "mp4" and "MP4" make two unequal containers.
    ContainerInfo(std::string format, std::string fileExtension, std::optional<std::string> uniformTypeIdentifier,
                  bool supportsStreaming)
        : format_(std::move(format))
        , fileExtension_(std::move(fileExtension))
        , uniformTypeIdentifier_(std::move(uniformTypeIdentifier))
        , supportsStreaming_(supportsStreaming)
    {
    }

    // Display name of the container format ("MPEG-4", "WAVE", ...).
    const std::string& format() const { return format_; }
    const std::string& fileExtension() const { return fileExtension_; }
    const std::optional<std::string>& uniformTypeIdentifier() const { return uniformTypeIdentifier_; }
    bool supportsStreaming() const { return supportsStreaming_; }

    // Feeds the hasher every field that operator== compares, so equal containers get equal hashes.
    void hash(Hasher& hasher) const
    {
        hasher.combine(format_);
        hasher.combine(fileExtension_);
        hasher.combine(uniformTypeIdentifier_);
        hasher.combine(supportsStreaming_);
    }
    std::size_t hashValue() const
    {
        Hasher hasher;
        hash(hasher);
        return hasher.finalize();
    }

    friend bool operator==(const ContainerInfo&, const ContainerInfo&) = default;

private:
    std::string format_;
    std::string fileExtension_;
    std::optional<std::string> uniformTypeIdentifier_;
    bool supportsStreaming_;
};

} // namespace QVRMediaHolder

// Keyed: "format", "fileExtension", "uniformTypeIdentifier" (optional),
// "supportsStreaming".
template <>
struct platform::coding::Coding<QVRMediaHolder::ContainerInfo> {
    static void encode(Encoder& e, const QVRMediaHolder::ContainerInfo& v)
    {
        auto c = e.keyed();
        c.encode("format", v.format());
        c.encode("fileExtension", v.fileExtension());
        // Writes no key when the identifier is absent, which decode() reads back as an empty
        // optional.
        c.encodeIfPresent("uniformTypeIdentifier", v.uniformTypeIdentifier());
        c.encode("supportsStreaming", v.supportsStreaming());
    }
    static QVRMediaHolder::ContainerInfo decode(Decoder& d)
    {
        auto c = d.keyed();
        // The keys read with decode() are required and only the type identifier may be missing,
        // matching what encode() writes. The key texts here and in encode() have to stay the same.
        auto format = c.decode<std::string>("format");
        auto fileExtension = c.decode<std::string>("fileExtension");
        auto uti = c.decodeIfPresent<std::string>("uniformTypeIdentifier");
        auto streaming = c.decode<bool>("supportsStreaming");
        return QVRMediaHolder::ContainerInfo(std::move(format), std::move(fileExtension), std::move(uti), streaming);
    }
};

template <>
struct std::hash<QVRMediaHolder::ContainerInfo> {
    std::size_t operator()(const QVRMediaHolder::ContainerInfo& v) const { return v.hashValue(); }
};
