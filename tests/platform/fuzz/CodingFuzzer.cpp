// libFuzzer harness for the coded-form readers (built only with -DLUMIVEX_FUZZ=ON
// and clang; see tests/platform/CMakeLists.txt). The first byte picks the
// format; the rest is the input. Every input must end in a DecodingError or a
// tree that encodes again and decodes into a typed record or a DecodingError.
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "tests/platform/support/CodingTestRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace platform::coding;

using codingtest::Item;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool json = (data[0] & 1) != 0;
    std::span<const std::uint8_t> input(data + 1, size - 1);
    Value tree;
    try {
        tree = json ? parseJSON(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()))
                    : parseBinaryPropertyList(input);
    } catch (const DecodingError&) {
        return 0;
    }
    // A tree that was read encodes again and reads back.
    if (json)
        (void)parseJSON(toJSON(tree));
    else
        (void)parseBinaryPropertyList(toBinaryPropertyList(tree).span());
    try {
        (void)decodeFromValue<Item>(tree);
    } catch (const DecodingError&) {
    }
    return 0;
}
