#pragma once

#include <string>

#include "Platform/Foundation/CodingValue.h"

namespace QVRMediaHolder::testing {

// The text of tests/QVRMediaHolder/golden/<name>.
std::string readGolden(const std::string& name);
// The parsed tree of a golden JSON file.
platform::coding::Value goldenValue(const std::string& name);

// Compares two trees key by key (object keys in order), adding one gtest
// failure per difference with its path. Numbers compare numerically.
void expectSameTree(const platform::coding::Value& expected, const platform::coding::Value& actual,
                    const std::string& path = "$");
// Writes `actual` as JSON, reads it back and compares it key by key with the
// golden file (so dates and data are compared in their JSON form).
void expectMatchesGolden(const std::string& name, const platform::coding::Value& actual);

} // namespace QVRMediaHolder::testing
