/*
 * Compares coded values with stored JSON files and reports each mismatch as a gtest failure that
 * names its place in the tree. A file's text is read and parsed into a tree, the value under test
 * is written as JSON and parsed back, and a recursive walk compares the two. A missing file also
 * becomes a failure instead of an exception, so a test runs on to its end.
 */
#include "tests/QVRMediaHolder/GoldenJson.h"

#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "Platform/Foundation/JSONCoder.h"

namespace QVRMediaHolder::testing {

using platform::coding::Value;

std::string readGolden(const std::string& name)
{
    const std::string path = std::string(LUMIVEX_SOURCE_DIR) + "/tests/QVRMediaHolder/golden/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing golden file " << path;
        // An empty object still parses, so the caller goes on to a key mismatch instead of a parse
        // error.
        return "{}";
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Value goldenValue(const std::string& name)
{
    return platform::coding::parseJSON(readGolden(name));
}

namespace {

std::optional<double> numberOf(const Value& v)
{
    if (const auto* i = v.asInteger())
        return static_cast<double>(*i);
    if (const auto* u = v.asUnsignedInteger())
        return static_cast<double>(*u);
    if (const auto* d = v.asReal())
        return *d;
    return std::nullopt;
}

} // namespace

void expectSameTree(const Value& expected, const Value& actual, const std::string& path)
{
    // Numbers are handled before the kinds are compared, so an integer 1 and a real 1.0 count as
    // equal.
    if (expected.isNumber() && actual.isNumber()) {
        EXPECT_EQ(*numberOf(expected), *numberOf(actual)) << "at " << path;
        return;
    }
    if (expected.kind() != actual.kind()) {
        ADD_FAILURE() << "at " << path << ": expected " << expected.kindDescription() << ", got "
                      << actual.kindDescription();
        return;
    }
    if (const auto* eo = expected.asObject()) {
        // The kinds were found equal above, so actual holds an object too and the pointer can be
        // dereferenced.
        const auto& ao = *actual.asObject();
        std::vector<std::string> ek, ak;
        for (const auto& [k, v] : eo->entries())
            ek.push_back(k);
        for (const auto& [k, v] : ao.entries())
            ak.push_back(k);
        // The key lists keep their order: a, b against b, a fails here, though the values below
        // are still matched by key.
        EXPECT_EQ(ek, ak) << "keys at " << path;
        for (const auto& [k, v] : eo->entries())
            if (const auto* other = ao.find(k))
                expectSameTree(v, *other, path + "." + k);
        return;
    }
    if (const auto* ea = expected.asArray()) {
        const auto& aa = *actual.asArray();
        EXPECT_EQ(ea->size(), aa.size()) << "array length at " << path;
        // Stops at the shorter array: lengths 3 and 2 give one length failure, then elements 0 and
        // 1 are compared.
        for (std::size_t i = 0; i < ea->size() && i < aa.size(); ++i)
            expectSameTree((*ea)[i], aa[i], path + "[" + std::to_string(i) + "]");
        return;
    }
    EXPECT_TRUE(expected == actual) << "at " << path;
}

void expectMatchesGolden(const std::string& name, const Value& actual)
{
    expectSameTree(goldenValue(name), platform::coding::parseJSON(platform::coding::toJSON(actual)));
}

} // namespace QVRMediaHolder::testing
