/*
 * Pins down the small value types that caches share: the data type names, the key with its
 * equality and hash, the hit rate, the error texts and the type names used in messages. No cache
 * is built; each test creates values directly and compares them with literal expectations. The
 * exact strings matter, since a changed spelling or order fails here.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "CacheTestSupport.h"
#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Cache/MediaCache.h"

using namespace QVRMediaHolder;
using cachetest::fixedID;

namespace {

// Gives the type name test a nested type, whose enclosing class has to disappear from the name
// just as a namespace does.
struct Outer {
    struct Inner {};
};

} // namespace

TEST(CacheDataType, RawValuesMatchExactly)
{
    EXPECT_EQ(fromRawValue<CacheDataType>("storeSnapshot"), CacheDataType::storeSnapshot);
    EXPECT_EQ(fromRawValue<CacheDataType>("waveform"), CacheDataType::waveform);
    // Parsing neither folds case nor trims, and text that matches no case gives an absent value,
    // not a default.
    EXPECT_EQ(fromRawValue<CacheDataType>("Waveform"), std::nullopt);
    EXPECT_EQ(fromRawValue<CacheDataType>("waveform "), std::nullopt);
    EXPECT_EQ(fromRawValue<CacheDataType>(""), std::nullopt);

    const auto all = allCases<CacheDataType>();
    ASSERT_EQ(all.size(), 7u);
    std::vector<std::string_view> raws;
    for (auto c : all)
        raws.push_back(rawValue(c));
    // Comparing whole vectors fixes the order of the cases as well as their spelling, so inserting
    // a case in the middle fails too.
    EXPECT_EQ(raws, (std::vector<std::string_view>{"waveform", "peak", "keyframeIndex", "thumbnailIndex", "thumbnail",
                                                   "descriptor", "storeSnapshot"}));
}

TEST(MediaCacheKey, EqualityCoversEveryField)
{
    const auto id = fixedID(1, "content", "bookmark");
    // The base has both hashes set and no variant, so each unequal case below can differ from it
    // in a single field.
    const MediaCacheKey base(id, CacheDataType::peak, std::nullopt);

    struct Case {
        const char* name;
        MediaCacheKey other;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"same fields", MediaCacheKey(fixedID(1, "content", "bookmark"), CacheDataType::peak), true},
        {"empty variant is not absent", MediaCacheKey(id, CacheDataType::peak, std::string()), false},
        {"other bookmark hash", MediaCacheKey(fixedID(1, "content", "other"), CacheDataType::peak), false},
        {"no bookmark hash", MediaCacheKey(fixedID(1, "content"), CacheDataType::peak), false},
        {"other content hash", MediaCacheKey(fixedID(1, "x", "bookmark"), CacheDataType::peak), false},
        {"other UUID", MediaCacheKey(fixedID(2, "content", "bookmark"), CacheDataType::peak), false},
        {"other data type", MediaCacheKey(id, CacheDataType::waveform), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.name;
        // Hashes are compared only for equal keys, because unequal keys are allowed to collide.
        if (c.equal) {
            EXPECT_EQ(base.hashValue(), c.other.hashValue()) << c.name;
        }
    }

    std::unordered_set<MediaCacheKey> set;
    set.insert(base);
    for (const auto& c : cases)
        set.insert(c.other);
    // The base and the six unequal cases make seven entries, the same number as the cases, because
    // the equal case adds nothing. This also shows that the unequal cases differ from each other
    // and not only from the base.
    EXPECT_EQ(set.size(), cases.size()); // all distinct but the equal one
}

TEST(CacheStatistics, HitRate)
{
    EXPECT_EQ((CacheStatistics{0, 0, 0, 0}.hitRate()), 0.0);
    EXPECT_EQ((CacheStatistics{0, 0, 3, 1}.hitRate()), 0.75);
    EXPECT_EQ((CacheStatistics{0, 0, 0, 5}.hitRate()), 0.0);
}

TEST(MediaCacheError, Descriptions)
{
    // The cause carries its text under the localized description key. The three error kinds that
    // take a cause append that text to their own prefix, while the other two have fixed wording.
    const auto cause = std::make_exception_ptr(platform::PlatformError(
        "Test", 7, {{std::string(platform::NSLocalizedDescriptionKey), std::string("Something X")}}));
    EXPECT_EQ(MediaCacheError::encodingFailed(cause).description(), "Cache encoding failed: Something X");
    EXPECT_EQ(MediaCacheError::decodingFailed(cause).description(), "Cache decoding failed: Something X");
    EXPECT_EQ(MediaCacheError::ioError(cause).description(), "Cache I/O error: Something X");
    EXPECT_EQ(MediaCacheError::storageFull().description(), "Cache storage is full");
    EXPECT_EQ(MediaCacheError::expired().description(), "Cache entry has expired");
    // No text of its own beyond the description.
    EXPECT_EQ(MediaCacheError::storageFull().localizedDescription(), "Cache storage is full");
    EXPECT_STREQ(MediaCacheError::decodingFailed(cause).what(), "Cache decoding failed: Something X");
    EXPECT_EQ(MediaCacheError::decodingFailed(cause).kind(), MediaCacheError::Kind::decodingFailed);
}

TEST(CacheTypeName, PlainNamesWithoutNamespaces)
{
    EXPECT_EQ(cacheTypeName<WaveformData>(), "WaveformData");
    EXPECT_EQ(cacheTypeName<PeakData>(), "PeakData");
    // Standard library types get short names of their own, because their real C++ names differ
    // between library implementations.
    EXPECT_EQ(cacheTypeName<std::string>(), "String");
    EXPECT_EQ(cacheTypeName<std::int64_t>(), "Int64");
    EXPECT_EQ(cacheTypeName<double>(), "Double");
    EXPECT_EQ(cacheTypeName<Outer::Inner>(), "Inner");
    // rfind with position 0 is a prefix test. The rest of the name is left open, since the
    // allocator argument may be spelt differently by each toolchain.
    EXPECT_EQ(cacheTypeName<std::vector<PeakData>>().rfind("vector<PeakData", 0), 0u);
}
