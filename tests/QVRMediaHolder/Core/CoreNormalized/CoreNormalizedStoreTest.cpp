/*
 * Exercises a store that keeps, for each CoreKey, an optional resolved value and the candidates it
 * was chosen from, each with a source and an optional confidence. Candidates arrive through
 * addCandidate or merge, and the first one for a new key becomes the resolved value. Later
 * candidates only join the list, until resolveByConfidence, setResolved or the subscript changes
 * the choice. The typed reads look at the resolved value alone. The tests also cover the printed
 * form and the coded form, an array of key and value pairs, with sampleStore supplying a varied
 * store for coding and equality.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/JSONCoder.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Core/CoreNormalized/CoreNormalizedStore.h"

using platform::coding::DecodingError;
using platform::coding::JSONDecoder;
using platform::coding::JSONEncoder;
using QVRMediaHolder::CoreCandidate;
using QVRMediaHolder::CoreKey;
using QVRMediaHolder::CoreNormalizedStore;
using QVRMediaHolder::CoreNormalizedValue;
using QVRMediaHolder::CoreValue;

namespace {

TEST(CoreNormalizedStoreTest, FirstCandidateResolvesLaterOnesConflict)
{
    CoreNormalizedStore store;
    EXPECT_TRUE(store.isEmpty());
    store.addCandidate(CoreKey::videoWidth, CoreValue(1920), "AVFoundation");
    EXPECT_EQ(store.count(), 1u);
    EXPECT_EQ(store.resolvedValue(CoreKey::videoWidth), CoreValue(1920));
    EXPECT_EQ(store.candidates(CoreKey::videoWidth).size(), 1u);
    EXPECT_TRUE(store.keysWithConflicts().empty());

    // A later, more confident candidate does not take over by itself.
    store.addCandidate(CoreKey::videoWidth, CoreValue(1912), "ffmpeg", 0.99);
    EXPECT_EQ(store.resolvedValue(CoreKey::videoWidth), CoreValue(1920));
    EXPECT_EQ(store.candidates(CoreKey::videoWidth).size(), 2u);
    // One candidate alone is no conflict; the second one, 1912 against 1920, makes the key show up
    // here.
    EXPECT_EQ(store.keysWithConflicts(), std::vector<CoreKey>{CoreKey::videoWidth});
    EXPECT_TRUE(store.contains(CoreKey::videoWidth));
    EXPECT_FALSE(store.contains(CoreKey::videoHeight));
}

TEST(CoreNormalizedStoreTest, ResolveByConfidence)
{
    using Conf = std::optional<double>;
    struct Case {
        std::vector<Conf> confidences;
        std::size_t winner;
    };
    // winner is the index of the expected candidate. The highest confidence wins, a tie goes to
    // the earliest, and an absent confidence counts as 0. So {none, 0.5, 0.5, 0.2} gives index 1,
    // {-0.1, none} gives 1 because 0 is above -0.1, and {0.0, none, 0.0} is a three-way tie that
    // gives 0.
    const Case cases[] = {
        {{std::nullopt, 0.5, 0.5, 0.2}, 1},
        {{std::nullopt, std::nullopt}, 0},
        {{-0.1, std::nullopt}, 1},
        {{0.3}, 0},
        {{0.0, std::nullopt, 0.0}, 0},
        {{0.8, 0.95, 0.3}, 1},
    };
    for (const Case& c : cases) {
        CoreNormalizedStore store;
        for (std::size_t i = 0; i < c.confidences.size(); ++i)
            store.addCandidate(CoreKey::timecodeStart, CoreValue(static_cast<int>(i)), "s", c.confidences[i]);
        // Taken before resolving, to show that choosing a winner neither reorders nor drops
        // candidates.
        auto before = store.candidates(CoreKey::timecodeStart);
        EXPECT_EQ(store.resolveByConfidence(CoreKey::timecodeStart), CoreValue(static_cast<int>(c.winner)))
            << store.description();
        EXPECT_EQ(store.resolvedValue(CoreKey::timecodeStart), CoreValue(static_cast<int>(c.winner)));
        EXPECT_EQ(store.candidates(CoreKey::timecodeStart), before);
    }
}

TEST(CoreNormalizedStoreTest, ResolveByConfidenceWithoutCandidatesChangesNothing)
{
    CoreNormalizedStore store;
    // Asking about a key without an entry must not create one, which the emptiness check below
    // confirms.
    EXPECT_EQ(store.resolveByConfidence(CoreKey::videoFPS), std::nullopt);
    EXPECT_TRUE(store.isEmpty());

    store.setResolved(CoreKey::videoFPS, CoreValue(25.0));
    CoreNormalizedStore before = store;
    // Returns none although 25.0 is resolved: the result reports a choice among candidates, not
    // the current value. That value must survive, so having no candidates does not clear it.
    EXPECT_EQ(store.resolveByConfidence(CoreKey::videoFPS), std::nullopt);
    EXPECT_EQ(store, before);
    EXPECT_EQ(store.resolvedValue(CoreKey::videoFPS), CoreValue(25.0));
}

TEST(CoreNormalizedStoreTest, SetResolvedAndSubscript)
{
    CoreNormalizedStore store;
    // Setting none still creates an entry, so the key is counted and listed. contains answers
    // false all the same, because the entry has neither a value nor a candidate. Further down,
    // videoCodec is also unresolved but has a candidate, and there contains is true.
    store.setResolved(CoreKey::colorHDR, std::nullopt);
    EXPECT_EQ(store.count(), 1u);
    EXPECT_EQ(store.allKeys(), std::vector<CoreKey>{CoreKey::colorHDR});
    EXPECT_FALSE(store.contains(CoreKey::colorHDR));
    EXPECT_EQ(store.resolvedValue(CoreKey::colorHDR), std::nullopt);
    EXPECT_EQ(store.normalizedValue(CoreKey::colorHDR), CoreNormalizedValue());

    // setResolved with none keeps the candidates; the subscript's none drops the entry.
    store.addCandidate(CoreKey::videoCodec, CoreValue("avc1"), "AVFoundation");
    store.setResolved(CoreKey::videoCodec, std::nullopt);
    EXPECT_EQ(store.candidates(CoreKey::videoCodec).size(), 1u);
    EXPECT_EQ(store.resolvedValue(CoreKey::videoCodec), std::nullopt);
    EXPECT_TRUE(store.contains(CoreKey::videoCodec));
    store[CoreKey::videoCodec] = std::nullopt;
    EXPECT_EQ(store.normalizedValue(CoreKey::videoCodec), std::nullopt);
    // Only the colorHDR entry is left; the whole videoCodec entry went, candidates included.
    EXPECT_EQ(store.count(), 1u);

    // Writing a value through the subscript keeps the candidates.
    store.addCandidate(CoreKey::videoWidth, CoreValue(1920), "AVFoundation");
    // The new value matches no candidate, which is allowed: the resolved value need not come from
    // the list.
    store[CoreKey::videoWidth] = CoreValue::int64(1919);
    EXPECT_EQ(store.resolvedValue(CoreKey::videoWidth), CoreValue::int64(1919));
    EXPECT_EQ(store.candidates(CoreKey::videoWidth).size(), 1u);
    // The type is written out so that the result of the non-const subscript, which also accepts
    // assignment, is read as a plain optional.
    std::optional<CoreValue> read = store[CoreKey::videoWidth];
    EXPECT_EQ(read, CoreValue::int64(1919));
    // Going through a const reference selects the read-only subscript, which answers none for a
    // missing key.
    const CoreNormalizedStore& constStore = store;
    EXPECT_EQ(constStore[CoreKey::videoWidth], CoreValue::int64(1919));
    EXPECT_EQ(constStore[CoreKey::videoHeight], std::nullopt);

    // A value set first stays when candidates arrive.
    store.setResolved(CoreKey::audioChannels, CoreValue(6));
    // This is the key's first candidate, yet it does not become the resolved value, because 6 is
    // already there.
    store.addCandidate(CoreKey::audioChannels, CoreValue(2), "AVFoundation");
    EXPECT_EQ(store.resolvedValue(CoreKey::audioChannels), CoreValue(6));
}

TEST(CoreNormalizedStoreTest, RemoveValueAndRemoveAll)
{
    CoreNormalizedStore store;
    // Removing a key that is not there is no error and returns none.
    EXPECT_EQ(store.removeValue(CoreKey::assetId), std::nullopt);
    store.addCandidate(CoreKey::assetId, CoreValue("A"), "x");
    store.addCandidate(CoreKey::assetURI, CoreValue("B"), "x");
    auto removed = store.removeValue(CoreKey::assetId);
    // Guards the access to the removed entry, which is handed back to the caller with its resolved
    // value.
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->resolved, CoreValue("A"));
    EXPECT_EQ(store.count(), 1u);
    store.removeAll();
    EXPECT_TRUE(store.isEmpty());
}

TEST(CoreNormalizedStoreTest, Merge)
{
    CoreNormalizedStore mine;
    mine.addCandidate(CoreKey::videoWidth, CoreValue(1920), "AVFoundation");

    CoreNormalizedStore theirs;
    theirs.addCandidate(CoreKey::videoWidth, CoreValue(1912), "ffmpeg");
    theirs.addCandidate(CoreKey::videoHeight, CoreValue(1080), "ffmpeg");
    theirs.addCandidate(CoreKey::videoHeight, CoreValue(1088), "ffmpeg");
    // The value 1 matches neither candidate, 1080 or 1088, so the check after the merge can tell
    // whether the resolved value was copied or chosen anew.
    theirs.setResolved(CoreKey::videoHeight, CoreValue(1));
    theirs.setResolved(CoreKey::videoFPS, CoreValue(25.0)); // no candidates: contributes nothing

    mine.merge(theirs);
    // Width and height only: the frame rate had no candidates to hand over, so it gets no entry
    // either.
    EXPECT_EQ(mine.count(), 2u);
    EXPECT_EQ(mine.resolvedValue(CoreKey::videoWidth), CoreValue(1920));
    // The existing key keeps its own 1920 and gains 1912 as a second candidate.
    EXPECT_EQ(mine.candidates(CoreKey::videoWidth).size(), 2u);
    // New keys resolve to the first merged candidate, not to the other's resolved value.
    EXPECT_EQ(mine.resolvedValue(CoreKey::videoHeight), CoreValue(1080));
    // The candidates of a new key arrive complete and in their original order.
    EXPECT_EQ(mine.candidates(CoreKey::videoHeight), theirs.candidates(CoreKey::videoHeight));
    EXPECT_FALSE(mine.normalizedValue(CoreKey::videoFPS).has_value());

    CoreNormalizedStore onlyResolved;
    onlyResolved.setResolved(CoreKey::colorRange, CoreValue("full"));
    CoreNormalizedStore before = mine;
    mine.merge(onlyResolved);
    EXPECT_EQ(mine, before);

    // Merging a store into itself doubles each list once.
    CoreNormalizedStore self;
    self.addCandidate(CoreKey::videoCodec, CoreValue("avc1"), "a");
    self.addCandidate(CoreKey::videoCodec, CoreValue("hvc1"), "b");
    // Source and target are the same list here. Appending while walking over it could invalidate
    // the iterators or never reach an end, so merge has to cope with this case; two candidates
    // become exactly four.
    self.merge(self);
    EXPECT_EQ(self.candidates(CoreKey::videoCodec).size(), 4u);
}

TEST(CoreNormalizedStoreTest, TypedReads)
{
    CoreNormalizedStore store;
    // The typed reads follow the conversion rules of CoreValue: an int64 of 7 reads as 7.0 or as
    // int64, but not as int.
    store.addCandidate(CoreKey::containerSizeBytes, CoreValue::int64(7), "a");
    EXPECT_EQ(store.doubleValue(CoreKey::containerSizeBytes), 7.0);
    EXPECT_EQ(store.intValue(CoreKey::containerSizeBytes), std::nullopt);
    EXPECT_EQ(store.int64Value(CoreKey::containerSizeBytes), 7);
    store.addCandidate(CoreKey::videoWidth, CoreValue(1920), "a");
    EXPECT_EQ(store.int64Value(CoreKey::videoWidth), 1920);
    EXPECT_EQ(store.intValue(CoreKey::videoWidth), 1920);
    store.addCandidate(CoreKey::colorHDR, CoreValue(true), "a");
    EXPECT_EQ(store.boolValue(CoreKey::colorHDR), true);
    EXPECT_EQ(store.stringValue(CoreKey::colorHDR), std::nullopt);
    store.addCandidate(CoreKey::videoScan, CoreValue("progressive"), "a");
    EXPECT_EQ(store.stringValue(CoreKey::videoScan), "progressive");
    // A key without an entry and an entry without a resolved value, as timecodeRate below, both
    // read as none, so a typed read cannot tell them apart.
    EXPECT_EQ(store.stringValue(CoreKey::timecodeStart), std::nullopt);
    store.setResolved(CoreKey::timecodeRate, std::nullopt);
    EXPECT_EQ(store.doubleValue(CoreKey::timecodeRate), std::nullopt);
}

TEST(CoreNormalizedStoreTest, Description)
{
    CoreNormalizedStore store;
    EXPECT_EQ(store.description(), "CoreNormalizedStore(empty)");

    store.addCandidate(CoreKey::videoFPS, CoreValue(25.0), "AVFoundation");
    // The value is printed as CoreValue describes it, so 25.0 shows as 25. The words "keys" and
    // "candidates" stay plural even for one.
    EXPECT_EQ(store.description(), "CoreNormalizedStore(1 keys):\n  core/video.fps: resolved: 25 (1 candidates)");

    // Lines are sorted by raw key, whatever the declaration order.
    store.addCandidate(CoreKey::audioChannels, CoreValue(2), "AVFoundation");
    store.setResolved(CoreKey::colorHDR, std::nullopt);
    store.addCandidate(CoreKey::containerFormat, CoreValue("MPEG-4"), "AVFoundation");
    // Sorted by text, audio comes first and video last, although video was added first. The
    // colorHDR entry, with no value and no candidates, still gets a line and counts among the four
    // keys.
    EXPECT_EQ(store.description(),
              "CoreNormalizedStore(4 keys):\n"
              "  core/audio.channels: resolved: 2 (1 candidates)\n"
              "  core/color.hdr: unresolved (0 candidates)\n"
              "  core/container.format: resolved: \"MPEG-4\" (1 candidates)\n"
              "  core/video.fps: resolved: 25 (1 candidates)");
}

// Mixes the cases a coder could lose: two candidates of different kinds, one with a confidence and
// one without, a widened float, a false flag, an entry with nothing in it and a resolved value
// without candidates. Each call builds an equal store, which EqualityComparesEntries relies on.
CoreNormalizedStore sampleStore()
{
    CoreNormalizedStore store;
    store.addCandidate(CoreKey::videoWidth, CoreValue(1920), "AVFoundation");
    store.addCandidate(CoreKey::videoWidth, CoreValue::int64(1912), "ffmpeg", 0.5);
    store.addCandidate(CoreKey::videoFPS, CoreValue(29.97f), "AVFoundation");
    store.addCandidate(CoreKey::colorHDR, CoreValue(false), "AVFoundation");
    store.addCandidate(CoreKey::timecodeStart, CoreValue("01:00:00;00"), "avfoundation:tmcd", 0.95);
    store.setResolved(CoreKey::assetId, std::nullopt);
    store.setResolved(CoreKey::colorRange, CoreValue("limited"));
    return store;
}

TEST(CoreNormalizedStoreTest, CodedFormRoundTrips)
{
    CoreNormalizedStore store = sampleStore();
    auto json = JSONEncoder().encode(store);
    // Store equality covers empty entries and candidates as well, so this fails if the coded form
    // drops the unresolved assetId or a confidence.
    EXPECT_EQ(JSONDecoder().decode<CoreNormalizedStore>(json), store);
    auto plist = platform::coding::PropertyListEncoder().encode(store);
    EXPECT_EQ(platform::coding::PropertyListDecoder().decode<CoreNormalizedStore>(plist), store);

    EXPECT_EQ(JSONEncoder().encodeToString(CoreNormalizedStore()), "[]");
    CoreNormalizedStore one;
    one.addCandidate(CoreKey::videoWidth, CoreValue(1920), "AVFoundation");
    // Fixes the exact text: resolved comes before candidates, and an absent confidence is left out
    // of the provenance instead of being written as null.
    EXPECT_EQ(JSONEncoder().encodeToString(one),
              R"([{"key":"core/video.width","value":{"resolved":{"type":"int","value":1920},)"
              R"("candidates":[{"value":{"type":"int","value":1920},"provenance":{"source":"AVFoundation"}}]}}])");
}

TEST(CoreNormalizedStoreTest, DecodingSkipsUnknownKeysAndLastDuplicateWins)
{
    // Holds two entries for the width with an unknown key between them. The unknown entry is well
    // formed even without a resolved value, so it is skipped quietly.
    const char* json = R"([
        {"key":"core/video.width","value":{"resolved":{"type":"int","value":1920},
            "candidates":[{"value":{"type":"int","value":1920},"provenance":{"source":"a"}}]}},
        {"key":"core/video.colour","value":{"candidates":[]}},
        {"key":"core/video.width","value":{"resolved":{"type":"int","value":1280},
            "candidates":[{"value":{"type":"int","value":1280},"provenance":{"source":"b"}}]}}
    ])";
    auto store = JSONDecoder().decode<CoreNormalizedStore>(std::string_view(json));
    EXPECT_EQ(store.count(), 1u);
    EXPECT_EQ(store.resolvedValue(CoreKey::videoWidth), CoreValue(1280));
    // The later entry replaces the earlier one as a whole. Had the two been merged, there would be
    // two candidates and not just the one from "b". The check must also stop the test before the
    // first element is read.
    ASSERT_EQ(store.candidates(CoreKey::videoWidth).size(), 1u);
    EXPECT_EQ(store.candidates(CoreKey::videoWidth)[0].provenance().source(), "b");
}

TEST(CoreNormalizedStoreTest, DecodingFailures)
{
    struct Case {
        const char* json;
        DecodingError::Kind kind;
    };
    // Both key and value are required, and a value needs its candidates list even when a resolved
    // value is present. The outer form has to be an array: a single bare entry is a type mismatch,
    // and a null element is a missing value.
    const Case cases[] = {
        {R"([{"key":"core/video.width"}])", DecodingError::Kind::keyNotFound},
        {R"([{"value":{"candidates":[]}}])", DecodingError::Kind::keyNotFound},
        {R"([{"key":5,"value":{"candidates":[]}}])", DecodingError::Kind::typeMismatch},
        // An unknown key still needs a well-formed value.
        {R"([{"key":"core/nope","value":{"resolved":{"type":"int","value":1}}}])", DecodingError::Kind::keyNotFound},
        {R"({"key":"core/video.width","value":{"candidates":[]}})", DecodingError::Kind::typeMismatch},
        {R"([null])", DecodingError::Kind::valueNotFound},
    };
    for (const Case& c : cases) {
        try {
            JSONDecoder().decode<CoreNormalizedStore>(std::string_view(c.json));
            // Reached only when the decoder accepted the input; the other rows are still tried.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.description();
        }
    }
}

TEST(CoreNormalizedStoreTest, EqualityComparesEntries)
{
    CoreNormalizedStore a = sampleStore();
    CoreNormalizedStore b = sampleStore();
    EXPECT_EQ(a, b);
    // Repeats a candidate that is already there. The resolved value stays the same, so the stores
    // differ only in the length of one list.
    b.addCandidate(CoreKey::videoFPS, CoreValue(29.97f), "AVFoundation");
    EXPECT_NE(a, b);
    CoreNormalizedStore c = sampleStore();
    // Adds an entry with no value and no candidates. That alone makes the stores unequal, although
    // every typed read would give the same answers.
    c.setResolved(CoreKey::assetURI, std::nullopt);
    EXPECT_NE(a, c);
}

} // namespace
