/*
 * A media identity is a UUID with two optional hashes, and these tests fix how the three take part
 * in equality, hashing, description text and coding. A constant UUID makes the texts and the JSON
 * exact, and fresh identities are used where uniqueness or a round trip is the point. An absent
 * hash and an empty one are kept apart throughout.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Core/MediaID.h"
#include "tests/QVRMediaHolder/GoldenJson.h"

namespace QVRMediaHolder {
namespace {

using platform::UUID;
using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;

// Parsed from lowercase, while the expected texts below are uppercase, so output does not repeat
// the spelling of the input.
const UUID fixed = *UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

TEST(MediaID, EqualityAndHashingCoverAllThreeFields)
{
    const MediaID a(fixed, std::nullopt, std::nullopt);
    const MediaID b(fixed, std::nullopt, std::nullopt);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    EXPECT_EQ(a.id(), fixed);

    const MediaID emptyHash(fixed, std::string(), std::nullopt);
    EXPECT_NE(a, emptyHash); // absent and empty differ
    EXPECT_NE(MediaID(fixed, std::nullopt, "abc"), a);

    // Fresh identities with the same hashes are different items.
    EXPECT_NE(MediaID("h", "b"), MediaID("h", "b"));

    // Four values go in, but a and b are equal, so three remain. An empty content hash and an
    // empty bookmark hash are also distinct from each other.
    std::unordered_set<MediaID> set{a, b, emptyHash, MediaID(fixed, std::nullopt, std::string())};
    EXPECT_EQ(set.size(), 3u);
}

TEST(MediaID, Description)
{
    // UUID and content hash are each cut to eight characters, and a shorter hash such as "abc" is
    // printed whole. An empty hash still gets its label, and the bookmark hash never appears in
    // the text.
    const std::pair<MediaID, std::string> cases[] = {
        {MediaID(fixed, std::nullopt, std::nullopt), "MediaID(E621E1F8...)"},
        {MediaID(fixed, "abc", std::nullopt), "MediaID(E621E1F8...), hash:abc..."},
        {MediaID(fixed, "0123456789abcdefghij", std::nullopt), "MediaID(E621E1F8...), hash:01234567..."},
        {MediaID(fixed, std::nullopt, "bookmarkhash1234"), "MediaID(E621E1F8...)"},
        {MediaID(fixed, "", std::nullopt), "MediaID(E621E1F8...), hash:..."},
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ(id.description(), text);
}

TEST(MediaIDCoding, WritesPresentHashesOnlyAndMatchesGolden)
{
    EXPECT_EQ(JSONEncoder().encodeToString(MediaID(fixed, std::nullopt, std::nullopt)),
              R"({"uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");

    const MediaID full(fixed, "sha256:00ff", "AAAAbookmark");
    testing::expectMatchesGolden("media-id.json", platform::coding::encodeToValue(full));
    EXPECT_EQ(JSONDecoder().decode<MediaID>(testing::readGolden("media-id.json")), full);

    // The constructor without a UUID makes a new one, so this round trip has to carry a value that
    // is not known beforehand.
    const auto fresh = MediaID("c", std::nullopt);
    EXPECT_EQ(platform::coding::PropertyListDecoder().decode<MediaID>(platform::coding::PropertyListEncoder().encode(fresh)),
              fresh);

    // An explicit null reads as an absent hash, not as an empty one, and the unknown key "x" is
    // ignored.
    const auto nullHash = JSONDecoder().decode<MediaID>(
        std::string_view(R"({"uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","contentHash":null,"x":1})"));
    EXPECT_EQ(nullHash, MediaID(fixed, std::nullopt, std::nullopt));
}

TEST(MediaIDCoding, Failures)
{
    // Each failure has its own kind: a missing UUID, a string that is no UUID, and a hash that is
    // a number. Optional means that a hash may be absent or null, not that a wrong type is
    // dropped.
    const std::pair<std::string_view, DecodingError::Kind> cases[] = {
        {R"({"contentHash":"abc"})", DecodingError::Kind::keyNotFound},
        {R"({"uuid":"not-a-uuid"})", DecodingError::Kind::dataCorrupted},
        {R"({"uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","contentHash":5})", DecodingError::Kind::typeMismatch},
    };
    for (const auto& [json, kind] : cases) {
        try {
            (void)JSONDecoder().decode<MediaID>(json);
            ADD_FAILURE() << "decoded " << json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), kind) << json;
        }
    }
}

} // namespace
} // namespace QVRMediaHolder
