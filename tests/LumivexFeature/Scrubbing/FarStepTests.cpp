#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "LumivexFeature/Engine/Scrubbing/ScrubFrameDecoder.h"
#include "NumberedFrame.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetTrack.h"
#include "ScrubTestAccess.h"

using namespace LumivexFeature;
using platform::MediaTime;

namespace {

MediaTime frameTime(int frame)
{
    return MediaTime::make(frame, 25);
}

// The visible bytes of every plane (of the planar pictures the scrub decoder
// makes).
std::size_t pictureHash(const platform::media::PixelBuffer& picture)
{
    std::size_t hash = 0;
    for (std::size_t p = 0; p < picture.planeCount(); ++p) {
        for (std::size_t y = 0; y < picture.heightOfPlane(p); ++y) {
            const auto* row = reinterpret_cast<const char*>(picture.baseAddressOfPlane(p) + y * picture.bytesPerRowOfPlane(p));
            hash = hash * 1099511628211ull ^ std::hash<std::string_view> {}(std::string_view(row, picture.widthOfPlane(p)));
        }
    }
    return hash;
}

// Every picture of the clip decoded in full, one after the other, by frame.
std::map<int, std::size_t> fullDecode(ScrubMediaSource& media, const std::shared_ptr<const platform::media::Asset>& asset)
{
    std::map<int, std::size_t> hashes;
    auto reader = media.makeReader(asset, platform::MediaTimeRange {MediaTime::zero, asset->duration()});
    if (!reader)
        return hashes;
    std::unique_ptr<ScrubVideoDecoder> decoder;
    const auto keep = [&](const std::vector<ScrubVideoDecoder::Frame>& frames) {
        for (const auto& frame : frames)
            hashes[static_cast<int>(frame.presentationTimeStamp.convertScale(25).value)] = pictureHash(*frame.imageBuffer);
    };
    while (auto sample = reader->copyNextSampleBuffer()) {
        if (!decoder && !(decoder = media.makeDecoder(*sample->formatDescription())))
            return {};
        keep(decoder->decode(*sample, ScrubVideoDecoder::DecodeMode::full));
    }
    if (decoder)
        keep(decoder->finishDelayedFrames());
    return hashes;
}

struct FarCase {
    const char* file;
    int width;
    int target;  // the frame a step back lands on, far from the keyframe (frame 0)
};

void PrintTo(const FarCase& c, std::ostream* os)
{
    *os << c.file << ", a step back to frame " << c.target;
}

class FarStepClipTest : public ::testing::TestWithParam<FarCase> {};

} // namespace

// A cold step back deep into a GOP of large pictures decodes, before the
// pictures the budget keeps behind it, only those other pictures refer to:
// far fewer pictures than the way from the keyframe holds. The picture is the
// one a full decode makes, and so are those of the steps back that follow,
// which find their pictures kept and decode nothing again.
TEST_P(FarStepClipTest, AColdStepDecodesWhatTheKeptPicturesNeed)
{
    const FarCase c = GetParam();
    const auto asset = platform::media::Asset::make(
        platform::Url::fromFilePath(std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + c.file));
    const double duration = asset->duration().seconds();
    auto media = ScrubMediaSource::makeDefault();
    const auto reference = fullDecode(*media, asset);
    ASSERT_GT(reference.size(), static_cast<std::size_t>(c.target + 1));

    ScrubFrameDecoder decoder(media, {});
    const auto index = readKeyframes(asset, asset->tracks(platform::media::MediaType::video).at(0));
    ASSERT_TRUE(index);
    ASSERT_EQ(index->times.size(), 1u) << "one GOP";
    decoder.keyframeIndexManager().setIndexForTesting(*index);

    const auto step = [&](int from) {
        auto frame = decoder.stepFrames(frameTime(from), -1, asset, duration);
        EXPECT_EQ(frame.frameTime, frameTime(from - 1));
        return frame.image;
    };
    const auto image = step(c.target + 1);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelBuffer()->width(), c.width);
    EXPECT_EQ(scrubtest::frameNumber(image), c.target);
    EXPECT_EQ(pictureHash(*image->pixelBuffer()), reference.at(c.target));
    const std::uint64_t way = static_cast<std::uint64_t>(c.target) + 1;
    const std::uint64_t decoded = ScrubTestAccess::picturesDecoded(decoder);
    EXPECT_LT(decoded, way * 3 / 4) << "pictures decoded of the " << way << " from the keyframe";

    for (int frame = c.target - 1; frame >= c.target - 8; --frame) {
        const auto back = step(frame + 1);
        ASSERT_TRUE(back) << frame;
        EXPECT_EQ(scrubtest::frameNumber(back), frame);
        EXPECT_EQ(pictureHash(*back->pixelBuffer()), reference.at(frame)) << frame;
    }
    EXPECT_EQ(ScrubTestAccess::picturesDecoded(decoder), decoded) << "the steps back decoded again";
}

INSTANTIATE_TEST_SUITE_P(Clips, FarStepClipTest,
    ::testing::Values(FarCase {"sc_hd_numbered_b.mp4", 1920, 90}, FarCase {"sc_hd_numbered_b.mov", 1920, 90},
        FarCase {"sc_uhd_numbered_long_b.mp4", 3840, 76}, FarCase {"sc_uhd_numbered_long_b.mov", 3840, 76}),
    [](const ::testing::TestParamInfo<FarCase>& info) {
        std::string name = info.param.file;
        name = name.substr(3, name.find('.') - 3) + "_" + name.substr(name.find('.') + 1);
        return name;
    });
