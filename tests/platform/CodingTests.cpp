/*
 * Takes one sample record through JSON and binary property lists, checks that it comes back equal,
 * then gives both readers input they must refuse. Each record type has a free encode and decode
 * pair, and a record that holds another passes it on to that type's pair. encodeIn and decodeIn
 * pick the coder from a Format value, so the parameterized tests run once for each format. Several
 * tests of wrong input encode to a Value tree, alter it, write it out and check the kind and path
 * of the DecodingError. The plain tests pin written forms, number limits and damaged bytes.
 */
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace codingtest {

using namespace platform::coding;
using platform::Data;
using platform::Date;

enum class Shade { light, dark };

std::string rawValue(Shade s) { return s == Shade::light ? "light" : "dark"; }
// Matches the exact lower-case text. An empty result is what decodeRawValue reports as
// dataCorrupted, which UnknownRawValueIsDataCorrupted checks with "dim".
std::optional<Shade> shadeFromRaw(const std::string& raw)
{
    if (raw == "light")
        return Shade::light;
    if (raw == "dark")
        return Shade::dark;
    return std::nullopt;
}
// The shade is written as a bare text with no container around it, so a plain std::string encodes
// to the same form.
void encode(Encoder& e, const Shade& s) { e.encode(rawValue(s)); }
void decode(Decoder& d, Shade& s) { s = decodeRawValue<Shade, std::string>(d, "Shade", &shadeFromRaw); }

// A width and height written as an unkeyed pair.
struct Pair {
    double width = 0;
    double height = 0;
    friend bool operator==(const Pair&, const Pair&) = default;
};
// Only the position tells the two numbers apart: Pair{1920, 1080} becomes [1920,1080]. The decoder
// has to read them in this same order, since swapped calls would still succeed and give a wrong
// pair.
void encode(Encoder& e, const Pair& p)
{
    auto c = e.unkeyed();
    c.encode(p.width);
    c.encode(p.height);
}
void decode(Decoder& d, Pair& p)
{
    // Each decode call moves the container on by one element, so a list of one number fails at the
    // second call, with "Index 1" as its path.
    auto c = d.unkeyed();
    c.decode(p.width);
    c.decode(p.height);
}

struct Codec {
    std::string fourCC;
    std::optional<std::string> profile;
    friend bool operator==(const Codec&, const Codec&) = default;
};
void encode(Encoder& e, const Codec& v)
{
    auto c = e.keyed();
    c.encode("fourCC", v.fourCC);
    // An empty profile leaves the key out altogether instead of writing a null.
    // KeysFollowEncodeOrderAndAbsentOptionalsAreLeftOut compares the exact text and depends on it.
    c.encodeIfPresent("profile", v.profile);
}
void decode(Decoder& d, Codec& v)
{
    auto c = d.keyed();
    c.decode("fourCC", v.fourCC);
    // Accepts a missing key and a null alike as no profile, whereas a missing fourCC above ends
    // the decoding with an error.
    c.decodeIfPresent("profile", v.profile);
}

struct Track {
    std::int64_t id = 0;
    Codec codec;
    friend bool operator==(const Track&, const Track&) = default;
};
void encode(Encoder& e, const Track& v)
{
    // Keys are written in the order of these calls. MissingRequiredKeyNamesKeyAndPath removes the
    // codec by its position, so a key added before it would make that test erase the wrong entry.
    auto c = e.keyed();
    c.encode("id", v.id);
    c.encode("codec", v.codec);
}
void decode(Decoder& d, Track& v)
{
    auto c = d.keyed();
    c.decode("id", v.id);
    // Goes on into Codec's own decode with "codec" added to the path, which is how an error inside
    // it reads as codec, then fourCC.
    c.decode("codec", v.codec);
}

// Every built-in kind in one record.
struct Everything {
    std::int8_t i8 = 0;
    std::int16_t i16 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    double real = 0;
    float single = 0;
    bool flag = false;
    std::string text;
    Data bytes;
    Date when;
    platform::UUID id;
    platform::Url fileUrl;
    platform::Url webUrl;
    std::vector<Track> tracks;
    std::optional<std::int32_t> present;
    // Left empty by sample(), so its key is not written; the test with null optionals adds the key
    // by hand.
    std::optional<std::int32_t> absent;
    std::map<std::string, double> levels;
    Shade shade = Shade::light;
    Pair size;
    // Compares every member, so a field that is lost on the way shows up as long as sample() gives
    // it a value other than its default. A NaN in any number would make a record unequal to
    // itself.
    friend bool operator==(const Everything&, const Everything&) = default;
};

// The key texts here and in decode below must agree. A new member needs a line in both, and a
// telling value in sample(), before the round trip covers it.
void encode(Encoder& e, const Everything& v)
{
    auto c = e.keyed();
    c.encode("i8", v.i8);
    c.encode("i16", v.i16);
    c.encode("i32", v.i32);
    c.encode("i64", v.i64);
    c.encode("u8", v.u8);
    c.encode("u16", v.u16);
    c.encode("u32", v.u32);
    c.encode("u64", v.u64);
    c.encode("real", v.real);
    c.encode("single", v.single);
    c.encode("flag", v.flag);
    c.encode("text", v.text);
    c.encode("bytes", v.bytes);
    c.encode("when", v.when);
    c.encode("id", v.id);
    c.encode("fileUrl", v.fileUrl);
    c.encode("webUrl", v.webUrl);
    c.encode("tracks", v.tracks);
    c.encodeIfPresent("present", v.present);
    c.encodeIfPresent("absent", v.absent);
    c.encode("levels", v.levels);
    c.encode("shade", v.shade);
    c.encode("size", v.size);
}

void decode(Decoder& d, Everything& v)
{
    auto c = d.keyed();
    c.decode("i8", v.i8);
    c.decode("i16", v.i16);
    c.decode("i32", v.i32);
    c.decode("i64", v.i64);
    c.decode("u8", v.u8);
    c.decode("u16", v.u16);
    c.decode("u32", v.u32);
    c.decode("u64", v.u64);
    c.decode("real", v.real);
    c.decode("single", v.single);
    c.decode("flag", v.flag);
    c.decode("text", v.text);
    c.decode("bytes", v.bytes);
    c.decode("when", v.when);
    c.decode("id", v.id);
    c.decode("fileUrl", v.fileUrl);
    c.decode("webUrl", v.webUrl);
    c.decode("tracks", v.tracks);
    c.decodeIfPresent("present", v.present);
    c.decodeIfPresent("absent", v.absent);
    c.decode("levels", v.levels);
    c.decode("shade", v.shade);
    c.decode("size", v.size);
}

// Builds the record with each integer at one end of its range: the lowest values when extremesLow
// is true, the highest otherwise. Both variants are needed to catch a sign or width that is lost
// at one end only.
Everything sample(bool extremesLow)
{
    Everything v;
    v.i8 = extremesLow ? INT8_MIN : INT8_MAX;
    v.i16 = extremesLow ? INT16_MIN : INT16_MAX;
    v.i32 = extremesLow ? INT32_MIN : INT32_MAX;
    v.i64 = extremesLow ? INT64_MIN : INT64_MAX;
    v.u8 = extremesLow ? 0 : UINT8_MAX;
    v.u16 = extremesLow ? 0 : UINT16_MAX;
    v.u32 = extremesLow ? 0 : UINT32_MAX;
    v.u64 = extremesLow ? 0 : UINT64_MAX;
    // -0.1 has no exact binary form and 1e300 is far beyond a float, so neither survives a detour
    // through too few digits or a narrower type.
    v.real = extremesLow ? -0.1 : 1e300;
    v.single = 29.97f;
    v.flag = !extremesLow;
    // Holds quotes and a slash, which bear on JSON escaping, and characters of two, three and four
    // UTF-8 bytes. The four-byte one takes a surrogate pair wherever text is stored as UTF-16.
    v.text = "H.264 \"Main\" \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 / end";
    // The length is given because the first byte is zero, and a plain C string would end there and
    // be empty. The low variant covers empty data.
    v.bytes = extremesLow ? Data() : Data::fromString(std::string("\x00\x01\xFF", 3));
    // One date lies before the reference date and so is negative; the other has a fraction of a
    // second that must not be rounded off.
    v.when = extremesLow ? Date(-0.25) : Date(736000000.123456);
    v.id = *platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    v.fileUrl = platform::Url::fromFilePath("/tmp/a b/clip.mov");
    v.webUrl = *platform::Url::fromString("https://example.com/a/b.mp4");
    // One track has a profile and the other has none, so both ways through encodeIfPresent are
    // taken inside a list.
    v.tracks = {Track{1, Codec{"avc1", "High"}}, Track{2, Codec{"mp4a", std::nullopt}}};
    v.present = 42;
    v.levels = {{"left", -3.5}, {"right", -100.0}};
    v.shade = extremesLow ? Shade::light : Shade::dark;
    v.size = Pair{1920, 1080};
    return v;
}

// Runs a case through one of the two formats.
enum class Format { json, plist };

// T is deduced from the value here, but decodeIn has it only as its result, so callers must name
// it there.
template <class T>
Data encodeIn(Format f, const T& v)
{
    return f == Format::json ? JSONEncoder().encode(v) : PropertyListEncoder().encode(v);
}

template <class T>
T decodeIn(Format f, const Data& d)
{
    return f == Format::json ? JSONDecoder().decode<T>(d) : PropertyListDecoder().decode<T>(d);
}

// Holds no state; GetParam() supplies the format to each test.
class CodingFormatTest : public ::testing::TestWithParam<Format> { };

TEST_P(CodingFormatTest, RoundTripKeepsEveryPrimitive)
{
    for (bool low : {false, true}) {
        Everything v = sample(low);
        Everything back = decodeIn<Everything>(GetParam(), encodeIn(GetParam(), v));
        EXPECT_EQ(back, v) << (low ? "low extremes" : "high extremes");
        // Compares the raw seconds as well, so the check does not rest on how Date defines
        // equality.
        EXPECT_EQ(back.when.timeIntervalSinceReferenceDate(), v.when.timeIntervalSinceReferenceDate());
    }
}

TEST_P(CodingFormatTest, MissingRequiredKeyNamesKeyAndPath)
{
    // Altering the tree between encoding and writing gives the same fault in both formats, without
    // touching bytes by hand.
    Value tree = encodeToValue(sample(false));
    // Remove "codec" from the first track.
    Object& root = *tree.asObject();
    Object& track = *root.find("tracks")->asArray()->at(0).asObject();
    // Entry 0 is "id" and entry 1 is "codec", following the order in Track's encode.
    track.entries().erase(track.entries().begin() + 1);
    Data bytes = GetParam() == Format::json ? Data::fromString(toJSON(tree)) : toBinaryPropertyList(tree);
    try {
        decodeIn<Everything>(GetParam(), bytes);
        FAIL() << "decoding succeeded";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
        ASSERT_TRUE(e.key());
        EXPECT_EQ(e.key()->stringValue, "codec");
        // The path ends at the container that lacks the key, and the key itself is reported apart
        // from it. For a value of the wrong type, as in the next test, the path includes the key.
        EXPECT_EQ(pathStrings(e.codingPath()), (std::vector<std::string>{"tracks", "Index 0"}));
        EXPECT_EQ(e.localizedDescription(), "The data couldn\u2019t be read because it is missing.");
    }
}

TEST_P(CodingFormatTest, WrongTypeIsTypeMismatchAtItsPath)
{
    Value tree = encodeToValue(sample(false));
    Object& root = *tree.asObject();
    Object& codec = *root.find("tracks")->asArray()->at(1).asObject()->find("codec")->asObject();
    // The key stays and only its value changes to a number, so the lookup succeeds and the failure
    // comes from reading the text.
    codec.set("fourCC", Value::integer(7));
    Data bytes = GetParam() == Format::json ? Data::fromString(toJSON(tree)) : toBinaryPropertyList(tree);
    try {
        decodeIn<Everything>(GetParam(), bytes);
        FAIL() << "decoding succeeded";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
        EXPECT_EQ(pathStrings(e.codingPath()), (std::vector<std::string>{"tracks", "Index 1", "codec", "fourCC"}));
        EXPECT_EQ(e.localizedDescription(), "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    }
}

TEST_P(CodingFormatTest, UnknownKeysAreIgnoredAndNullOptionalsReadAsAbsent)
{
    Value tree = encodeToValue(sample(false));
    Object& root = *tree.asObject();
    root.set("somethingNew", Value::string("ignored"));
    // sample() leaves this optional empty and its key unwritten. An explicit null must read back
    // the same way, so the result still equals the unaltered sample.
    root.set("absent", Value());
    Everything back = decodeIn<Everything>(
        GetParam(), GetParam() == Format::json ? Data::fromString(toJSON(tree)) : toBinaryPropertyList(tree));
    EXPECT_EQ(back, sample(false));
}

TEST_P(CodingFormatTest, NullForARequiredValueIsValueNotFound)
{
    Value tree = encodeToValue(Codec{"avc1", std::nullopt});
    // A key that is present but null is told apart from a missing one: valueNotFound instead of
    // keyNotFound, and the path names the key.
    tree.asObject()->set("fourCC", Value());
    Data bytes = GetParam() == Format::json ? Data::fromString(toJSON(tree)) : toBinaryPropertyList(tree);
    try {
        decodeIn<Codec>(GetParam(), bytes);
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::valueNotFound);
        EXPECT_EQ(pathStrings(e.codingPath()), (std::vector<std::string>{"fourCC"}));
    }
}

TEST_P(CodingFormatTest, UnknownRawValueIsDataCorrupted)
{
    // The text itself is well formed and decodes as a string; only shadeFromRaw turns it down.
    // That is why the kind is dataCorrupted and not typeMismatch.
    Data bytes = encodeIn(GetParam(), std::string("dim"));
    try {
        decodeIn<Shade>(GetParam(), bytes);
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
}

// The lambda gives each instance a readable suffix in place of an index. GoogleTest allows only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Formats, CodingFormatTest, ::testing::Values(Format::json, Format::plist),
                         [](const auto& info) { return info.param == Format::json ? "JSON" : "PropertyList"; });

TEST(CodingTest, KeysFollowEncodeOrderAndAbsentOptionalsAreLeftOut)
{
    // Compares whole texts, so this pins the order of the keys, the absence of spaces and the
    // missing profile key all at once.
    EXPECT_EQ(JSONEncoder().encodeToString(Track{3, Codec{"hvc1", std::nullopt}}),
              R"({"id":3,"codec":{"fourCC":"hvc1"}})");
    EXPECT_EQ(JSONEncoder().encodeToString(Codec{"z", "p"}), R"({"fourCC":"z","profile":"p"})");
}

TEST(CodingTest, TextLiteralsAndViewsEncodeAsText)
{
    Encoder e;
    auto c = e.keyed();
    // A literal decays to a const char pointer, which C++ converts to bool in preference to
    // std::string. Without handling of its own it could be written as true instead of "int64".
    c.encode("type", "int64");
    c.encode("view", std::string_view("v"));
    EXPECT_EQ(toJSON(e.value()), R"({"type":"int64","view":"v"})");
}

TEST(CodingTest, JsonFormsOfDataDateUuidUrlAndFloat)
{
    // Parses into a bare tree instead of an Everything, so the checks see the written form and not
    // what the typed decoder makes of it.
    Value v = parseJSON(JSONEncoder().encodeToString(sample(false)));
    // Base64 of the bytes 00 01 FF: the 24 bits split into 0, 0, 7 and 63, which are A, A, H and
    // the slash.
    EXPECT_EQ(*v.member("bytes")->asString(), "AAH/");
    // The accessors return a null pointer when the value is of another kind, so this check has to
    // come before the dereference.
    ASSERT_NE(v.member("when")->asReal(), nullptr);
    EXPECT_EQ(*v.member("when")->asReal(), 736000000.123456);
    EXPECT_EQ(*v.member("id")->asString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(*v.member("fileUrl")->asString(), "file:///tmp/a%20b/clip.mov");
    // Widened to a double, 29.97f is about 29.9699993. Equality with 29.97 holds only if the float
    // was written with its own shortest digits.
    EXPECT_EQ(*v.member("single")->asReal(), 29.97);
    // This is above the signed 64-bit maximum, so it must be read as an unsigned integer and not
    // rounded to a double.
    EXPECT_EQ(*v.member("u64")->asUnsignedInteger(), UINT64_MAX);
}

TEST(CodingTest, PropertyListDatesAndDataAreNative)
{
    // Read without the typed decoder, to show that the date and the bytes have their own kinds
    // here, unlike the number and the base64 text used in JSON.
    Value v = parseBinaryPropertyList(PropertyListEncoder().encode(sample(false)).span());
    ASSERT_NE(v.member("when")->asDate(), nullptr);
    EXPECT_EQ(*v.member("when")->asDate(), Date(736000000.123456));
    ASSERT_NE(v.member("bytes")->asData(), nullptr);
}

TEST(CodingTest, DatesKeepEveryBitInPropertyListsAndAreSecondsSince2001InJson)
{
    const double cases[] = {0.0, 1e-7, -0.25e-6, 736000000.1234567, -978307200.0000001, 4.0e9 + 0.5e-6, -0.0};
    for (double seconds : cases) {
        const Date when(seconds);
        const Date fromPlist = PropertyListDecoder().decode<Date>(PropertyListEncoder().encode(when));
        // Comparing bit patterns tells -0.0 from 0.0, which == does not, and lets no rounding in
        // the last place pass. The JSON checks below use ==, so they leave the sign of zero open.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fromPlist.timeIntervalSinceReferenceDate()),
                  std::bit_cast<std::uint64_t>(seconds))
            << seconds;
        const Value json = parseJSON(JSONEncoder().encodeToString(when));
        ASSERT_NE(json.asReal(), nullptr) << seconds;
        EXPECT_EQ(*json.asReal(), seconds);
        EXPECT_EQ(JSONDecoder().decode<Date>(JSONEncoder().encode(when)).timeIntervalSinceReferenceDate(), seconds);
    }
}

TEST(CodingTest, IntegerWidthIsCheckedOnDecode)
{
    // The flags say whether the text must decode as each type. What counts is the number and not
    // its spelling: 2.0 fits all three types, while 1.5 fits none.
    struct Case {
        const char* json;
        bool fitsUInt8;
        bool fitsInt32;
        bool fitsUInt64;
    };
    const Case cases[] = {
        {"255", true, true, true},
        {"256", false, true, true},
        {"-1", false, true, false},
        {"2147483648", false, false, true},
        {"-2147483649", false, false, false},
        {"18446744073709551615", false, false, true},
        {"2.0", true, true, true},
        {"1.5", false, false, false},
        {"1e30", false, false, false},
    };
    for (const auto& c : cases) {
        // Returns nothing on success and the kind of the error otherwise. An exception of any
        // other type is not caught and fails the test.
        auto kindOf = [&](auto probe) -> std::optional<DecodingError::Kind> {
            try {
                probe();
                return std::nullopt;
            } catch (const DecodingError& e) {
                return e.kind();
            }
        };
        auto u8 = kindOf([&] { JSONDecoder().decode<std::uint8_t>(std::string_view(c.json)); });
        auto i32 = kindOf([&] { JSONDecoder().decode<std::int32_t>(std::string_view(c.json)); });
        auto u64 = kindOf([&] { JSONDecoder().decode<std::uint64_t>(std::string_view(c.json)); });
        // A kind that is present means the decoding failed, hence the negation. For "256" the
        // first call reports an error and the other two do not, matching false, true, true.
        EXPECT_EQ(!u8.has_value(), c.fitsUInt8) << c.json;
        EXPECT_EQ(!i32.has_value(), c.fitsInt32) << c.json;
        EXPECT_EQ(!u64.has_value(), c.fitsUInt64) << c.json;
        for (const auto& k : {u8, i32, u64}) {
            if (k) {
                // A number out of range is still a number, so the error is dataCorrupted and not
                // typeMismatch.
                EXPECT_EQ(*k, DecodingError::Kind::dataCorrupted) << c.json;
            }
        }
    }
    // The magnitude 2^63 does not fit a signed 64-bit integer, so a reader that took the digits
    // first and negated afterwards would overflow here.
    EXPECT_EQ(JSONDecoder().decode<std::int64_t>(std::string_view("-9223372036854775808")), INT64_MIN);
    EXPECT_THROW(JSONDecoder().decode<float>(std::string_view("1e300")), DecodingError);
    // The number 1 is not taken for true; a JSON boolean has to be written as one.
    EXPECT_THROW(JSONDecoder().decode<bool>(std::string_view("1")), DecodingError);
}

TEST(CodingTest, EveryFiniteFloatReadsBackFromBothForms)
{
    constexpr float big = std::numeric_limits<float>::max();
    // Covers both ends of the range, the neighbour just below the maximum, the smallest normal and
    // the smallest subnormal value. Vector equality treats -0.0 as 0.0, so the sign of zero is not
    // checked here.
    const std::vector<float> values = {big, -big, std::nextafter(big, 0.0f), std::numeric_limits<float>::min(),
                                       std::numeric_limits<float>::denorm_min(), -0.0f, 29.97f};
    EXPECT_EQ(JSONDecoder().decode<std::vector<float>>(JSONEncoder().encode(values)), values);
    EXPECT_EQ(PropertyListDecoder().decode<std::vector<float>>(PropertyListEncoder().encode(values)), values);
    // As a double this text is slightly larger than FLT_MAX, about 3.40282347e38, yet it rounds to
    // it. A plain comparison with FLT_MAX would refuse the usual short spelling of the largest
    // float.
    EXPECT_EQ(JSONDecoder().decode<float>(std::string_view("3.4028235e38")), big);
    EXPECT_EQ(JSONDecoder().decode<float>(std::string_view("-3.4028235e38")), -big);
    // From the rounding midpoint FLT_MAX + 2^103 on, a float would be infinite.
    EXPECT_EQ(JSONDecoder().decode<float>(std::string_view("3.40282356779733e38")), big);
    // Exactly at the midpoint the tie goes to the even significand. That of FLT_MAX is odd, so the
    // rounding goes up to infinity and the value must be refused.
    EXPECT_THROW(JSONDecoder().decode<float>(std::string_view("3.4028235677973366e38")), DecodingError);
    EXPECT_THROW(JSONDecoder().decode<float>(std::string_view("-3.5e38")), DecodingError);
    // The value is written as a double, which holds it easily; the limit applies only when it is
    // read as a float.
    EXPECT_THROW(PropertyListDecoder().decode<float>(PropertyListEncoder().encode(3.5e38)), DecodingError);
}

TEST(CodingTest, NonFiniteDoubleCannotBeWrittenAsJsonButSurvivesAPropertyList)
{
    Value tree = Value::object();
    // The valid number in front puts the NaN at index 1, so the path shows that the writer counts
    // elements and does not just name the list.
    tree.asObject()->set("levels", Value::array({Value::real(1), Value::real(std::nan(""))}));
    try {
        toJSON(tree);
        FAIL();
    } catch (const EncodingError& e) {
        EXPECT_EQ(pathStrings(e.codingPath()), (std::vector<std::string>{"levels", "Index 1"}));
    }
    EXPECT_THROW(JSONEncoder().encode(std::numeric_limits<double>::infinity()), EncodingError);
    // A date becomes a plain number in JSON and is therefore bound by the same rule.
    EXPECT_THROW(JSONEncoder().encode(Date(std::nan(""))), EncodingError);

    std::vector<double> special = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   -0.0};
    auto back = PropertyListDecoder().decode<std::vector<double>>(PropertyListEncoder().encode(special));
    EXPECT_EQ(back, special);
    // The comparison above would accept 0.0 in place of -0.0, so the sign is checked separately.
    EXPECT_TRUE(std::signbit(back[2]));
    // NaN is not equal to itself, so it cannot be part of the list compared above.
    EXPECT_TRUE(std::isnan(PropertyListDecoder().decode<double>(PropertyListEncoder().encode(std::nan("")))));
}

TEST(CodingTest, TextThatIsNotUtf8IsAnEncodingError)
{
    // The byte FF occurs nowhere in valid UTF-8.
    std::string bad = "a\xFF";
    EXPECT_THROW(JSONEncoder().encode(bad), EncodingError);
    EXPECT_THROW(PropertyListEncoder().encode(bad), EncodingError);
}

TEST(CodingTest, PropertyListKeepsEmbeddedNulAndNullValues)
{
    // The explicit length keeps the part after the zero byte; without it the string would be just
    // "a".
    std::string withNul("a\0b", 3);
    EXPECT_EQ(PropertyListDecoder().decode<std::string>(PropertyListEncoder().encode(withNul)), withNul);
    // An empty element in a list has to keep its place as a null. Were it left out, as an absent
    // key is, 3 would move to index 1 and the list would come back shorter.
    std::vector<std::optional<int>> holes = {1, std::nullopt, 3};
    EXPECT_EQ((PropertyListDecoder().decode<std::vector<std::optional<int>>>(PropertyListEncoder().encode(holes))),
              holes);
    EXPECT_EQ((JSONDecoder().decode<std::vector<std::optional<int>>>(JSONEncoder().encode(holes))), holes);
}

TEST(CodingTest, UnkeyedContainerAtEndIsValueNotFound)
{
    try {
        JSONDecoder().decode<Pair>(std::string_view("[1]"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::valueNotFound);
        EXPECT_EQ(pathStrings(e.codingPath()), (std::vector<std::string>{"Index 1"}));
    }
    try {
        // An object where Pair asks for a list fails when the container is opened, before any
        // element is looked for, so the kind differs from that of the short list above.
        JSONDecoder().decode<Pair>(std::string_view("{}"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
    }
}

TEST(CodingTest, InvalidJsonIsDataCorrupted)
{
    // In turn: no text at all, an object left open, a key without a value, a trailing comma, a
    // literal cut short and a string that is not UTF-8.
    for (std::string_view text : {"", "{", "{\"a\":}", "[1,]", "nul", "\"\xFF\""}) {
        try {
            // Decoding to Value asks for no particular shape, so the error can come only from the
            // syntax. No container has been entered by then, and the path is empty.
            JSONDecoder().decode<Value>(text);
            FAIL() << text;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted) << text;
            EXPECT_TRUE(e.codingPath().empty());
        }
    }
    // The brackets are balanced, which leaves the depth as the only reason to refuse the text.
    std::string deep(100000, '[');
    EXPECT_THROW(parseJSON(deep + std::string(100000, ']')), DecodingError);
}

// The property-list reader must refuse any damaged input with a decoding error
// (AddressSanitizer catches reads out of bounds).
TEST(CodingTest, DamagedPropertyListsAreRefused)
{
    Data good = PropertyListEncoder().encode(sample(false));
    // The reader finds its way from the trailer in the last 32 bytes, so even a cut of one byte
    // moves every trailer field. That is why each shortened form must be refused.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        Data part = good.subdata(0, cut);
        EXPECT_THROW(parseBinaryPropertyList(part.span()), DecodingError) << cut;
    }
    for (std::size_t i = 0; i < good.size(); ++i) {
        // A changed byte can still leave a valid list, for instance with another letter in a text,
        // so both a tree and a DecodingError are accepted. Any other exception fails the test.
        for (std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
            Data bad = good;
            bad.mutableBytes()[i] ^= flip;
            try {
                parseBinaryPropertyList(bad.span());
            } catch (const DecodingError&) {
            }
        }
    }
}

TEST(CodingTest, PropertyListCyclesAndDeepNestingAreRefused)
{
    // Hand-made: object 0 is an array holding object 0.
    std::vector<std::uint8_t> cyc = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 0x08};
    // Byte 8 is an array of one element, byte 9 its reference to object 0, and byte 10 the offset
    // table, whose single entry points back to byte 8. The trailer starts here with six zero
    // bytes.
    for (int i = 0; i < 6; ++i)
        cyc.push_back(0);
    cyc.push_back(1); // offset size
    cyc.push_back(1); // ref size
    // Object count 1, top object 0 and table offset 10, each as eight bytes with the highest
    // first. With the eight bytes before them they make up the 32-byte trailer.
    for (std::uint64_t v : {std::uint64_t{1}, std::uint64_t{0}, std::uint64_t{10}})
        for (int b = 7; b >= 0; --b)
            cyc.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    EXPECT_THROW(parseBinaryPropertyList(cyc), DecodingError);

    Value deep = Value::integer(1);
    // Wraps the integer five levels deeper than the limit; here nothing refers back to itself, so
    // only the depth can be at fault.
    for (int i = 0; i < maxCodingDepth + 5; ++i)
        deep = Value::array({deep});
    EXPECT_THROW(parseBinaryPropertyList(toBinaryPropertyList(deep).span()), DecodingError);
}

TEST(CodingTest, PropertyListsInteroperateWithLibplist)
{
    // Ours read by libplist.
    Value tree = Value::object();
    Object& o = *tree.asObject();
    o.set("neg", Value::integer(-5));
    o.set("big", Value::integer(1LL << 40));
    o.set("text", Value::string("h\xC3\xA9llo"));
    o.set("list", Value::array({Value::boolean(true), Value::real(0.5)}));
    Data bin = toBinaryPropertyList(tree);
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bin.data()), static_cast<std::uint32_t>(bin.size()), &node);
    ASSERT_NE(node, nullptr);
    std::uint64_t u = 0;
    // The accessor yields an unsigned value, so -5 arrives as 2^64 - 5 and is cast back for the
    // comparison.
    plist_get_uint_val(plist_dict_get_item(node, "neg"), &u);
    EXPECT_EQ(static_cast<std::int64_t>(u), -5);
    plist_get_uint_val(plist_dict_get_item(node, "big"), &u);
    EXPECT_EQ(u, 1ULL << 40);
    EXPECT_EQ(plist_string_val_compare(plist_dict_get_item(node, "text"), "h\xC3\xA9llo"), 0);
    EXPECT_EQ(plist_array_get_size(plist_dict_get_item(node, "list")), 2u);

    // libplist's read by ours (non-ASCII texts become UTF-16 there).
    char* out = nullptr;
    std::uint32_t length = 0;
    // The dictionary takes over the new node, so freeing the root further down frees this one too.
    plist_dict_set_item(node, "data", plist_new_data("\x01\x02", 2));
    plist_to_bin(node, &out, &length);
    plist_free(node);
    Value back = parseBinaryPropertyList(std::span(reinterpret_cast<const std::uint8_t*>(out), length));
    // The buffer belongs to libplist and needs its own free function, called only after the parse
    // has read it.
    plist_to_bin_free(out);
    EXPECT_EQ(*back.member("neg")->asInteger(), -5);
    EXPECT_EQ(*back.member("text")->asString(), "h\xC3\xA9llo");
    EXPECT_EQ(back.member("data")->asData()->size(), 2u);
    // Compares the Boolean and the real in one step, after a full trip through both libraries.
    EXPECT_EQ(*back.member("list"), *tree.member("list"));
}

TEST(CodingTest, DecodingErrorDescriptionNamesKindPathAndText)
{
    try {
        JSONDecoder().decode<Track>(std::string_view(R"({"id":1,"codec":{"fourCC":5}})"));
        FAIL();
    } catch (const DecodingError& e) {
        // Compares the complete description, so a change to the wording, the quoting or the path
        // layout shows here. The path names the outer key first.
        EXPECT_EQ(e.description(), "typeMismatch(codingPath: [\"codec\", \"fourCC\"], debugDescription: \"Expected "
                                   "to decode String but found a number instead.\")");
        EXPECT_EQ(e.errorDomain(), "NSCocoaErrorDomain");
        EXPECT_EQ(e.errorCode(), 4864);
    }
}

} // namespace codingtest
