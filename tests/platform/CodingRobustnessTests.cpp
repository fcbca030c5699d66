// Damaged and hostile input to the coded-form readers: every input must end
// in a DecodingError or a usable value tree, never a crash, a hang or an
// allocation out of proportion to the input (AddressSanitizer watches reads).
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "tests/platform/support/CodingTestRecord.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace codingrobustness {

using namespace platform::coding;
using platform::Data;
using platform::Date;

using codingtest::Item;

Item sampleItem()
{
    Item leaf;
    leaf.count = -7;
    leaf.small = 200;
    leaf.name = "caf\xC3\xA9 \xF0\x9F\x8E\xAC";
    leaf.levels = {0.5, -1e300, 3};
    leaf.bytes = Data::fromString(std::string("\x00\x01\x02\xFF", 4));
    leaf.when = Date(-0.000000125);
    leaf.table = {{"a", 1}, {"b", std::numeric_limits<std::int64_t>::min()}};
    leaf.url = platform::Url::fromFilePath("/tmp/a b/clip.mov");
    Item root;
    root.count = 1 << 30;
    root.name = "root";
    root.when = Date(736000000.123456789);
    root.id = platform::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    root.url = platform::Url::fromString("https://example.com/x?y=1");
    root.children = {leaf, leaf};
    root.children[1].children = {leaf};
    return root;
}

// Trees of varied shape: every kind of value, wide containers (two-byte
// references and offsets), deep nesting and empty containers.
std::vector<Value> sampleTrees()
{
    std::vector<Value> trees;
    trees.push_back(encodeToValue(sampleItem()));

    Array wide;
    for (int i = 0; i < 300; ++i)
        wide.push_back(i % 3 == 0 ? Value::string("t" + std::to_string(i))
                                  : i % 3 == 1 ? Value::integer(i * 1000003LL) : Value::real(i / 7.0));
    Object mixed;
    mixed.set("wide", Value::array(std::move(wide)));
    mixed.set("big", Value::unsignedInteger(std::numeric_limits<std::uint64_t>::max()));
    mixed.set("null", Value());
    mixed.set("empty", Value::object());
    mixed.set("none", Value::array());
    mixed.set("flag", Value::boolean(true));
    mixed.set(std::string("k\0ey", 4), Value::string(std::string("a\0b", 3)));
    mixed.set("long", Value::string(std::string(40, 'x') + "\xE2\x82\xAC"));
    mixed.set("blob", Value::data(Data::fromString(std::string(70, '\x5A'))));
    trees.push_back(Value::object(std::move(mixed)));

    Value deep = Value::date(Date(1.5));
    for (int i = 0; i < 40; ++i) {
        if (i % 2 == 0) {
            deep = Value::array({deep, Value::integer(-i)});
        } else {
            Object o;
            o.set("n", std::move(deep));
            deep = Value::object(std::move(o));
        }
    }
    trees.push_back(deep);
    return trees;
}

// Applies one to three random damages: bit flips, interesting byte values,
// truncation, inserted or removed runs, and (for property lists) rewritten
// trailer fields, which steer the reader to arbitrary offsets.
std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> bytes, std::mt19937& rng, bool propertyList)
{
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    static const std::uint8_t interesting[] = {0x00, 0x01, 0x0F, 0x10, 0x13, 0x14, 0x1F, 0x33, 0x4F, 0x5F,
                                               0x6F, 0x7F, 0x80, 0xAF, 0xDF, 0xFE, 0xFF, '"', '[', '{', '\\'};
    const int rounds = 1 + static_cast<int>(pick(3));
    for (int r = 0; r < rounds && !bytes.empty(); ++r) {
        switch (pick(propertyList ? 7 : 6)) {
        case 0: bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
        case 1: bytes[pick(bytes.size())] = interesting[pick(sizeof interesting)]; break;
        case 2: bytes.resize(pick(bytes.size())); break;
        case 3: {
            std::size_t at = pick(bytes.size() + 1);
            std::size_t n = 1 + pick(8);
            for (std::size_t i = 0; i < n; ++i)
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), interesting[pick(sizeof interesting)]);
            break;
        }
        case 4: {
            std::size_t at = pick(bytes.size());
            std::size_t n = std::min(bytes.size() - at, 1 + pick(16));
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 5: bytes[pick(bytes.size())] = static_cast<std::uint8_t>(pick(256)); break;
        case 6: {
            // Trailer: offset size, reference size, object count, top object, table offset.
            if (bytes.size() < 32)
                break;
            std::size_t trailer = bytes.size() - 32;
            std::size_t field = pick(5);
            if (field < 2) {
                bytes[trailer + 6 + field] = static_cast<std::uint8_t>(pick(2) ? 1u << pick(4) : pick(256));
            } else {
                std::size_t at = trailer + 8 + 8 * (field - 2);
                std::uint64_t v = pick(2) ? pick(bytes.size() + 2) : rng();
                for (int b = 7; b >= 0; --b)
                    bytes[at + 7 - static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
            }
            break;
        }
        }
    }
    return bytes;
}

