/*
 * Pins the text, equality, hash and JSON forms of the record types that hold a media fact: a
 * provenance (source and optional confidence), a candidate (value plus provenance) and a
 * normalized value (optional resolved value plus candidates). The tests build upwards, so a
 * candidate's text and JSON contain those of its provenance, and a normalized value's JSON
 * contains those of its candidates. Expected strings are written out in full, which makes a change
 * of key order, number format or omitted field show up as a failure. The tests share no state; the
 * locale test changes the process locale and puts it back before it checks anything.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/JSONCoder.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreCandidate.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreNormalizedValue.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreProvenance.h"

using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;
using QVRMediaHolder::CoreCandidate;
using QVRMediaHolder::CoreNormalizedValue;
using QVRMediaHolder::CoreProvenance;
using QVRMediaHolder::CoreValue;

namespace {

TEST(CoreProvenanceTest, SharedConstants)
{
    EXPECT_EQ(CoreProvenance::avfoundation().source(), "avfoundation");
    EXPECT_EQ(CoreProvenance::ffprobe().source(), "ffprobe");
    EXPECT_EQ(CoreProvenance::unknown().source(), "unknown");
    EXPECT_FALSE(CoreProvenance::avfoundation().confidence().has_value());
    // Comparing addresses, not values, shows that repeated calls hand out one shared object by
    // reference.
    EXPECT_EQ(&CoreProvenance::avfoundation(), &CoreProvenance::avfoundation());
}

TEST(CoreProvenanceTest, DescriptionAndEquality)
{
    EXPECT_EQ(CoreProvenance("AVFoundation").description(), "AVFoundation");
    EXPECT_EQ(CoreProvenance("avfoundation:tmcd", 0.95).description(), "avfoundation:tmcd (conf: 0.95)");
    EXPECT_EQ(CoreProvenance("avfoundation:inferred", 0.3).description(), "avfoundation:inferred (conf: 0.30)");
    // -0.125 is exact in binary, so two decimals is a true tie; it goes to the even digit and
    // gives -0.12, not -0.13.
    EXPECT_EQ(CoreProvenance("x", -0.125).description(), "x (conf: -0.12)");

    // An absent confidence differs from any stated one, and the source is compared
    // case-sensitively.
    EXPECT_FALSE(CoreProvenance("s", 0.5) == CoreProvenance("s"));
    EXPECT_TRUE(CoreProvenance("s", 0.5) == CoreProvenance("s", 0.5));
    EXPECT_FALSE(CoreProvenance("s") == CoreProvenance("S"));

    std::hash<CoreProvenance> h;
    // 0.0 and -0.0 compare equal as doubles but differ in their bits, so a hash taken over the raw
    // bits would break the rule that equal objects hash alike.
    EXPECT_EQ(h(CoreProvenance("s", 0.0)), h(CoreProvenance("s", -0.0)));
    // No hash contract demands this inequality; it checks that a confidence of zero is not hashed
    // as if there were none.
    EXPECT_NE(h(CoreProvenance("s", 0.0)), h(CoreProvenance("s")));
}

TEST(CoreProvenanceTest, CodedForm)
{
    // An absent confidence is left out of the JSON, not written as null.
    EXPECT_EQ(JSONEncoder().encodeToString(CoreProvenance("AVFoundation")), R"({"source":"AVFoundation"})");
    EXPECT_EQ(JSONEncoder().encodeToString(CoreProvenance("ffmpeg", 0.5)), R"({"source":"ffmpeg","confidence":0.5})");

    // Reading is more lenient than writing: null counts as absent, and the JSON integer 1 is
    // accepted for a double. Only the source is required.
    auto withNull = JSONDecoder().decode<CoreProvenance>(std::string_view(R"({"source":"a","confidence":null})"));
    EXPECT_EQ(withNull, CoreProvenance("a"));
    auto whole = JSONDecoder().decode<CoreProvenance>(std::string_view(R"({"source":"a","confidence":1})"));
    EXPECT_EQ(whole, CoreProvenance("a", 1.0));
    EXPECT_THROW(JSONDecoder().decode<CoreProvenance>(std::string_view(R"({"confidence":0.5})")), DecodingError);
}

TEST(CoreCandidateTest, DescriptionEqualityAndCoding)
{
    CoreCandidate candidate(CoreValue("MPEG-4"), "AVFoundation");
    // String values appear in quotes within the text, numbers bare, as the 0.5 below shows.
    EXPECT_EQ(candidate.description(), "\"MPEG-4\" from AVFoundation");
    EXPECT_EQ(CoreCandidate(CoreValue(0.5), "avfoundation:tmcd", 0.95).description(),
              "0.5 from avfoundation:tmcd (conf: 0.95)");

    EXPECT_TRUE(candidate == CoreCandidate(CoreValue("MPEG-4"), CoreProvenance("AVFoundation")));
    EXPECT_FALSE(candidate == CoreCandidate(CoreValue("MPEG-4"), "ffmpeg"));
    // The kind of a value takes part in equality, so an int 1 and an int64 1 differ even from the
    // same source.
    EXPECT_FALSE(CoreCandidate(CoreValue(1), "a") == CoreCandidate(CoreValue::int64(1), "a"));
    EXPECT_EQ(std::hash<CoreCandidate>()(candidate),
              std::hash<CoreCandidate>()(CoreCandidate(CoreValue("MPEG-4"), "AVFoundation")));

    EXPECT_EQ(JSONEncoder().encodeToString(candidate),
              R"({"value":{"type":"string","value":"MPEG-4"},"provenance":{"source":"AVFoundation"}})");
    EXPECT_EQ(JSONDecoder().decode<CoreCandidate>(JSONEncoder().encode(candidate)), candidate);
    // The value here is well formed; decoding fails because the provenance key is missing.
    EXPECT_THROW(JSONDecoder().decode<CoreCandidate>(std::string_view(R"({"value":{"type":"int","value":1}})")),
                 DecodingError);
}

// Qt sets the C locale from the environment; the texts must not follow it.
TEST(CoreCandidateTest, DescriptionIgnoresTheProcessLocale)
{
    // The returned pointer refers to storage that a later setlocale call may overwrite, so the
    // name is copied before the loop below.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* applied = nullptr;
    // Systems spell the same locale differently, so both forms are tried. A failed call returns
    // null and leaves the locale as it was, which is why the skip below has nothing to restore.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_ALL, name) != nullptr) {
            applied = name;
            break;
        }
    if (applied == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma";
    // The text must be built while the comma locale is in force, and the old locale is restored
    // before the check so that a failure cannot carry it into later tests.
    const std::string text = CoreCandidate(CoreValue(29.97f), "avfoundation:tmcd", 0.3).description();
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, "29.97 from avfoundation:tmcd (conf: 0.30)") << applied;
}

TEST(CoreNormalizedValueTest, EmptyValue)
{
    CoreNormalizedValue v;
    EXPECT_FALSE(v.hasCandidates());
    EXPECT_FALSE(v.isResolved());
    EXPECT_FALSE(v.hasConflicts());
    EXPECT_EQ(v.candidateCount(), 0u);
    EXPECT_EQ(v.description(), "unresolved (0 candidates)");
}

// A conflict means that two candidate values differ under exact equality. Sources and confidences
// play no part: 1080 from two sources agrees, while int 1920 and int64 1920 from one source
// conflict, as do 25.0 and 25. NaN is unequal to itself, so two NaN candidates conflict, but a
// single one has nothing to be compared with.
TEST(CoreNormalizedValueTest, ConflictsCompareValuesExactly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<CoreCandidate> candidates;
        bool conflicts;
    };
    const Case cases[] = {
        {{{CoreValue(1080), "AVFoundation"}, {CoreValue(1080), "ffmpeg"}}, false},
        {{{CoreValue(1080), "AVFoundation"}, {CoreValue(1080), "ffmpeg"}, {CoreValue(1088), "ffmpeg"}}, true},
        {{{CoreValue(1920), "a"}, {CoreValue::int64(1920), "a"}}, true},
        {{{CoreValue(25.0), "a"}, {CoreValue(25), "a"}}, true},
        {{{CoreValue(nan), "a"}}, false},
        {{{CoreValue(nan), "a"}, {CoreValue(nan), "a"}}, true},
        {{{CoreValue("x"), "a", 0.1}}, false},
    };
    for (const Case& c : cases) {
        CoreNormalizedValue v(std::nullopt, c.candidates);
        EXPECT_EQ(v.hasConflicts(), c.conflicts) << v.description();
    }
}

TEST(CoreNormalizedValueTest, DescriptionKeepsPluralForm)
{
    CoreNormalizedValue one(CoreValue(25.0), {CoreCandidate(CoreValue(25.0), "AVFoundation")});
    // The count is followed by "candidates" even for one, and the double 25.0 prints without a
    // fraction.
    EXPECT_EQ(one.description(), "resolved: 25 (1 candidates)");
    CoreNormalizedValue unresolved(std::nullopt,
                                   {CoreCandidate(CoreValue(1), "a"), CoreCandidate(CoreValue(2), "b")});
    EXPECT_EQ(unresolved.description(), "unresolved (2 candidates)");
    // The resolved value need not be a candidate's.
    CoreNormalizedValue set(CoreValue("x"), {});
    EXPECT_EQ(set.description(), "resolved: \"x\" (0 candidates)");
}

TEST(CoreNormalizedValueTest, CodedForm)
{
    CoreNormalizedValue v(CoreValue(1920), {CoreCandidate(CoreValue(1920), "AVFoundation")});
    EXPECT_EQ(JSONEncoder().encodeToString(v),
              R"({"resolved":{"type":"int","value":1920},"candidates":[{"value":{"type":"int","value":1920},)"
              R"("provenance":{"source":"AVFoundation"}}]})");
    EXPECT_EQ(JSONDecoder().decode<CoreNormalizedValue>(JSONEncoder().encode(v)), v);

    // An unresolved value drops its key, but the candidate list is written even when empty,
    // because decoding requires it.
    EXPECT_EQ(JSONEncoder().encodeToString(CoreNormalizedValue()), R"({"candidates":[]})");

    auto onlyCandidates = JSONDecoder().decode<CoreNormalizedValue>(std::string_view(R"({"candidates":[]})"));
    EXPECT_EQ(onlyCandidates, CoreNormalizedValue());
    auto nullResolved =
        JSONDecoder().decode<CoreNormalizedValue>(std::string_view(R"({"resolved":null,"candidates":[]})"));
    EXPECT_FALSE(nullResolved.isResolved());

    // A try block is used because the kind of error matters, not just that one is thrown.
    // ADD_FAILURE records the failure without throwing, so it does not reach the handler.
    try {
        JSONDecoder().decode<CoreNormalizedValue>(std::string_view(R"({"resolved":{"type":"int","value":1}})"));
        ADD_FAILURE() << "decoded without candidates";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    }
    // A damaged nested value fails the whole record.
    EXPECT_THROW(JSONDecoder().decode<CoreNormalizedValue>(
                     std::string_view(R"({"candidates":[{"value":{"type":"nope","value":1},"provenance":{"source":"a"}}]})")),
                 DecodingError);
}

TEST(CoreNormalizedValueTest, EqualityComparesBothParts)
{
    CoreNormalizedValue a(CoreValue(1), {CoreCandidate(CoreValue(1), "a")});
    CoreNormalizedValue b = a;
    EXPECT_TRUE(a == b);
    b.resolved = std::nullopt;
    EXPECT_FALSE(a == b);
    b = a;
    // The appended candidate equals the one already there, so only the list length differs;
    // duplicates therefore count in equality.
    b.candidates.push_back(CoreCandidate(CoreValue(1), "a"));
    EXPECT_FALSE(a == b);
}

} // namespace
