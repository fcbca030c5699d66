#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "Platform/Foundation/StopScope.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/FFmpegSupport.h"

using platform::StopScope;
using namespace platform::media;
using namespace platform::media::detail;

namespace {

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

} // namespace

// A file opened for work its caller gave up is not read on: the opening fails
// at its first read. Work nobody can give up, or not given up, opens as before.
TEST(StopScopeOpening, AFileOpenedForWorkGivenUpIsNotRead)
{
    enum class Scope { none, live, stopped };
    struct Case {
        const char* name;
        Scope scope;
        bool opens;
    };
    for (const Case& c : {Case {"outside any scope", Scope::none, true}, Case {"live scope", Scope::live, true},
                          Case {"stopped scope", Scope::stopped, false}}) {
        SCOPED_TRACE(c.name);
        std::stop_source source;
        if (c.scope == Scope::stopped)
            source.request_stop();
        std::optional<StopScope> scope;
        if (c.scope != Scope::none)
            scope.emplace(source.get_token());
        int error = 0;
        const auto format = openInput(media("ar_pal_wide.mp4"), nullptr, &error);
        EXPECT_EQ(format != nullptr, c.opens) << errorText(error);
        if (!c.opens)
            EXPECT_EQ(error, AVERROR_EXIT);
    }
}

TEST(StopScopeOpening, ScopesNestAndEndWithTheirBlock)
{
    std::stop_source outer;
    std::stop_source inner;
    inner.request_stop();
    EXPECT_FALSE(StopScope::stopRequested());
    {
        const StopScope a(outer.get_token());
        {
            const StopScope b(inner.get_token());
            EXPECT_TRUE(StopScope::stopRequested());
            EXPECT_THROW(StopScope::throwIfStopRequested(), platform::OperationStopped);
        }
        EXPECT_FALSE(StopScope::stopRequested());
        EXPECT_TRUE(StopScope::current().stop_possible());
    }
    EXPECT_FALSE(StopScope::current().stop_possible());
}

// A reader read for work that is given up hands out no more pictures: it
// neither decodes on nor drains what its decoder holds.
TEST(StopScopeOpening, AReaderReadForWorkGivenUpHandsOutNoMorePictures)
{
    const auto asset = Asset::make(media("e2e_numbered_3s.mp4"));
    const auto reader = AssetReader::make(asset);
    const auto output = AssetReaderTrackOutput::make(asset->tracks(MediaType::video).at(0), {});
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    ASSERT_TRUE(output->copyNextSampleBuffer());
    std::stop_source source;
    source.request_stop();
    {
        const StopScope scope(source.get_token());
        EXPECT_FALSE(output->copyNextSampleBuffer());
    }
}