struct Outcome {
    int parsed = 0;
    int refused = 0;
};

// Reads damaged bytes both as a bare tree and as the typed record. Anything
// but a DecodingError fails the test; a tree that parsed must encode again.
template <class Parse, class Encode>
void readDamaged(const std::vector<std::uint8_t>& bytes, Parse parse, Encode reencode, Outcome& outcome,
                 const std::string& what)
{
    try {
        Value tree = parse(bytes);
        ++outcome.parsed;
        try {
            Value again = parse(reencode(tree));
            (void)again;
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << ": a tree that was read does not survive a second pass: " << e.what();
        }
        try {
            (void)decodeFromValue<Item>(tree);
        } catch (const DecodingError&) {
        }
    } catch (const DecodingError&) {
        ++outcome.refused;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": unexpected exception " << e.what();
    }
}


TEST(CodingRobustnessTest, DamagedPropertyListsGiveOnlyDecodingErrorsOrTrees)
{
    std::mt19937 rng(20240501);
    Outcome outcome;
    auto parse = [](const std::vector<std::uint8_t>& b) { return parseBinaryPropertyList(b); };
    auto reencode = [](const Value& v) {
        Data d = toBinaryPropertyList(v);
        return std::vector<std::uint8_t>(d.begin(), d.end());
    };
    int treeIndex = 0;
    for (const Value& tree : sampleTrees()) {
        Data good = toBinaryPropertyList(tree);
        const std::vector<std::uint8_t> original(good.begin(), good.end());
        ASSERT_EQ(parseBinaryPropertyList(original), tree);
        for (int i = 0; i < 4000; ++i)
            readDamaged(mutate(original, rng, true), parse, reencode, outcome,
                        "tree " + std::to_string(treeIndex) + " mutation " + std::to_string(i));
        ++treeIndex;
    }
    // Both outcomes occur, so the damage reaches past the header checks.
    EXPECT_GT(outcome.refused, 0);
    EXPECT_GT(outcome.parsed, 0);
}

