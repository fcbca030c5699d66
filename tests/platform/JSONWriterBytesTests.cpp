// The JSON writer's exact bytes for a fixed tree, in every layout: building
// the document differently must not change a single byte of what is written.
#include "Platform/Foundation/CodingValue.h"
#include "Platform/Foundation/JSONCoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds values that are easy to write wrongly: the limits of both 64-bit integer types, very large
// and small reals, control characters, binary data, empty containers and a repeated key.
platform::coding::Value fixture()
{
    using namespace platform::coding;
    Object inner;
    inner.set("zeta", Value::integer(-7));
    inner.set("alpha", Value::real(0.1));
    inner.set("mid", Value::string("line\nbreak \"q\" \\ \x01 é ✓"));
    Object o;
    o.set("title", Value::string("Clip"));
    o.set("count", Value::unsignedInteger(18446744073709551615ull));
    // The lowest 64-bit value has no literal of its own, as the digits without the minus sign do
    // not fit in long long; hence the extra subtraction.
    o.set("neg", Value::integer(-9223372036854775807ll - 1));
    o.set("flag", Value::boolean(true));
    o.set("nothing", Value());
    o.set("ratio", Value::real(1e-300));
    o.set("big", Value::real(12345678901234567890.0));
    // A whole real keeps its ".0" in the output, which sets it apart from an integer.
    o.set("whole", Value::real(3.0));
    // The explicit length of 4 keeps the zero byte inside the string. The bytes 61 00 62 FF become
    // "YQBi/w==" in Base64, with the slash left unescaped.
    o.set("data", Value::data(platform::Data::fromString(std::string("a\0b\xff", 4))));
    // Empty containers are written as [] and {} on one line, even in the pretty layouts.
    o.set("list", Value::array({Value::integer(1), Value::object(inner), Value::array({}), Value::object()}));
    o.set("inner", Value::object(inner));
    o.set("Upper", Value::string(""));
    // Appending to the entries goes round set(), so the object really holds "title" twice. The
    // writer emits it once, with the first one's position and the last one's value.
    o.entries().emplace_back("title", Value::string("again")); // a repeated key
    return Value::object(o);
}

TEST(JSONWriterBytesTest, WritesTheSameBytesInEveryLayout)
{
    struct Case {
        bool pretty;
        bool sorted;
        const char* expected;
    };
    // Sorting compares bytes, so "Upper" comes before "big". It reaches nested objects as well,
    // including the one in the list, but array elements keep their order.
    const std::vector<Case> cases = {
        {false, false, R"({"title":"again","count":18446744073709551615,"neg":-9223372036854775808,"flag":true,"nothing":null,"ratio":1e-300,"big":1.2345678901234567e+19,"whole":3.0,"data":"YQBi/w==","list":[1,{"zeta":-7,"alpha":0.1,"mid":"line\nbreak \"q\" \\ \u0001 é ✓"},[],{}],"inner":{"zeta":-7,"alpha":0.1,"mid":"line\nbreak \"q\" \\ \u0001 é ✓"},"Upper":""})"},
        {false, true, R"({"Upper":"","big":1.2345678901234567e+19,"count":18446744073709551615,"data":"YQBi/w==","flag":true,"inner":{"alpha":0.1,"mid":"line\nbreak \"q\" \\ \u0001 é ✓","zeta":-7},"list":[1,{"alpha":0.1,"mid":"line\nbreak \"q\" \\ \u0001 é ✓","zeta":-7},[],{}],"neg":-9223372036854775808,"nothing":null,"ratio":1e-300,"title":"again","whole":3.0})"},
        {true, false, R"({
  "title": "again",
  "count": 18446744073709551615,
  "neg": -9223372036854775808,
  "flag": true,
  "nothing": null,
  "ratio": 1e-300,
  "big": 1.2345678901234567e+19,
  "whole": 3.0,
  "data": "YQBi/w==",
  "list": [
    1,
    {
      "zeta": -7,
      "alpha": 0.1,
      "mid": "line\nbreak \"q\" \\ \u0001 é ✓"
    },
    [],
    {}
  ],
  "inner": {
    "zeta": -7,
    "alpha": 0.1,
    "mid": "line\nbreak \"q\" \\ \u0001 é ✓"
  },
  "Upper": ""
})"},
        {true, true, R"({
  "Upper": "",
  "big": 1.2345678901234567e+19,
  "count": 18446744073709551615,
  "data": "YQBi/w==",
  "flag": true,
  "inner": {
    "alpha": 0.1,
    "mid": "line\nbreak \"q\" \\ \u0001 é ✓",
    "zeta": -7
  },
  "list": [
    1,
    {
      "alpha": 0.1,
      "mid": "line\nbreak \"q\" \\ \u0001 é ✓",
      "zeta": -7
    },
    [],
    {}
  ],
  "neg": -9223372036854775808,
  "nothing": null,
  "ratio": 1e-300,
  "title": "again",
  "whole": 3.0
})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pretty ") + (c.pretty ? "on" : "off") + ", sorted " + (c.sorted ? "on" : "off"));
        EXPECT_EQ(platform::coding::toJSON(fixture(), {c.pretty, c.sorted}), c.expected);
    }
}

// Many keys: the object's index keeps insertion order, replaces repeated keys
// in place, and survives direct edits of the entries.
TEST(JSONWriterBytesTest, ObjectWithManyKeysKeepsOrderAndLookups)
{
    using namespace platform::coding;
    constexpr int keys = 30000;
    Object o;
    // Inserting downwards makes insertion order differ from key order, so a container that sorted
    // its keys would fail the front() check.
    for (int i = keys - 1; i >= 0; --i)
        o.set("k" + std::to_string(i), Value::integer(i));
    // set() returns the entry's position. Keys went in from 29999 down, so k5 sits at 29999 - 5 =
    // 29994, and replacing its value must not move it.
    EXPECT_EQ(o.set("k5", Value::integer(-5)), static_cast<std::size_t>(keys - 1 - 5));
    ASSERT_EQ(o.size(), static_cast<std::size_t>(keys));
    EXPECT_EQ(o.entries().front().first, "k29999");
    // Refers to the same object, so edits made through o are visible here.
    const Object& view = o;
    ASSERT_NE(view.find("k5"), nullptr);
    EXPECT_EQ(*view.find("k5"), Value::integer(-5));
    EXPECT_EQ(view.find("k30000"), nullptr);

    o.entries()[0].first = "renamed"; // direct edit: lookups must see it
    // The old name was found through the index a moment ago or could have been, so an index that
    // missed the edit would still answer for it.
    EXPECT_EQ(view.find("k29999"), nullptr);
    ASSERT_NE(view.find("renamed"), nullptr);
    EXPECT_EQ(o.find("k29999"), nullptr);
    // Position 0 shows that the renamed entry was replaced and no second one was appended.
    EXPECT_EQ(o.set("renamed", Value::integer(1)), 0u);

    Value back = parseJSON(toJSON(Value::object(o)));
    ASSERT_NE(back.asObject(), nullptr);
    // The keys are unique again, so nothing is lost on the way through text, and order and values
    // have to match.
    EXPECT_EQ(*back.asObject(), o);
    ASSERT_NE(back.asObject()->find("k7"), nullptr);
    EXPECT_EQ(*back.asObject()->find("k7"), Value::integer(7));
}

} // namespace
