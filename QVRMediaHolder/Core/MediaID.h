#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/UUID.h"
#include "QVRMediaHolder/Core/Hasher.h"

namespace QVRMediaHolder {

// The identity of one media item: a random UUID, optionally qualified by a
// content hash and by a short hash of the bookmark it was opened through.
// An absent hash and an empty one are different identities.
class MediaID {
public:
    // A new random (version 4) UUID with the given hashes.
    explicit MediaID(std::optional<std::string> contentHash = std::nullopt,
                     std::optional<std::string> bookmarkHash = std::nullopt)
        : uuid_()
        , contentHash_(std::move(contentHash))
        , bookmarkHash_(std::move(bookmarkHash))
    {
    }
    MediaID(platform::UUID uuid, std::optional<std::string> contentHash, std::optional<std::string> bookmarkHash)
        : uuid_(uuid)
        , contentHash_(std::move(contentHash))
        , bookmarkHash_(std::move(bookmarkHash))
    {
    }

    const platform::UUID& uuid() const { return uuid_; }
    const std::optional<std::string>& contentHash() const { return contentHash_; }
    const std::optional<std::string>& bookmarkHash() const { return bookmarkHash_; }
    // The identity proper.
    const platform::UUID& id() const { return uuid_; }

    // "MediaID(" + first 8 UUID characters + "...)" and, with a content hash,
    // ", hash:" + its first 8 characters + "...". The bookmark hash is never
    // printed.
    std::string description() const;

    // UUID bytes, then each hash as 0 (absent) or 1 followed by the text.
    // Seeded per process: hash values change from run to run.
    void hash(Hasher& hasher) const;
    std::size_t hashValue() const;

    friend bool operator==(const MediaID&, const MediaID&) = default;

private:
    platform::UUID uuid_;
    std::optional<std::string> contentHash_;
    std::optional<std::string> bookmarkHash_;
};

} // namespace QVRMediaHolder

// Keyed: "uuid" (canonical upper-case text), "contentHash" and "bookmarkHash"
// (each only when present).
template <>
struct platform::coding::Coding<QVRMediaHolder::MediaID> {
    static void encode(Encoder& e, const QVRMediaHolder::MediaID& v);
    static QVRMediaHolder::MediaID decode(Decoder& d);
};

template <>
struct std::hash<QVRMediaHolder::MediaID> {
    std::size_t operator()(const QVRMediaHolder::MediaID& v) const { return v.hashValue(); }
};