TEST(CodingRobustnessTest, DamagedJsonGivesOnlyDecodingErrorsOrTrees)
{
    std::mt19937 rng(20240502);
    Outcome outcome;
    auto parse = [](const std::vector<std::uint8_t>& b) {
        return parseJSON(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    };
    auto reencode = [](const Value& v) {
        std::string s = toJSON(v);
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    int treeIndex = 0;
    for (const Value& tree : sampleTrees()) {
        const std::string good = toJSON(tree);
        const std::vector<std::uint8_t> original(good.begin(), good.end());
        for (int i = 0; i < 2000; ++i)
            readDamaged(mutate(original, rng, false), parse, reencode, outcome,
                        "tree " + std::to_string(treeIndex) + " mutation " + std::to_string(i));
        ++treeIndex;
    }
    EXPECT_GT(outcome.refused, 0);
    EXPECT_GT(outcome.parsed, 0);
}

// A hand-made property list: an array of `count` references that all name one
// text of `length` bytes. Shared references are legal (writers that unique
// their objects produce them), but they must not let a few kilobytes expand
// into gigabytes.
std::vector<std::uint8_t> sharedTextPropertyList(std::uint32_t count, std::uint32_t length)
{
    std::vector<std::uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    auto put = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    b.push_back(0xAF); // array, count follows
    b.push_back(0x12);
    put(count, 4);
    for (std::uint32_t i = 0; i < count; ++i)
        b.push_back(1); // object 1
    const std::uint64_t textOffset = b.size();
    b.push_back(0x5F); // ASCII text, length follows
    b.push_back(0x12);
    put(length, 4);
    b.insert(b.end(), length, 'x');
    const std::uint64_t table = b.size();
    put(8, 4);
    put(textOffset, 4);
    for (int i = 0; i < 6; ++i)
        b.push_back(0);
    b.push_back(4); // offset size
    b.push_back(1); // reference size
    put(2, 8);      // objects
    put(0, 8);      // top object
    put(table, 8);
    return b;
}

TEST(CodingRobustnessTest, SharedPropertyListObjectsCannotMultiplyIntoUnboundedMemory)
{
    // Modest sharing reads normally.
    Value few = parseBinaryPropertyList(sharedTextPropertyList(10, 100));
    ASSERT_NE(few.asArray(), nullptr);
    EXPECT_EQ(few.asArray()->size(), 10u);
    EXPECT_EQ(few.asArray()->at(9), Value::string(std::string(100, 'x')));

    // 8 KB that would expand to 16 MB of text (and 40 KB to 400 MB).
    try {
        parseBinaryPropertyList(sharedTextPropertyList(4000, 4000));
        FAIL() << "an expansion by a factor of 2000 was accepted";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
}

// Within a multiple of the input a large file still builds gigabytes (a
// 47 MiB file up to 3 GB): what one read builds has a fixed ceiling too.
TEST(CodingRobustnessTest, SharedObjectsOfALargeListStayUnderAFixedCeiling)
{
    constexpr std::uint32_t length = 5u << 20;
    constexpr std::uint32_t count = 60;
    const std::vector<std::uint8_t> bytes = sharedTextPropertyList(count, length);
    ASSERT_LT(std::uint64_t{count} * length, 64 * bytes.size()); // the multiple alone lets it through
    ASSERT_GT(std::uint64_t{count} * length, maxPropertyListTreeBytes);
    try {
        parseBinaryPropertyList(bytes);
        FAIL() << "300 MiB built from 5 MiB was accepted";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
    // Below the ceiling the same sharing reads.
    const Value few = parseBinaryPropertyList(sharedTextPropertyList(3, length));
    ASSERT_NE(few.asArray(), nullptr);
    EXPECT_EQ(few.asArray()->size(), 3u);
}

TEST(CodingRobustnessTest, WideTreesOfTinyValuesStayWithinTheBudget)
{
    // Ours: every element its own object.
    Array flags(100000, Value::boolean(true));
    Object keys;
    for (int i = 0; i < 20000; ++i)
        keys.entries().emplace_back("k" + std::to_string(i), Value::string(""));
    Object root;
    root.set("flags", Value::array(flags));
    root.set("keys", Value::object(std::move(keys)));
    const Value tree = Value::object(std::move(root));
    EXPECT_EQ(parseBinaryPropertyList(toBinaryPropertyList(tree).span()), tree);

    // libplist shares equal objects: one Boolean named 100000 times.
    plist_t array = plist_new_array();
    for (int i = 0; i < 100000; ++i)
        plist_array_append_item(array, plist_new_bool(1));
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(array, &out, &length);
    plist_free(array);
    ASSERT_NE(out, nullptr);
    EXPECT_LT(length, 150000u);
    Value shared = parseBinaryPropertyList(std::span(reinterpret_cast<const std::uint8_t*>(out), length));
    plist_to_bin_free(out);
    EXPECT_EQ(shared, Value::array(flags));
}

// A two-object list ([7]) with the given trailer integer sizes.
std::vector<std::uint8_t> arrayOfSevenWithSizes(unsigned offsetSize, unsigned refSize)
{
    std::vector<std::uint8_t> b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    auto put = [&](std::uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;)
            b.push_back(static_cast<std::uint8_t>(n > 8 || i >= 8 ? 0 : v >> (8 * i)));
    };
    b.push_back(0xA1);
    put(1, refSize);
    const std::uint64_t second = b.size();
    b.push_back(0x10);
    b.push_back(7);
    const std::uint64_t table = b.size();
    put(8, offsetSize);
    put(second, offsetSize);
    for (int i = 0; i < 6; ++i)
        b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(offsetSize));
    b.push_back(static_cast<std::uint8_t>(refSize));
    put(2, 8);
    put(0, 8);
    put(table, 8);
    return b;
}

TEST(CodingRobustnessTest, TrailerIntegerSizesFromOneToEightBytesAreRead)
{
    // libplist writes three-byte offsets once its offset table passes 64 KiB.
    struct Case {
        unsigned offsetSize;
        unsigned refSize;
        bool valid;
    };
    const Case cases[] = {{1, 1, true}, {3, 1, true}, {5, 3, true}, {6, 7, true}, {8, 8, true},
                          {2, 2, true}, {0, 1, false}, {1, 0, false}, {9, 1, false}, {1, 16, false}};
    for (const Case& c : cases) {
        const auto bytes = arrayOfSevenWithSizes(c.offsetSize, c.refSize);
        if (c.valid) {
            EXPECT_EQ(parseBinaryPropertyList(bytes), Value::array({Value::integer(7)}))
                << c.offsetSize << "/" << c.refSize;
        } else {
            EXPECT_THROW(parseBinaryPropertyList(bytes), DecodingError) << c.offsetSize << "/" << c.refSize;
        }
    }
}

TEST(CodingRobustnessTest, JsonObjectWithManyKeysReadsInLinearTime)
{
    // Quadratic key handling would take minutes here (ctest's timeout fails it).
    constexpr int keys = 200000;
    std::string text = "{";
    for (int i = 0; i < keys; ++i) {
        if (i)
            text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += ",\"k7\":-1}"; // a repeated key replaces the earlier value in place
    Value v = parseJSON(text);
    ASSERT_NE(v.asObject(), nullptr);
    ASSERT_EQ(v.asObject()->size(), static_cast<std::size_t>(keys));
    EXPECT_EQ(v.asObject()->entries()[7].first, "k7");
    EXPECT_EQ(v.asObject()->entries()[7].second, Value::integer(-1));
    EXPECT_EQ(v.asObject()->entries()[keys - 1].second, Value::integer(keys - 1));
}

TEST(CodingRobustnessTest, NestingLimitIsTheSameForBothFormats)
{
    auto nested = [](int levels) {
        Value v = Value::integer(1);
        for (int i = 0; i < levels; ++i)
            v = Value::array({v});
        return v;
    };
    // The innermost integer sits at depth `levels`.
    Value deepest = nested(maxCodingDepth);
    EXPECT_EQ(parseBinaryPropertyList(toBinaryPropertyList(deepest).span()), deepest);
    EXPECT_EQ(parseJSON(toJSON(deepest)), deepest);
    Value tooDeep = nested(maxCodingDepth + 1);
    EXPECT_THROW(parseBinaryPropertyList(toBinaryPropertyList(tooDeep).span()), DecodingError);
    EXPECT_THROW(parseJSON(toJSON(tooDeep)), DecodingError);

    // Far deeper JSON (objects and arrays) is refused without exhausting the stack.
    std::string opens;
    for (int i = 0; i < 1000000; ++i)
        opens += i % 2 ? "[" : "{\"a\":";
    for (std::string tail : {std::string(), std::string("1")}) {
        try {
            parseJSON(opens + tail);
            FAIL();
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_TRUE(e.codingPath().empty());
        }
    }
}

} // namespace codingrobustness
