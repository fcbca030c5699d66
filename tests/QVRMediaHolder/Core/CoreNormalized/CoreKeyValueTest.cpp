/*
 * Pins down the keys and values from which normalized metadata is built. A CoreKey stands for one
 * text of a fixed table, in the form core/namespace.property, and is checked from the list to its
 * text and back. A CoreValue carries a kind along with its content, and the kind decides which
 * typed reads succeed, takes part in equality and hashing, and is written out in the coded form.
 * The value tests follow that path from construction through reading, comparing and printing to
 * both coders and their failures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreKey.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreValue.h"

using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;
using QVRMediaHolder::CoreKey;
using QVRMediaHolder::CoreValue;

namespace {

TEST(CoreKeyTest, RawValuesRoundTripAndAreUnique)
{
    std::set<std::string> seen;
    for (CoreKey key : CoreKey::allCases()) {
        std::string raw(key.rawValue());
        // insert reports false in second when the text is already in the set, so two keys sharing
        // one raw text are caught here.
        EXPECT_TRUE(seen.insert(raw).second) << raw;
        EXPECT_EQ(key.description(), raw);
        // With 0 as the start position rfind can match only at the very beginning, which makes
        // this a prefix check.
        EXPECT_EQ(raw.rfind("core/", 0), 0u) << raw;
        auto back = CoreKey::fromRawValue(raw);
        // Stops the test before the empty optional would be dereferenced below.
        ASSERT_TRUE(back.has_value()) << raw;
        EXPECT_EQ(*back, key);
        // Every key of the table splits into namespace and property around the dot.
        EXPECT_EQ("core/" + key.namespaceName() + "." + key.propertyName(), raw);
    }
    // A key added to the table changes this number and the matching one in
    // AllCasesAndGroupsCoverEveryKeyOnce.
    EXPECT_EQ(seen.size(), 28u);
}

TEST(CoreKeyTest, FromRawValueIsExact)
{
    EXPECT_EQ(CoreKey::fromRawValue("core/video.fps"), CoreKey(CoreKey::videoFPS));
    // Lookup needs the whole text, prefix included, in exact case and without extra spaces. The
    // last entry has a valid namespace but a property that is not in the table.
    for (const char* text : {"core/video.FPS", "video.fps", "", "core/video.fps ", "core/video.colour"})
        EXPECT_FALSE(CoreKey::fromRawValue(text).has_value()) << text;
}

TEST(CoreKeyTest, NamespaceAndPropertyName)
{
    struct Case {
        CoreKey key;
        const char* ns;
        const char* property;
    };
    // The namespace lies between the slash and the dot, and the property is everything after the
    // dot. Underscores do not split it: "core/container.duration_s" gives "container" and
    // "duration_s".
    const Case cases[] = {
        {CoreKey::containerDurationSeconds, "container", "duration_s"},
        {CoreKey::audioSampleRateHz, "audio", "sample_rate_hz"},
        {CoreKey::assetURI, "asset", "uri"},
        {CoreKey::timecodeDropFrame, "timecode", "drop_frame"},
        {CoreKey::colorHDR, "color", "hdr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.key.namespaceName(), c.ns) << c.key.description();
        EXPECT_EQ(c.key.propertyName(), c.property) << c.key.description();
    }
}

TEST(CoreKeyTest, AllCasesAndGroupsCoverEveryKeyOnce)
{
    const auto& all = CoreKey::allCases();
    ASSERT_EQ(all.size(), 28u);
    EXPECT_EQ(all.front(), CoreKey::assetId);
    EXPECT_EQ(all.back(), CoreKey::colorHDR);

    struct Group {
        std::vector<CoreKey> keys;
        const char* ns;
    };
    // Each list accessor is called twice to get one pair of iterators. That works only while both
    // calls return the same container; an accessor returning a fresh copy would give iterators
    // into two different objects.
    const Group groups[] = {
        {{CoreKey::assetKeys().begin(), CoreKey::assetKeys().end()}, "asset"},
        {{CoreKey::containerKeys().begin(), CoreKey::containerKeys().end()}, "container"},
        {{CoreKey::videoKeys().begin(), CoreKey::videoKeys().end()}, "video"},
        {{CoreKey::audioKeys().begin(), CoreKey::audioKeys().end()}, "audio"},
        {{CoreKey::timecodeKeys().begin(), CoreKey::timecodeKeys().end()}, "timecode"},
        {{CoreKey::colorKeys().begin(), CoreKey::colorKeys().end()}, "color"},
    };
    // Concatenated in group order the lists give allCases exactly.
    std::vector<CoreKey> joined;
    for (const Group& g : groups)
        for (CoreKey key : g.keys) {
            // Needed besides the comparison of the joined list: a key moved from the end of one
            // group to the start of the next would leave the joined order unchanged, but its
            // namespace would no longer fit.
            EXPECT_EQ(key.namespaceName(), g.ns) << key.description();
            joined.push_back(key);
        }
    EXPECT_EQ(joined, std::vector<CoreKey>(all.begin(), all.end()));
    EXPECT_EQ(CoreKey::timecodeKeys().size(), 5u);
    EXPECT_EQ(CoreKey::videoKeys().size(), 7u);
}

TEST(CoreKeyTest, HashFollowsRawText)
{
    std::hash<CoreKey> h;
    EXPECT_EQ(h(CoreKey::videoWidth), h(*CoreKey::fromRawValue("core/video.width")));
    // Different keys are allowed to share a hash, so this checks only that the hash tells these
    // two apart.
    EXPECT_NE(h(CoreKey::videoWidth), h(CoreKey::videoHeight));
}

TEST(CoreValueTest, LiteralConstructionPicksKinds)
{
    // An std::int64_t argument still becomes the int kind; the int64 kind comes from the int64
    // factory. A float is widened to double.
    EXPECT_EQ(CoreValue(1920).kind(), CoreValue::Kind::int_);
    EXPECT_EQ(CoreValue(std::int64_t{1920}).kind(), CoreValue::Kind::int_);
    EXPECT_EQ(CoreValue(29.97).kind(), CoreValue::Kind::double_);
    EXPECT_EQ(CoreValue(29.97f).kind(), CoreValue::Kind::double_);
    EXPECT_EQ(CoreValue(true).kind(), CoreValue::Kind::bool_);
    // A string literal must not end up as a bool. C++ prefers the built-in conversion from pointer
    // to bool over one to std::string, so this depends on a constructor that takes the text
    // directly.
    EXPECT_EQ(CoreValue("H.264").kind(), CoreValue::Kind::string);
    EXPECT_EQ(CoreValue(std::string("x")).kind(), CoreValue::Kind::string);
    EXPECT_EQ(CoreValue::int64(5).kind(), CoreValue::Kind::int64);
}

TEST(CoreValueTest, TypedAccessorsConvertOnlyAsAllowed)
{
    // Reads only widen: int can be read as int64 or double, and int64 as double. Nothing narrows,
    // not even 3.0 to 3 or an int64 of 7 to int. Text is not parsed, and 1 is not a bool.
    EXPECT_EQ(CoreValue(3).doubleValue(), 3.0);
    EXPECT_EQ(CoreValue(3.0).intValue(), std::nullopt);
    EXPECT_EQ(CoreValue(3.0).int64Value(), std::nullopt);
    EXPECT_EQ(CoreValue::int64(7).intValue(), std::nullopt);
    EXPECT_EQ(CoreValue::int64(7).int64Value(), 7);
    EXPECT_EQ(CoreValue::int64(7).doubleValue(), 7.0);
    EXPECT_EQ(CoreValue(7).int64Value(), 7);
    EXPECT_EQ(CoreValue("5").intValue(), std::nullopt);
    EXPECT_EQ(CoreValue("5").doubleValue(), std::nullopt);
    EXPECT_EQ(CoreValue("5").stringValue(), "5");
    EXPECT_EQ(CoreValue(1).boolValue(), std::nullopt);

    CoreValue flag(false);
    // Compares with a present false; an empty optional would fail here.
    EXPECT_EQ(flag.boolValue(), false);
    EXPECT_EQ(flag.intValue(), std::nullopt);
    EXPECT_EQ(flag.int64Value(), std::nullopt);
    EXPECT_EQ(flag.doubleValue(), std::nullopt);
    EXPECT_EQ(flag.stringValue(), std::nullopt);
}

TEST(CoreValueTest, EqualityIncludesKind)
{
    EXPECT_FALSE(CoreValue(5) == CoreValue::int64(5));
    EXPECT_TRUE(CoreValue::int64(5) == CoreValue::int64(5));
    EXPECT_FALSE(CoreValue(25) == CoreValue(25.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN differs from itself under the usual floating-point rules, so a CoreValue holding NaN is
    // not equal to its own copy.
    EXPECT_FALSE(CoreValue(nan) == CoreValue(nan));
    EXPECT_TRUE(CoreValue(0.0) == CoreValue(-0.0));
    EXPECT_TRUE(CoreValue("a") == CoreValue("a"));
    EXPECT_FALSE(CoreValue("a") == CoreValue("A"));
}

TEST(CoreValueTest, HashConsistentWithEquality)
{
    std::hash<CoreValue> h;
    // Both zeros compare equal, so they must hash alike for unordered containers to work, although
    // their bit patterns differ.
    EXPECT_EQ(h(CoreValue(0.0)), h(CoreValue(-0.0)));
    EXPECT_EQ(h(CoreValue(1920)), h(CoreValue(1920)));
    // The same number in two kinds gives two hashes here, in step with equality, which tells the
    // kinds apart.
    EXPECT_NE(h(CoreValue(5)), h(CoreValue::int64(5)));
    EXPECT_EQ(h(CoreValue("H.264")), h(CoreValue(std::string("H.264"))));
}

TEST(CoreValueTest, Descriptions)
{
    struct Case {
        CoreValue value;
        std::string text;
    };
    // Doubles print with six significant digits and no trailing zeros: 29.97002997 becomes 29.97,
    // and 1234567.0 becomes 1.23457e+06. This also hides the small error that 29.97f brings along
    // when widened. Strings get outer quotes, but quotes inside them are not escaped, so the text
    // is for reading and cannot be parsed back.
    const Case cases[] = {
        {CoreValue(29.97002997), "29.97"},
        {CoreValue(1920.0), "1920"},
        {CoreValue(0.5), "0.5"},
        {CoreValue(29.97f), "29.97"},
        {CoreValue(1234567.0), "1.23457e+06"},
        {CoreValue(std::numeric_limits<double>::infinity()), "inf"},
        {CoreValue(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {CoreValue(false), "false"},
        {CoreValue(true), "true"},
        {CoreValue(-3), "-3"},
        {CoreValue::int64(4096), "4096"},
        {CoreValue::int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {CoreValue("H.264"), "\"H.264\""},
        {CoreValue("say \"hi\""), "\"say \"hi\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.description(), c.text);
}

TEST(CoreValueTest, CodedFormShape)
{
    JSONEncoder encoder;
    // The whole text is compared, so the order of the keys, type before value, is fixed as well as
    // the names of the kinds.
    EXPECT_EQ(encoder.encodeToString(CoreValue::int64(4096)), R"({"type":"int64","value":4096})");
    EXPECT_EQ(encoder.encodeToString(CoreValue(0.5)), R"({"type":"double","value":0.5})");
    EXPECT_EQ(encoder.encodeToString(CoreValue(1920)), R"({"type":"int","value":1920})");
    EXPECT_EQ(encoder.encodeToString(CoreValue(true)), R"({"type":"bool","value":true})");
    EXPECT_EQ(encoder.encodeToString(CoreValue("MPEG-4")), R"({"type":"string","value":"MPEG-4"})");
}

TEST(CoreValueTest, RoundTripsEveryKindInBothFormats)
{
    // The largest int64, 9223372036854775807, is beyond what a double holds exactly, so it would
    // come back changed if a coder passed it through one. The widened 29.97f likewise has to
    // return with all its digits, because equality is exact.
    const CoreValue values[] = {
        CoreValue(-42),
        CoreValue::int64(std::numeric_limits<std::int64_t>::max()),
        CoreValue(29.97f),
        CoreValue(-0.25),
        CoreValue(true),
        CoreValue(""),
        CoreValue("ünïcode ✓"),
    };
    for (const CoreValue& v : values) {
        auto json = JSONEncoder().encode(v);
        EXPECT_EQ(JSONDecoder().decode<CoreValue>(json), v) << v.description();
        auto plist = platform::coding::PropertyListEncoder().encode(v);
        EXPECT_EQ(platform::coding::PropertyListDecoder().decode<CoreValue>(plist), v) << v.description();
    }
    // A whole-number double stays a double.
    auto back = JSONDecoder().decode<CoreValue>(JSONEncoder().encode(CoreValue(25.0)));
    // The kind comes from the written type text, as a JSON number alone does not tell 25 from
    // 25.0.
    EXPECT_EQ(back.kind(), CoreValue::Kind::double_);
}

TEST(CoreValueTest, DecodingFailures)
{
    struct Case {
        const char* json;
        DecodingError::Kind kind;
    };
    // The error kind tells what went wrong: an unlisted type text, including "Int" with a capital,
    // is corrupted data; a missing type or value is a missing key; null is a missing value;
    // content of another JSON kind, or an array in place of the object, is a type mismatch.
    const Case cases[] = {
        {R"({"type":"float","value":1.5})", DecodingError::Kind::dataCorrupted},
        {R"({"type":"int","value":"5"})", DecodingError::Kind::typeMismatch},
        {R"({"type":"string","value":5})", DecodingError::Kind::typeMismatch},
        {R"({"type":"bool","value":1})", DecodingError::Kind::typeMismatch},
        {R"({"value":5})", DecodingError::Kind::keyNotFound},
        {R"({"type":"int"})", DecodingError::Kind::keyNotFound},
        {R"({"type":"Int","value":5})", DecodingError::Kind::dataCorrupted},
        {R"({"type":"int","value":null})", DecodingError::Kind::valueNotFound},
        {R"([1,2])", DecodingError::Kind::typeMismatch},
    };
    for (const Case& c : cases) {
        try {
            JSONDecoder().decode<CoreValue>(std::string_view(c.json));
            // Runs only if decoding succeeded, and does not end the loop.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.description();
        }
    }
}

} // namespace
