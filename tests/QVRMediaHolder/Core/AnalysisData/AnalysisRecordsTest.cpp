/*
 * Tests the four analysis records (waveform, peaks, keyframe index, thumbnail index) and the state
 * that holds each of them as an optional. The first tests feed the lookups with edges, negative
 * numbers, NaN and infinity, where the answer must be an absent value or an exception. The later
 * ones check that creation takes its date from the clock, and that JSON and property list coding
 * keep the values. A golden file fixes the JSON form in both directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Core/AnalysisData/AnalysisState.h"
#include "tests/QVRMediaHolder/GoldenJson.h"

namespace QVRMediaHolder {
namespace {

using platform::Date;
using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(WaveformData, CountAndCheckedBuckets)
{
    const WaveformData empty(20, {}, {}, 2);
    EXPECT_EQ(empty.count(), 0);
    // Index 0 gets no special treatment: with no buckets every index is out of range.
    EXPECT_THROW((void)empty[0], std::out_of_range);

    const WaveformData w(100, {-0.5f, -0.25f}, {0.5f, 0.75f}, 1);
    EXPECT_EQ(w.count(), 2);
    EXPECT_EQ(w[1].min, -0.25f);
    EXPECT_EQ(w[1].max, 0.75f);
    EXPECT_THROW((void)w[2], std::out_of_range);
    // The index is signed, so a negative one has to be refused explicitly and not only compared
    // with the count.
    EXPECT_THROW((void)w[-1], std::out_of_range);

    // A record made with a short max list: the missing buckets are refused,
    // never read past the end.
    const WaveformData uneven(100, {-1, -1, -1}, {1}, 1);
    // The count comes from the min list, 3 here, while the max list has a single value. An index
    // below count() can therefore still throw when a record was built from uneven lists.
    EXPECT_EQ(uneven.count(), 3);
    EXPECT_EQ(uneven[0].max, 1.0f);
    EXPECT_THROW((void)uneven[1], std::out_of_range);
}

TEST(WaveformDataCoding, ListsOfDifferentLengthsAreCorrupted)
{
    // Two minimums against one maximum. The constructor accepts such lists, but the decoder
    // rejects them and names maxSamples as the place of the error.
    const auto json = R"({"samplesPerSecond":20,"minSamples":[-1,-0.5],"maxSamples":[1],"channelCount":2,"generatedAt":0})";
    try {
        (void)JSONDecoder().decode<WaveformData>(std::string_view(json));
        ADD_FAILURE() << "decoded uneven lists";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(platform::coding::pathDescription(e.codingPath()), "maxSamples");
    }
}

TEST(KeyframeIndex, NearestLookups)
{
    const KeyframeIndex index({0, 2, 4}, std::nullopt);
    struct Case {
        double time;
        std::optional<double> before;
        std::optional<double> after;
    };
    // The lookup before is inclusive and the one after is strict: 2.0 falls on a keyframe, so
    // before gives 2.0 itself and after gives 4.0. Beyond either end one side is absent, and NaN
    // has neither neighbour.
    const Case cases[] = {
        {2.0, 2.0, 4.0},  {-1, std::nullopt, 0.0}, {4.0, 4.0, std::nullopt}, {3.9, 2.0, 4.0},
        {100, 4.0, std::nullopt}, {nan, std::nullopt, std::nullopt}, {inf, 4.0, std::nullopt},
        {-inf, std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(index.nearestKeyframeBefore(c.time), c.before) << c.time;
        EXPECT_EQ(index.nearestKeyframeAfter(c.time), c.after) << c.time;
    }
    const KeyframeIndex none({}, std::nullopt);
    EXPECT_EQ(none.nearestKeyframeBefore(1), std::nullopt);
    EXPECT_EQ(none.nearestKeyframeAfter(1), std::nullopt);
}

TEST(ThumbnailIndex, PathForTime)
{
    const ThumbnailIndex index(5, {"a.jpg", "b.jpg", "c.jpg"});
    // Three paths at an interval of 5 cover times from 0 up to but not including 15. 9.99 / 5 is
    // 1.998, which gives index 1, and 15 / 5 is 3, one past the end. -0.1 must not be truncated to
    // index 0, and huge or infinite times must be refused before conversion, since converting a
    // double that does not fit an integer is undefined.
    const std::pair<double, std::optional<std::string>> cases[] = {
        {0, "a.jpg"},        {9.99, "b.jpg"},       {14.99, "c.jpg"}, {15.0, std::nullopt},
        {-0.1, std::nullopt}, {nan, std::nullopt},  {inf, std::nullopt}, {1e300, std::nullopt},
    };
    for (const auto& [time, path] : cases)
        EXPECT_EQ(index.thumbnailPath(time), path) << time;

    // An unusable interval gives no path at any time, including time 0, where a zero interval
    // would mean 0 / 0.
    for (double interval : {0.0, -5.0, nan}) {
        const ThumbnailIndex bad(interval, {"a.jpg"});
        EXPECT_EQ(bad.thumbnailPath(0), std::nullopt) << interval;
        EXPECT_EQ(bad.thumbnailPath(3), std::nullopt) << interval;
    }
    // A tiny positive interval makes the quotient too large for an index.
    EXPECT_EQ(ThumbnailIndex(1e-320, {"a.jpg"}).thumbnailPath(1e300), std::nullopt);
}

TEST(AnalysisState, PresenceRules)
{
    AnalysisState state;
    EXPECT_FALSE(state.hasAnyData());
    EXPECT_FALSE(state.isComplete());
    // Presence is what counts, not content: these records hold empty lists and still make their
    // fields present.
    state.waveform = WaveformData(20, {}, {}, 2);
    state.peak = PeakData(1024, {});
    state.keyframeIndex = KeyframeIndex({}, std::nullopt);
    EXPECT_TRUE(state.hasAnyData());
    // Three of the four records are set, enough for hasAnyData but not for isComplete, which needs
    // the thumbnail index as well.
    EXPECT_FALSE(state.isComplete());
    state.thumbnailIndex = ThumbnailIndex(1, {});
    EXPECT_TRUE(state.isComplete());
}

TEST(AnalysisRecords, CreationStampsTheClockTime)
{
    platform::ManualClock clock(42.5);
    // The clock stands still at 42.5, so exact comparison works and a record that read the system
    // clock instead would fail.
    EXPECT_EQ(WaveformData(20, {}, {}, 1, clock).generatedAt(), Date(42.5));
    EXPECT_EQ(PeakData(8, {}, clock).generatedAt(), Date(42.5));
    EXPECT_EQ(KeyframeIndex({}, std::nullopt, clock).generatedAt(), Date(42.5));
    EXPECT_EQ(ThumbnailIndex(1, {}, clock).generatedAt(), Date(42.5));
}

TEST(AnalysisRecordsCoding, MatchesGoldenAndKeepsGeneratedAt)
{
    const auto state = JSONDecoder().decode<AnalysisState>(testing::readGolden("analysis-state.json"));
    // Fatal on purpose, because the lines below dereference all four optionals.
    ASSERT_TRUE(state.isComplete());
    // The fraction .25 has an exact binary form, so the date can be compared without a tolerance
    // and a loss of the sub-second part would show.
    EXPECT_EQ(state.waveform->generatedAt(), Date(700000000.25));
    EXPECT_EQ(state.waveform->count(), 3);
    EXPECT_EQ(state.peak->peaks(), (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(state.keyframeIndex->frameNumbers(), (std::vector<std::int64_t>{0, 48}));
    EXPECT_EQ(state.thumbnailIndex->thumbnailPath(2.5), "/tmp/thumbs/1.jpg");
    // The state encoded here is the one just decoded from the same document, so one golden file
    // checks reading and writing together.
    testing::expectMatchesGolden("analysis-state.json", platform::coding::encodeToValue(state));

    // The same state goes through the property list coder and back, which shows that the records
    // do not depend on JSON.
    const auto plist = platform::coding::PropertyListDecoder().decode<AnalysisState>(
        platform::coding::PropertyListEncoder().encode(state));
    EXPECT_EQ(plist.waveform->maxSamples(), state.waveform->maxSamples());
    EXPECT_EQ(plist.keyframeIndex->times(), state.keyframeIndex->times());
    EXPECT_EQ(plist.thumbnailIndex->generatedAt(), state.thumbnailIndex->generatedAt());
}

TEST(AnalysisRecordsCoding, OptionalKeysAndRequiredDates)
{
    const KeyframeIndex index({1.5}, std::nullopt, Date(10));
    // Absent frame numbers are left out entirely, not written as null, and the date is written as
    // a plain number.
    EXPECT_EQ(JSONEncoder().encodeToString(index), R"({"times":[1.5],"generatedAt":10.0})");
    EXPECT_EQ(JSONEncoder().encodeToString(AnalysisState{}), "{}");
    // An explicit null reads like a missing key, so the state stays empty and no error is raised.
    EXPECT_FALSE(JSONDecoder().decode<AnalysisState>(std::string_view(R"({"peak":null})")).hasAnyData());

    // The creation date has no fallback when decoding: without it the whole record is refused, not
    // stamped with the current time.
    try {
        (void)JSONDecoder().decode<KeyframeIndex>(std::string_view(R"({"times":[1.5]})"));
        ADD_FAILURE() << "decoded without generatedAt";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    }
}

} // namespace
} // namespace QVRMediaHolder
