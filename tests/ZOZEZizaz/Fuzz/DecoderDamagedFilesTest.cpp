// Inputs that once made the decoder wrapper's road fault, replayed in every
// test run through the same entry the fuzzer uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "DecoderFuzzTarget.h"

TEST(DecoderDamagedFilesTest, FuzzerFindingsStayFixed)
{
    const std::filesystem::path folder = std::filesystem::path(LUMIVEX_SOURCE_DIR) / "tests/ZOZEZizaz/Fuzz/regressions";
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        decoderfuzz::decodeBytes(bytes.data(), bytes.size());
        ++replayed;
    }
    EXPECT_GE(replayed, 1u);
}
