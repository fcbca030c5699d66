/*
 * Builds the log text, hash and keyed coding of a media identity. Hashing feeds the same three
 * members that the defaulted equality compares, so equal values hash equally within one process.
 */
#include "QVRMediaHolder/Core/MediaID.h"

#include "Platform/Foundation/Text.h"

namespace QVRMediaHolder {

std::string MediaID::description() const
{
    std::string text = "MediaID(" + uuid_.uuidString().substr(0, 8) + "...)";
    if (contentHash_)
        text += ", hash:" + platform::text::prefixCharacters(*contentHash_, 8) + "...";
    return text;
}

void MediaID::hash(Hasher& hasher) const
{
    hasher.combineBytes(uuid_.bytes().data(), uuid_.bytes().size());
    // The tag byte marks which slot a text belongs to. A content hash "ab" alone feeds 1, "ab", 0,
    // while a bookmark hash "ab" alone feeds 0, 1, "ab"; without tags both would feed the same
    // text.
    for (const auto* field : {&contentHash_, &bookmarkHash_}) {
        if (*field) {
            hasher.combine(std::uint8_t{1});
            hasher.combine(std::string_view(**field));
        } else {
            hasher.combine(std::uint8_t{0});
        }
    }
}

std::size_t MediaID::hashValue() const
{
    Hasher hasher;
    hash(hasher);
    return hasher.finalize();
}

} // namespace QVRMediaHolder

namespace platform::coding {

using QVRMediaHolder::MediaID;

void Coding<MediaID>::encode(Encoder& e, const MediaID& v)
{
    auto c = e.keyed();
    c.encode("uuid", v.uuid());
    c.encodeIfPresent("contentHash", v.contentHash());
    c.encodeIfPresent("bookmarkHash", v.bookmarkHash());
}

MediaID Coding<MediaID>::decode(Decoder& d)
{
    auto c = d.keyed();
    auto uuid = c.decode<platform::UUID>("uuid");
    auto contentHash = c.decodeIfPresent<std::string>("contentHash");
    auto bookmarkHash = c.decodeIfPresent<std::string>("bookmarkHash");
    return MediaID(uuid, std::move(contentHash), std::move(bookmarkHash));
}

} // namespace platform::coding
