// The silence the asset reader owes for sound packets it leaves out is
// counted from the packets' stated durations, which a damaged file may set
// to anything: the count stays within range however large they are.

#include "Platform/Media/ReaderSources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using platform::media::detail::addOwedSilence;

TEST(OwedSilence, ACountFromHostileDurationsStaysAtItsLargestValue)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* what;
        std::int64_t owed;
        std::int64_t duration;
        AVRational timeBase;
        std::int64_t expected;
    } cases[] = {
        {"one AAC block at its own rate", 0, 1024, {1, 48000}, 1024},
        {"a 21 ms Matroska block added to one owed", 1024, 21, {1, 1000}, 2032},
        {"a duration beyond what the samples can count", 0, most, {1, 1000}, most},
        {"a stated duration of 2^62 ticks of a second", 0, std::int64_t {1} << 62, {1, 1}, most},
        {"a large duration added to a large count", most / 2 + 1, most / 90, {1, 1000}, most},
        {"anything added to the largest count", most, 1024, {1, 48000}, most},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t owed = addOwedSilence(c.owed, c.duration, c.timeBase, 48000);
        EXPECT_EQ(owed, c.expected);
    }
}

} // namespace
