/*
 * Tests the static codec tables and the lookups built on them. The lookups normalise a code in
 * different ways: the set tests also try lower case but never trim, the characteristics lookup
 * trims but keeps case, and display names need the exact code. The case tables show these
 * differences with blanks, mixed case and empty codes, so a change to one lookup should be checked
 * against its own table.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/JSONCoder.h"
#include "QVRMediaHolder/Core/CodecRegistry.h"

namespace QVRMediaHolder {
namespace {

TEST(CodecRegistry, TablesHaveTheirFixedSizes)
{
    // Adding or removing a table entry means changing its number here too, which guards against
    // accidental edits.
    EXPECT_EQ(CodecRegistry::intraOnlyCodecs().size(), 29u);
    EXPECT_EQ(CodecRegistry::editFriendlyCodecs().size(), 11u);
    EXPECT_EQ(CodecRegistry::dozResCodecs().size(), 8u);
    EXPECT_EQ(CodecRegistry::codecDisplayNames().size(), 25u);
    EXPECT_EQ(CodecRegistry::codecCharacteristics().size(), 37u);
}

TEST(CodecRegistry, SetsNestAsDocumented)
{
    // The tables form a chain: DozRes within edit-friendly, edit-friendly within intra-only, and
    // intra-only within the characteristics. A code added to an inner table must be added to the
    // outer ones as well. The membership checks use the codes exactly as stored.
    for (const auto& code : CodecRegistry::dozResCodecs())
        EXPECT_TRUE(CodecRegistry::editFriendlyCodecs().contains(code)) << code;
    for (const auto& code : CodecRegistry::editFriendlyCodecs())
        EXPECT_TRUE(CodecRegistry::intraOnlyCodecs().contains(code)) << code;
    // Every intra-only code has characteristics.
    for (const auto& code : CodecRegistry::intraOnlyCodecs())
        EXPECT_TRUE(CodecRegistry::codecCharacteristics().contains(code)) << code;
}

// One codec code with the answer expected from each of the three set tests.
struct SetCase {
    std::string code;
    bool intraOnly;
    bool editFriendly;
    bool dozRes;
};

TEST(CodecRegistry, SetTestsLowerCaseOrExactButNeverTrim)
{
    // A code matches as given or after lower-casing. APCH becomes apch and hits, but AVDN becomes
    // avdn, which is not stored, since the table holds AVdn; that code is found only in its stored
    // spelling.
    const SetCase cases[] = {
        {"apch", true, true, true},
        {"APCH", true, true, false}, // lower-cased match; DozRes is exact only
        {"AVdn", true, true, false},
        {"avdn", false, false, false}, // stored mixed case matches only as stored
        {"AVDN", false, false, false},
        {"cfhd", true, true, false},
        {"r210", true, false, false},
        {"png ", true, false, false},
        {"png", false, false, false},   // the stored code has a trailing blank
        {" apch", false, false, false}, // set tests do not trim
        {"avc1", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodecRegistry::isIntraOnly(c.code), c.intraOnly) << '"' << c.code << '"';
        // Reverse playback is expected to give the same answer as the intra-only test for every
        // code, so it has no column of its own.
        EXPECT_EQ(CodecRegistry::supportsReversePlayback(c.code), c.intraOnly) << '"' << c.code << '"';
        EXPECT_EQ(CodecRegistry::isEditFriendly(c.code), c.editFriendly) << '"' << c.code << '"';
        EXPECT_EQ(CodecRegistry::isDozRes(c.code), c.dozRes) << '"' << c.code << '"';
    }
}

TEST(CodecRegistry, DisplayNameIsExactLookupOrTheCodeUnchanged)
{
    // Unknown codes come back unchanged, so a result equal to the input means that no name was
    // found. A code can be known elsewhere and still have no name: dvh1 has characteristics and
    // cfhd is edit-friendly, yet both are returned as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"avc1", "H.264"},     {"avc3", "H.264"},       {"hvc1", "H.265/HEVC"}, {"hev1", "H.265/HEVC"},
        {"apch", "Apple DozRes 422 HQ"},                {"AVdh", "Avid DNxHR"}, {".mp3", "MP3"},
        {"sowt", "Linear PCM (Little Endian)"},         {"dvh1", "dvh1"},       {"cfhd", "cfhd"},
        {"APCH", "APCH"},      {" avc1", " avc1"},      {"", ""},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(CodecRegistry::displayName(code), name) << '"' << code << '"';
}

TEST(CodecRegistry, CharacteristicsTrimFirstThenTryTheCodeUnchanged)
{
    // When found is false the chroma, bit depth and alpha fields are mere fillers and are not
    // compared.
    struct Case {
        std::string code;
        bool found;
        ChromaSubsampling chroma;
        std::int64_t bits;
        bool alpha;
    };
    // The trimmed code is tried first and the original second: " avc1 " hits after trimming, while
    // "png " hits only on the second try. Tabs are trimmed but line breaks are not. Case is never
    // folded, so APCH misses here although the set tests accept it.
    const Case cases[] = {
        {"png ", true, ChromaSubsampling::cs444, 8, true}, // trimmed "png" misses, "png " hits
        {" avc1 ", true, ChromaSubsampling::cs420, 8, false},
        {"\tap4h", true, ChromaSubsampling::cs444, 12, true},
        {"apcn", true, ChromaSubsampling::cs422, 10, false},
        {"exr ", true, ChromaSubsampling::cs444, 16, true},
        {"dvh1", true, ChromaSubsampling::cs420, 10, false},
        {"png", false, {}, 0, false},
        {"APCH", false, {}, 0, false},
        {"mp4a", false, {}, 0, false},
        {"avc1\n", false, {}, 0, false}, // line breaks are not trimmed
        {"", false, {}, 0, false},
    };
    for (const auto& c : cases) {
        const auto ch = CodecRegistry::characteristics(c.code);
        // Fatal on a mismatch, so an absent result that should be present is never dereferenced
        // below.
        ASSERT_EQ(ch.has_value(), c.found) << '"' << c.code << '"';
        if (!ch)
            continue;
        EXPECT_EQ(ch->chromaSubsampling(), c.chroma) << c.code;
        EXPECT_EQ(ch->bitDepth(), c.bits) << c.code;
        EXPECT_EQ(ch->hasAlpha(), c.alpha) << c.code;
    }
}

TEST(ChromaSubsampling, RawValuesAreExact)
{
    // The colons belong to the raw value, and neither a shortened form nor a trailing blank is
    // accepted.
    EXPECT_EQ(fromRawValue<ChromaSubsampling>("4:2:2"), ChromaSubsampling::cs422);
    EXPECT_EQ(fromRawValue<ChromaSubsampling>("422"), std::nullopt);
    EXPECT_EQ(fromRawValue<ChromaSubsampling>("4:2:0 "), std::nullopt);
    EXPECT_EQ(displayName(ChromaSubsampling::cs444), "4:4:4");
    const auto all = allCases<ChromaSubsampling>();
    ASSERT_EQ(all.size(), 3u);
    // The order of the cases is fixed at both ends, from 4:2:0 up to 4:4:4.
    EXPECT_EQ(all[0], ChromaSubsampling::cs420);
    EXPECT_EQ(all[2], ChromaSubsampling::cs444);
    // Encodes as its raw string, not as a number, so reordering the cases would not affect stored
    // JSON.
    EXPECT_EQ(platform::coding::JSONEncoder().encodeToString(ChromaSubsampling::cs422), "\"4:2:2\"");
}

} // namespace
} // namespace QVRMediaHolder
