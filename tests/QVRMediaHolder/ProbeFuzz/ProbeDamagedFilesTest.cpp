// A short, deterministic stand-in for the fuzzer in every test run: each test
// media file, cut short and with bytes flipped by a fixed seed, goes through
// the probes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "ProbeFuzzTarget.h"

namespace {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    // An unopened or empty file gives an empty vector rather than an error, because a stream
    // iterator on a failed stream already equals the end iterator.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(ProbeDamagedFilesTest, CutAndFlippedMediaNeverCrashTheProbes)
{
    const std::filesystem::path media(LUMIVEX_TEST_MEDIA_DIR);
    // One generator serves the whole run, so adding or removing a media file shifts the draws of
    // the files handled after it.
    std::mt19937 random(20261214);
    std::size_t probed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(media)) {
        const auto name = entry.path().filename().string();
        if (!entry.is_regular_file() || entry.file_size() > 256 * 1024 || name.starts_with(".")
            || name.ends_with(".json") || name.ends_with(".raw")) {
            continue;
        }
        const auto bytes = readFile(entry.path());
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<std::uint8_t> input;
            // The selector is drawn without regard to the file's own extension, so PNG bytes may
            // well reach the audio and video probe. It is below extensionCount(), so the modulo in
            // probeBytes leaves it as it is.
            input.push_back(static_cast<std::uint8_t>(random() % probefuzz::extensionCount()));
            input.insert(input.end(), bytes.begin(), bytes.end());
            if (variant == 1) {
                // The leading 1 keeps the selector byte: a file of 1000 bytes becomes 501, the
                // selector and the first 500.
                input.resize(1 + bytes.size() / 2); // cut in the middle
            } else if (variant == 2) {
                for (int flip = 0; flip < 16 && input.size() > 1; ++flip) {
                    // The index runs from 1 to size - 1, which spares the selector, and the mask
                    // from 1 to 255, so no single flip leaves its byte unchanged. The size test in
                    // the loop avoids a modulo by zero for an empty file.
                    input[1 + random() % (input.size() - 1)] ^= static_cast<std::uint8_t>(1 + random() % 255);
                }
            }
            SCOPED_TRACE(name + " variant " + std::to_string(variant));
            probefuzz::probeBytes(input.data(), input.size());
            ++probed;
        }
    }
    // Three variants are probed per file, so at least 11 usable files are needed; a wrong or empty
    // media folder fails here instead of passing unnoticed.
    EXPECT_GT(probed, 30u);
}

// Inputs the fuzzer once found faults with.
TEST(ProbeDamagedFilesTest, FuzzerFindingsStayFixed)
{
    const std::filesystem::path folder = std::filesystem::path(LUMIVEX_SOURCE_DIR) / "tests/QVRMediaHolder/ProbeFuzz/regressions";
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        const auto bytes = readFile(entry.path());
        probefuzz::probeBytes(bytes.data(), bytes.size());
        ++replayed;
    }
    EXPECT_GE(replayed, 1u);
}
