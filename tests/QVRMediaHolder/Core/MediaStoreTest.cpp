/*
 * Exercises MediaStore, which keeps analysis results, a validity entry beside each result, the
 * user's annotations and a set of pending task marks. The tests call it in sequences, because what
 * matters is which of these parts a call changes and which it leaves alone. Age rules depend on a
 * clock argument, so a manual clock is moved forwards and backwards instead of waiting. Snapshots
 * carry results, validity and annotations but not the pending marks, and their coded form is
 * checked for round trips and for the kind of error that bad input gives. The last test runs the
 * calls from many threads and checks what must hold after they have finished.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Core/MediaStore.h"

using namespace QVRMediaHolder;
namespace coding = platform::coding;

namespace {

// Clock steps are in seconds, so 40 * day moves a clock by 3,456,000.
constexpr double day = 86'400.0;

WaveformData waveform()
{
    return WaveformData(20, {-0.5f, -0.25f}, {0.5f, 0.75f}, 2);
}

// Carries no source hash, so validity of such an entry rests on its age alone. Tests that move
// time must pass their own clock, or the entry is stamped with the real one.
CacheValidity serviceValidity(const platform::Clock& clock = platform::systemClock())
{
    return CacheValidity("1.0", "AVFoundation", std::nullopt, clock);
}

// Snapshots compare by their coded form (the analysis records have no equality).
std::string coded(const MediaStore::Snapshot& snapshot)
{
    return coding::JSONEncoder().encodeToString(snapshot);
}

} // namespace

TEST(MediaStore, AnalysisTypeRawValues)
{
    const std::vector<std::pair<AnalysisType, std::string_view>> rows {
        {AnalysisType::waveform, "waveform"},
        {AnalysisType::peak, "peak"},
        {AnalysisType::keyframeIndex, "keyframeIndex"},
        {AnalysisType::thumbnailIndex, "thumbnailIndex"},
    };
    // Compared by index, so the order of allCases is part of the contract as well as its content.
    const auto all = allCases<AnalysisType>();
    ASSERT_EQ(all.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(all[i], rows[i].first);
        EXPECT_EQ(rawValue(rows[i].first), rows[i].second);
        EXPECT_EQ(fromRawValue<AnalysisType>(rows[i].second), rows[i].first);
    }
    // Lookup is exact: a different case or a plural gives no value instead of the nearest type.
    for (std::string_view other : {"Waveform", "peaks", "", "keyframeindex"})
        EXPECT_FALSE(fromRawValue<AnalysisType>(other)) << other;
}

TEST(MediaStore, StartsEmpty)
{
    MediaStore store;
    EXPECT_FALSE(store.analysisState().hasAnyData());
    EXPECT_EQ(store.userAnnotations(), UserAnnotations::empty());
    for (AnalysisType type : allCases<AnalysisType>()) {
        EXPECT_FALSE(store.isTaskPending(type));
        EXPECT_FALSE(store.isCacheValid(type));
        EXPECT_FALSE(store.isCacheValid(type, std::string("h")));
        // Even a very low required version fails here, because there is no entry to compare it
        // with.
        EXPECT_FALSE(store.isCacheValidAndCompatible(type, "0", std::nullopt));
        EXPECT_FALSE(store.getCacheValidity(type));
    }
}

TEST(MediaStore, SettersClearingAndPendingMarksAreIndependent)
{
    MediaStore store;
    // Marked before the result is stored, so the later checks show that neither setPeak nor a
    // clear removes the mark. Only markTaskComplete does so in this test.
    store.markTaskPending(AnalysisType::peak);
    store.setPeak(PeakData(1024, {0.5f}), serviceValidity());
    store.setWaveform(waveform(), serviceValidity());
    store.setKeyframeIndex(KeyframeIndex({0.0, 2.0}, std::vector<std::int64_t> {0, 48}), serviceValidity());
    store.setThumbnailIndex(ThumbnailIndex(5.0, {"/a.jpg"}), serviceValidity());
    EXPECT_TRUE(store.hasPeak() && store.hasWaveform() && store.hasKeyframeIndex() && store.hasThumbnailIndex());
    EXPECT_TRUE(store.analysisState().isComplete());

    store.clearAnalysis(AnalysisType::peak);
    EXPECT_FALSE(store.hasPeak());
    // Clearing takes the validity entry along with the result; an entry left behind could still be
    // judged valid with nothing to back it.
    EXPECT_FALSE(store.getCacheValidity(AnalysisType::peak));
    EXPECT_TRUE(store.getCacheValidity(AnalysisType::waveform));
    EXPECT_TRUE(store.isTaskPending(AnalysisType::peak));

    store.setNotes("note");
    store.addTag("a");
    store.setMarker(1.0, "m");
    store.setInOutPoints(1.0, 2.0);
    store.setRating(3);
    // A copy taken before the clear, so the comparison below is against values the store can no
    // longer change.
    const UserAnnotations before = store.userAnnotations();
    store.clearAllAnalysis();
    EXPECT_FALSE(store.analysisState().hasAnyData());
    for (AnalysisType type : allCases<AnalysisType>())
        EXPECT_FALSE(store.getCacheValidity(type));
    EXPECT_EQ(store.userAnnotations(), before);
    EXPECT_TRUE(store.isTaskPending(AnalysisType::peak));

    store.markTaskComplete(AnalysisType::peak);
    store.markTaskComplete(AnalysisType::peak); // no change when absent
    EXPECT_FALSE(store.isTaskPending(AnalysisType::peak));
}

TEST(MediaStore, Tags)
{
    MediaStore store;
    store.addTag("a");
    store.addTag("a");
    EXPECT_EQ(store.userAnnotations().tags, (std::vector<std::string> {"a"}));

    UserAnnotations annotations;
    // The replacement list brings "a" in twice, past the duplicate check of addTag. One removeTag
    // must leave no copy, so a, b, a ends as b; stopping at the first match would leave b, a.
    annotations.tags = {"a", "b", "a"};
    store.updateAnnotations(annotations);
    store.removeTag("a");
    EXPECT_EQ(store.userAnnotations().tags, (std::vector<std::string> {"b"}));

    // Canonically equivalent texts are one tag.
    store.addTag("caf\u00e9");
    // The same word in two spellings: one code point for the accented letter, or a plain e
    // followed by a combining accent. The bytes differ, so a bytewise comparison would give three
    // tags here instead of "b" and one other.
    store.addTag("cafe\u0301");
    EXPECT_EQ(store.userAnnotations().tags.size(), 2u);
    store.removeTag("cafe\u0301");
    EXPECT_EQ(store.userAnnotations().tags, (std::vector<std::string> {"b"}));
}

TEST(MediaStore, MarkersAndUncheckedValues)
{
    MediaStore store;
    store.setMarker(1.5, "first");
    store.setMarker(1.5, "second");
    // Times match exactly, without tolerance: 1.5000001 is not 1.5, so the marker stays.
    store.removeMarker(1.5000001);
    EXPECT_EQ(store.userAnnotations().markers, (std::map<double, std::string> {{1.5, "second"}}));
    store.removeMarker(1.5);
    EXPECT_TRUE(store.userAnnotations().markers.empty());

    // A time that is not a number is ignored; -0 is the same time as 0.
    store.setMarker(std::numeric_limits<double>::quiet_NaN(), "nan");
    // NaN is neither less nor greater than any number, so as a map key it would break the ordering
    // that std::map relies on.
    EXPECT_TRUE(store.userAnnotations().markers.empty());
    store.setMarker(-0.0, "zero");
    store.setMarker(0.0, "zero again");
    const auto markers = store.userAnnotations().markers;
    ASSERT_EQ(markers.size(), 1u);
    // The sign must be tested by itself, since -0.0 == 0.0 would hide it. Assigning to an existing
    // map key keeps the key first inserted, so the first call already has to turn -0 into 0.
    EXPECT_FALSE(std::signbit(markers.begin()->first));
    EXPECT_EQ(markers.begin()->second, "zero again");
    store.removeMarker(-0.0);
    EXPECT_TRUE(store.userAnnotations().markers.empty());

    // Ratings are stored as given, with no clamping at either end.
    store.setRating(-5);
    EXPECT_EQ(store.userAnnotations().rating, -5);
    store.setRating(1000);
    EXPECT_EQ(store.userAnnotations().rating, 1000);
    store.setRating(std::nullopt);
    EXPECT_FALSE(store.userAnnotations().rating);
    // An in point after the out point is neither rejected nor swapped.
    store.setInOutPoints(10.0, 5.0);
    EXPECT_EQ(store.userAnnotations().inPoint, 10.0);
    EXPECT_EQ(store.userAnnotations().outPoint, 5.0);
    // Passing no value clears the earlier 10.0; it does not mean "leave unchanged".
    store.setInOutPoints(std::nullopt, 5.0);
    EXPECT_FALSE(store.userAnnotations().inPoint);
}

TEST(MediaStore, ValidityRules)
{
    platform::ManualClock clock(1'000'000'000.0);
    MediaStore store;

    // Forty days old with a source hash.
    store.setWaveform(waveform(), CacheValidity("1.0", "AVFoundation", std::string("h"), clock));
    clock.advance(40 * day);
    // At forty days the entry is too old by age, yet the next line accepts it because a matching
    // source hash outweighs age. A different hash or none at all does not rescue it.
    EXPECT_FALSE(store.isCacheValid(AnalysisType::waveform, clock));
    EXPECT_TRUE(store.isCacheValid(AnalysisType::waveform, std::string("h"), clock));
    EXPECT_FALSE(store.isCacheValid(AnalysisType::waveform, std::string("other"), clock));
    EXPECT_FALSE(store.isCacheValid(AnalysisType::waveform, std::nullopt, clock));

    // One day old from the analysis service (no hash): the age decides.
    store.setPeak(PeakData(512, {}), serviceValidity(clock));
    clock.advance(day);
    // The entry has no hash, so the one passed in has nothing to be compared with and cannot make
    // it invalid.
    EXPECT_TRUE(store.isCacheValid(AnalysisType::peak, std::string("any"), clock));
    EXPECT_TRUE(store.isCacheValidAndCompatible(AnalysisType::peak, "1.0", std::string("any"), clock));
    // Young enough, but stored version "1.0" is below the required "2.0"; compatibility needs both
    // conditions.
    EXPECT_FALSE(store.isCacheValidAndCompatible(AnalysisType::peak, "2.0", std::nullopt, clock));

    // The age limit is strict; a future time stamp is valid.
    const CacheValidity v("1.0", "AVFoundation", std::nullopt, clock);
    // The age now equals the limit exactly and fails, so the test is age < limit. One second less
    // passes.
    clock.advance(CacheValidity::defaultMaxAge);
    EXPECT_FALSE(v.isValid(clock));
    clock.advance(-1.0);
    EXPECT_TRUE(v.isValid(clock));
    clock.advance(-CacheValidity::defaultMaxAge); // now before generatedAt
    EXPECT_TRUE(v.isValid(clock));
    // The clock stands one second before the time stamp, so the age is -1, which is under the
    // limit of 1.0 given here as it was under the default.
    EXPECT_TRUE(v.isValid(1.0, clock));
    // An empty hash counts as present.
    const CacheValidity emptyHash(platform::Date(0), "1.0", "AVFoundation", std::string());
    EXPECT_TRUE(emptyHash.isValid(std::string(), clock));
    EXPECT_FALSE(emptyHash.isValid(std::string("x"), clock));
}

TEST(MediaStore, VersionRuleIsPlainTextOrder)
{
    struct Row {
        const char* stored;
        const char* required;
        bool compatible;
    };
    // An entry is compatible when its stored text sorts at or after the required text, character
    // by character. "1.10" against "1.9" fails because '1' sorts before '9' at the third
    // character, and the swapped pair passes. "1.0" sorts before "1.0.1" because it is a prefix of
    // it.
    const Row rows[] = {
        {"1.0", "1.0", true},   {"1.0", "0.9", true},  {"1.0", "1.0.1", false},
        {"1.10", "1.9", false}, {"1.9", "1.10", true}, {"2.0", "1.0", true},
        {"", "", true},         {"", "0", false},
    };
    for (const auto& r : rows) {
        const CacheValidity v(platform::Date(0), r.stored, "AVFoundation", std::nullopt);
        EXPECT_EQ(v.isCompatible(r.required), r.compatible) << r.stored << " vs " << r.required;
    }
}

TEST(MediaStore, SnapshotAndRestoreKeepThePendingSet)
{
    MediaStore store;
    store.setWaveform(waveform(), serviceValidity());
    store.addTag("keep");
    const MediaStore::Snapshot earlier = store.snapshot();

    // Everything the snapshot holds is wiped and a mark is added after it was taken, so restore
    // has to bring back the first and leave the second.
    store.clearAllAnalysis();
    store.updateAnnotations(UserAnnotations::empty());
    store.markTaskPending(AnalysisType::keyframeIndex);
    store.restore(earlier);

    EXPECT_TRUE(store.hasWaveform());
    EXPECT_TRUE(store.getCacheValidity(AnalysisType::waveform));
    EXPECT_EQ(store.userAnnotations().tags, (std::vector<std::string> {"keep"}));
    EXPECT_TRUE(store.isTaskPending(AnalysisType::keyframeIndex));
    // One snapshot was taken without a pending mark and one with it. Equal text therefore also
    // shows that the marks are not part of the coded form.
    EXPECT_EQ(coded(store.snapshot()), coded(earlier));

    // A restored entry without its result is judged on its own.
    MediaStore other(AnalysisState(), earlier.cacheValidity, UserAnnotations::empty());
    // isCacheValid looks only at the entry, so a true answer does not promise that a result
    // exists; that needs hasWaveform as well.
    EXPECT_FALSE(other.hasWaveform());
    EXPECT_TRUE(other.isCacheValid(AnalysisType::waveform));
}

TEST(MediaStore, SnapshotCodedFormRoundTrips)
{
    MediaStore store;
    store.setWaveform(waveform(), CacheValidity(platform::Date(12345.25), "1.0", "AVFoundation", std::string("abc")));
    store.setKeyframeIndex(KeyframeIndex({0.0, 2.0}, std::nullopt), serviceValidity());
    // Every annotation field is filled, so a field dropped in coding would change the result.
    store.updateAnnotations(UserAnnotations {{"x", "y"}, "notes", {{1.5, "one"}, {3.0, "three"}}, 1.0, 9.0, 4});
    const auto snapshot = store.snapshot();

    const auto json = coding::JSONEncoder().encode(snapshot);
    EXPECT_EQ(coded(coding::JSONDecoder().decode<MediaStore::Snapshot>(json)), coded(snapshot));
    const auto plist = coding::PropertyListEncoder().encode(snapshot);
    const auto fromPlist = coding::PropertyListDecoder().decode<MediaStore::Snapshot>(plist);
    EXPECT_EQ(fromPlist.annotations, snapshot.annotations);
    // One entry for each of the two results set above, keyed by the raw value of its type.
    EXPECT_EQ(fromPlist.cacheValidity.size(), 2u);
    EXPECT_NEAR(fromPlist.cacheValidity.at("waveform").generatedAt().timeIntervalSinceReferenceDate(), 12345.25,
                1e-6);

    // Keys in declaration order; markers as one flat alternating list;
    // absent optionals left out.
    const coding::Value tree = coding::encodeToValue(UserAnnotations {{"t"}, std::nullopt, {{2.5, "m"}}, std::nullopt,
                                                                      std::nullopt, std::nullopt});
    EXPECT_EQ(coding::toJSON(tree), R"({"tags":["t"],"markers":[2.5,"m"]})");
    const coding::Value validity = coding::encodeToValue(
        CacheValidity(platform::Date(10), "1.0", "AVFoundation", std::nullopt));
    EXPECT_EQ(coding::toJSON(validity), R"({"generatedAt":10.0,"version":"1.0","sourceBackend":"AVFoundation"})");
}

TEST(MediaStore, AnnotationDecodingFailures)
{
    auto decodeJSON = [](const std::string& text) { return coding::JSONDecoder().decode<UserAnnotations>(text); };
    // The accepted input comes first: markers may arrive in any time order, null stands for an
    // absent optional, and an unknown key is ignored.
    EXPECT_EQ(decodeJSON(R"({"tags":[],"markers":[1.0,"a",-0.0,"z"],"notes":null,"extra":1})").markers,
              (std::map<double, std::string> {{0.0, "z"}, {1.0, "a"}}));

    struct Row {
        const char* json;
        coding::DecodingError::Kind kind;
    };
    // In order: a time without its text, the required "tags" missing, text where a time belongs,
    // and text where a number belongs.
    const Row rows[] = {
        {R"({"tags":[],"markers":[1.0,"a",2.0]})", coding::DecodingError::Kind::dataCorrupted},
        {R"({"markers":[]})", coding::DecodingError::Kind::keyNotFound},
        {R"({"tags":[],"markers":["a",1.0]})", coding::DecodingError::Kind::typeMismatch},
        {R"({"tags":[],"markers":[],"rating":"high"})", coding::DecodingError::Kind::typeMismatch},
    };
    for (const auto& row : rows) {
        try {
            decodeJSON(row.json);
            // Reached only if decoding succeeds, which would otherwise let the row pass unnoticed.
            ADD_FAILURE() << row.json;
        } catch (const coding::DecodingError& e) {
            EXPECT_EQ(e.kind(), row.kind) << row.json;
        }
    }

    // A marker time that is not a number cannot be decoded.
    coding::Array markers {coding::Value::real(std::numeric_limits<double>::quiet_NaN()), coding::Value::string("n")};
    // JSON text has no way to write NaN, so the value tree is built by hand. "tags" has to be
    // present, or decoding could fail for that reason instead.
    coding::Object object;
    object.set("tags", coding::Value::array());
    object.set("markers", coding::Value::array(std::move(markers)));
    try {
        coding::decodeFromValue<UserAnnotations>(coding::Value::object(std::move(object)));
        ADD_FAILURE() << "NaN marker decoded";
    } catch (const coding::DecodingError& e) {
        EXPECT_EQ(e.kind(), coding::DecodingError::Kind::dataCorrupted);
    }
}

TEST(MediaStore, SixteenThreadStress)
{
    MediaStore store;
    constexpr int threads = 16;
    constexpr int rounds = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The store is shared by reference, so all workers must be joined before it goes out of
        // scope. t is copied because the loop goes on changing it.
        workers.emplace_back([&store, t] {
            // Sixteen threads over four types put four threads on each type, so marks and clears
            // of the same type really collide.
            const AnalysisType type = allCases<AnalysisType>()[static_cast<std::size_t>(t % 4)];
            for (int i = 0; i < rounds; ++i) {
                store.markTaskPending(type);
                switch (i % 4) {
                case 0: store.setWaveform(waveform(), serviceValidity()); break;
                case 1: store.setPeak(PeakData(256, {0.1f}), serviceValidity()); break;
                case 2: store.clearAnalysis(type); break;
                case 3: (void)store.snapshot(); break;
                }
                store.addTag("tag" + std::to_string(i % 10));
                // True for 20 of the 200 rounds. Rounds stay below 1000, so t * 1000 + i never
                // repeats between threads, and 16 * 20 = 320 distinct markers must remain.
                if (i % 10 == 0)
                    store.setMarker(t * 1000.0 + i, "m");
                (void)store.analysisState();
                (void)store.isCacheValid(type);
                (void)store.userAnnotations();
                store.markTaskComplete(type);
            }
        });
    }
    for (auto& w : workers)
        w.join();

    const UserAnnotations annotations = store.userAnnotations();
    // The tag names repeat every ten rounds in all threads, so a check and insert that were not
    // one step could leave duplicates.
    EXPECT_EQ(annotations.tags.size(), 10u);
    EXPECT_EQ(annotations.markers.size(), static_cast<std::size_t>(threads * rounds / 10));
    // Each thread completes its type after marking it, so the last call on any type is a
    // completion, whatever the interleaving.
    for (AnalysisType type : allCases<AnalysisType>())
        EXPECT_FALSE(store.isTaskPending(type));
    // Every result left behind has its validity entry and no entry lacks one.
    const auto state = store.analysisState();
    // Holds only if setting and clearing change result and entry in one step; otherwise a clear
    // could slip between the two. Reading them in separate calls is fine here because the workers
    // have been joined.
    EXPECT_EQ(state.waveform.has_value(), store.getCacheValidity(AnalysisType::waveform).has_value());
    EXPECT_EQ(state.peak.has_value(), store.getCacheValidity(AnalysisType::peak).has_value());
}
