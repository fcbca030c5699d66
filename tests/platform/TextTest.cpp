/*
 * Checks UTF-8 repair, canonical comparison, lower-casing, trimming and grapheme counting against
 * literal strings. The inputs are built from raw bytes or Unicode escapes, so each expectation is
 * an exact byte sequence. The tests share no state and can run in any order.
 */
#include "Platform/Foundation/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace text = platform::text;

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string want;
    };
    // A subpart is the longest run that could still begin a valid sequence. E1 80 | E2 | F0 91 92
    // | F1 BF | 41 therefore gives four replacements and then the letter A. After E0, ED or F4 the
    // second byte has a narrower range, so in ED A0 80 the lead fails alone and each continuation
    // byte fails after it.
    const Case cases[] = {
        {{0xFF, 0x61, 0x62, 0x63}, "\uFFFDabc"},
        {{0x61, 0xC3, 0xA9}, "a\u00E9"},                     // valid two-byte sequence
        {{0xE2, 0x82}, "\uFFFD"},                            // truncated sequence: one replacement
        {{0xE2, 0x82, 0x41}, "\uFFFDA"},                     // cut short by an ASCII byte
        {{0xC0, 0xAF}, "\uFFFD\uFFFD"},                      // overlong form: each byte invalid
        {{0xED, 0xA0, 0x80}, "\uFFFD\uFFFD\uFFFD"},          // encoded surrogate
        {{0xF4, 0x90, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {{0xE0, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD"},             // overlong three-byte form
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}, // old five-byte form
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {{0xE1, 0x80, 0xE2, 0xF0, 0x91, 0x92, 0xF1, 0xBF, 0x41}, "\uFFFD\uFFFD\uFFFD\uFFFDA"}, // truncated runs
        {{0xF0, 0x9F, 0x8E, 0xAC}, "\U0001F3AC"},
        {{0x80}, "\uFFFD"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::decodeUtf8Lossy(std::span<const std::uint8_t>(c.bytes)), c.want);
        // The repaired text must itself pass the validator, whatever the input bytes were.
        EXPECT_TRUE(text::isValidUtf8(text::decodeUtf8Lossy(std::span<const std::uint8_t>(c.bytes))));
    }
    EXPECT_FALSE(text::isValidUtf8("\xFF"));
    EXPECT_TRUE(text::isValidUtf8("caf\xC3\xA9"));
}

TEST(Text, CanonicalEquivalenceAndOrder)
{
    const std::string composed = "\u00E9";   // é
    const std::string decomposed = "e\u0301"; // e + combining acute
    // The byte strings differ, so the equalities below can only come from normalization.
    EXPECT_NE(composed, decomposed);
    EXPECT_TRUE(text::equalNFC(composed, decomposed));
    EXPECT_EQ(text::nfc(decomposed), composed);
    EXPECT_EQ(text::compare(composed, decomposed), 0);
    EXPECT_FALSE(text::equalNFC("e", composed));

    // Code-point order, not locale collation: upper case sorts before lower case.
    EXPECT_LT(text::compare("Z", "a"), 0);
    EXPECT_LT(text::compare("a", "ab"), 0);
    // A collation would put é beside e, before f; by code point U+00E9 comes after U+0066.
    EXPECT_GT(text::compare("\u00E9", "f"), 0);
    // Comparing UTF-16 units would reverse this, since the surrogate D83C is below FFFD.
    EXPECT_LT(text::compare("\uFFFD", "\U0001F3AC"), 0); // beyond the BMP sorts last
}

TEST(Text, LowercasingIsUnicodeAware)
{
    EXPECT_EQ(text::lowercased("MOV"), "mov");
    // These letters take two bytes each in UTF-8, so lowering ASCII bytes alone would leave them
    // unchanged.
    EXPECT_EQ(text::lowercased("\u00C4\u00D6\u00DC"), "\u00E4\u00F6\u00FC");
    EXPECT_EQ(text::lowercased("\u0394\u0395\u039B\u03A4\u0391"), "\u03B4\u03B5\u03BB\u03C4\u03B1");
    EXPECT_EQ(text::lowercased("already lower 123"), "already lower 123");
}

TEST(Text, TrimsOnlyHorizontalWhiteSpace)
{
    EXPECT_EQ(text::trimmingHorizontalWhitespace("  \tclip name\t "), "clip name");
    // No-break, ideographic and thin spaces are multi-byte, so trimming has to step by code point.
    EXPECT_EQ(text::trimmingHorizontalWhitespace("\u00A0\u3000wide\u2009"), "wide");
    // A line break is not horizontal space and also shields whatever lies inside it.
    EXPECT_EQ(text::trimmingHorizontalWhitespace("\nline\n"), "\nline\n");
    EXPECT_EQ(text::trimmingHorizontalWhitespace(" a  b "), "a  b");
    EXPECT_EQ(text::trimmingHorizontalWhitespace("   "), "");
}

TEST(Text, CharactersAreGraphemeClusters)
{
    const std::string flag = "\U0001F1E9\U0001F1EA"; // regional indicators D E: one character
    // Five code points in 18 bytes, held together as one character by the zero-width joiners.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string s = "e\u0301" + flag + family + "x";
    // Ten code points make four characters: accented e, flag, family and x.
    EXPECT_EQ(text::characterCount(s), 4u);
    EXPECT_EQ(text::prefixCharacters(s, 1), "e\u0301");
    EXPECT_EQ(text::prefixCharacters(s, 2), "e\u0301" + flag);
    EXPECT_EQ(text::prefixCharacters(s, 3), "e\u0301" + flag + family);
    // A count past the end returns the whole string.
    EXPECT_EQ(text::prefixCharacters(s, 10), s);
    EXPECT_EQ(text::prefixCharacters(s, 0), "");
    EXPECT_EQ(text::prefixCharacters("", 3), "");

    // Stacked combining marks, a ZWJ sequence with a variation selector, a skin tone.
    EXPECT_EQ(text::prefixCharacters("a\u0301\u0302b", 1), "a\u0301\u0302");
    const std::string couple = "\U0001F469\u200D\u2764\uFE0F\u200D\U0001F468";
    EXPECT_EQ(text::prefixCharacters(couple + "x", 1), couple);
    EXPECT_EQ(text::characterCount("\U0001F44D\U0001F3FDx"), 2u);
}

} // namespace
