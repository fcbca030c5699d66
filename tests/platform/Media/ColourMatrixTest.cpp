// Pictures become RGB through the file's YCbCr matrix and range; without a
// matrix, through BT.709 for HD and BT.601 for SD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/AssetReaderVideoCompositionOutput.h"
#include "Platform/Media/DecompressionSession.h"
#include "tests/support/ColourReference.h"

using namespace platform::media;

namespace {

// Joins the name to the media directory the build defines as LUMIVEX_TEST_MEDIA_DIR. Whether the
// file exists shows only when something opens it.
std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// matrix and fullRange steer the reference conversion, while attachment is what a planar buffer
// has to report. Both matrix fields of a row must name the same standard, or the RGB tests and the
// planar test would ask opposite things of one file.
struct Case {
    const char* file;
    colourtest::Matrix matrix;
    bool fullRange;
    YCbCrMatrix attachment;
};

// The two untagged rows expect different matrices, which only the picture size can decide. The
// last row is the only one in full range, so it is the one that shows whether the range is taken
// from the file as well.
const Case cases[] = {
    {"cb_hd_untagged.mp4", colourtest::Matrix::bt709, false, YCbCrMatrix::itu709},
    {"cb_sd_untagged.mp4", colourtest::Matrix::bt601, false, YCbCrMatrix::itu601},
    {"cb_hd_tagged601.mp4", colourtest::Matrix::bt601, false, YCbCrMatrix::itu601},
    {"cb_sd_tagged709.mp4", colourtest::Matrix::bt709, false, YCbCrMatrix::itu709},
    {"cb_sd_full709.mp4", colourtest::Matrix::bt709, true, YCbCrMatrix::itu709},
};

// Opens the file anew and reads one sample. Video settings give a decoded picture; plain
// OutputSettings give the compressed sample a DecompressionSession takes. A failed start is
// recorded but does not end the function, so callers must check the pointer before using it. The
// shared pointer lets the sample outlive the reader and asset made here.
std::shared_ptr<SampleBuffer> firstPicture(const std::string& file, OutputSettings settings)
{
    auto asset = Asset::make(media(file));
    auto reader = AssetReader::make(asset);
    auto output = AssetReaderTrackOutput::make(asset->tracks(MediaType::video).at(0), std::move(settings));
    reader->addOutput(output);
    EXPECT_TRUE(reader->startReading());
    return output->copyNextSampleBuffer();
}

// Swaps the two matrices, to get the reference a picture must not look like. Any value but bt709
// gives bt709, so a third matrix in the table would need a choice of its own here.
colourtest::Matrix other(colourtest::Matrix m)
{
    return m == colourtest::Matrix::bt709 ? colourtest::Matrix::bt601 : colourtest::Matrix::bt709;
}

} // namespace

// Each picture is measured against two references: it must lie close to the one made with the
// expected matrix and far from the one made with the other. The second check gives the first its
// worth, since colours that both matrices convert alike would pass with either.
TEST(ColourMatrixTest, DecodedBGRAFollowsTheFileThenThePictureSize)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto sample = firstPicture(c.file, VideoOutputSettings {kPixelFormatBGRA});
        ASSERT_TRUE(sample);
        const auto& image = *sample->imageBuffer();
        const auto expected = colourtest::referenceBGRA(media(c.file), c.matrix, c.fullRange);
        // The sizes must match before any comparison: meanDifference gets only an address and a
        // row length for the picture, so its extent can come only from the reference, and a
        // smaller picture would be read past its end.
        ASSERT_EQ(image.width(), expected.width);
        ASSERT_EQ(image.height(), expected.height);
        const double right = colourtest::meanDifference(expected, image.baseAddress(), image.bytesPerRow());
        const double wrong = colourtest::meanDifference(colourtest::referenceBGRA(media(c.file), other(c.matrix), c.fullRange),
                                                        image.baseAddress(), image.bytesPerRow());
        EXPECT_LT(right, 1.5) << "levels off the reference on average";
        EXPECT_GT(wrong, 3.0) << "the bars tell the two matrices apart";
    }
}

// Played pictures are made at the size of the view that shows them, in one
// pass with the conversion: the same colours as the full-size picture
// averaged down to that size, through the file's matrix and range.
TEST(ColourMatrixTest, PicturesMadeAtTheViewsSizeFollowTheFile)
{
    for (const Case& c : cases) {
        // The boxes differ in shape so that either side can be the limit. A 1280×720 picture, for
        // example, is bound by the width in 300×300 and by the height in 641×161.
        for (const auto [maxWidth, maxHeight] : {std::pair {490, 276}, std::pair {300, 300}, std::pair {641, 161}}) {
            SCOPED_TRACE(std::string(c.file) + " in " + std::to_string(maxWidth) + "x" + std::to_string(maxHeight));
            auto asset = Asset::make(media(c.file));
            const auto track = asset->tracks(MediaType::video).at(0);
            VideoComposition composition;
            // The composition renders at the track's own size, so the reduction comes from the
            // maximum picture size set on the output and not from the composition.
            composition.renderSize = track->naturalSize();
            composition.frameDuration = track->minFrameDuration();
            composition.instructions.push_back(
                {platform::MediaTimeRange {platform::MediaTime::zero, asset->duration()}, {{track->trackID(), {}}}});
            auto reader = AssetReader::make(asset);
            auto output = AssetReaderVideoCompositionOutput::make(asset->tracks(MediaType::video));
            output->setVideoComposition(composition);
            output->setMaximumPictureSize(maxWidth, maxHeight);
            reader->addOutput(output);
            ASSERT_TRUE(reader->startReading());
            const auto sample = output->copyNextSampleBuffer();
            ASSERT_TRUE(sample);
            const auto& image = *sample->imageBuffer();
            // Fitted, shape kept.
            const double scale = std::min(static_cast<double>(maxWidth) / track->naturalSize().width,
                                          static_cast<double>(maxHeight) / track->naturalSize().height);
            // Each side is rounded on its own to the nearest pixel. A 1280×720 picture in 300×300
            // has the scale 0.234375, which gives 300 × 168.75 and so 300×169.
            EXPECT_EQ(image.width(), std::lround(track->naturalSize().width * scale));
            EXPECT_EQ(image.height(), std::lround(track->naturalSize().height * scale));
            // Converts at full size first and averages afterwards. The target is the size the
            // picture really has, so the comparison stays within its bounds even when one of the
            // size checks above has failed.
            const auto reference = [&](colourtest::Matrix m) {
                return colourtest::averagedTo(colourtest::referenceBGRA(media(c.file), m, c.fullRange), image.width(),
                                              image.height());
            };
            const double right = colourtest::meanDifference(reference(c.matrix), image.baseAddress(), image.bytesPerRow());
            const double wrong =
                colourtest::meanDifference(reference(other(c.matrix)), image.baseAddress(), image.bytesPerRow());
            // Averaging 4:2:0 colour over the bars' edges costs a little
            // more than the full-size comparison allows; the other matrix
            // stays well apart.
            EXPECT_LT(right, 2.0) << "levels off the reference on average";
            EXPECT_GT(wrong, 3.0) << "the bars tell the two matrices apart";
        }
    }
}

// Planar pictures keep their samples; the buffer says which matrix they are
// in, so a later conversion to RGB reads them right.
TEST(ColourMatrixTest, PlanarPicturesCarryTheirMatrix)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const FourCharCode format : {kPixelFormatY420, kPixelFormat420v}) {
            auto sample = firstPicture(c.file, VideoOutputSettings {format});
            ASSERT_TRUE(sample);
            EXPECT_EQ(sample->imageBuffer()->yCbCrMatrix(), c.attachment);
        }
        // The scrubbing route's decompression session does the same.
        auto samples = firstPicture(c.file, OutputSettings {});
        ASSERT_TRUE(samples);
        auto session = DecompressionSession::make(*samples->formatDescription(), {kPixelFormatY420, 0, 0});
        auto result = session->decode(*samples);
        auto frames = result.frames;
        // A single sample may give no picture from decode, because the decoder can hold it back
        // for reordering. Draining the session brings it out, so frames can be expected to have at
        // least one entry.
        for (auto& f : session->finishDelayedFrames())
            frames.push_back(f);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().imageBuffer->yCbCrMatrix(), c.attachment);
    }
}

// Both limits still count as SD, and passing either one is enough for HD: 1024×576 gives BT.601,
// while 1025×576 and 1024×577 both give BT.709.
TEST(ColourMatrixTest, UntaggedPicturesAreHDFromBeyond1024x576)
{
    struct Size {
        int width;
        int height;
        YCbCrMatrix matrix;
    };
    for (const Size s : {Size {720, 576, YCbCrMatrix::itu601}, Size {720, 480, YCbCrMatrix::itu601},
                         Size {1024, 576, YCbCrMatrix::itu601}, Size {1025, 576, YCbCrMatrix::itu709},
                         Size {1024, 577, YCbCrMatrix::itu709}, Size {1280, 720, YCbCrMatrix::itu709},
                         Size {1440, 1080, YCbCrMatrix::itu709}, Size {3840, 2160, YCbCrMatrix::itu709},
                         Size {64, 48, YCbCrMatrix::itu601}})
        EXPECT_EQ(resolvedYCbCrMatrix(YCbCrMatrix::unspecified, s.width, s.height), s.matrix)
            << s.width << "x" << s.height;
    // A matrix the file names wins over the size.
    EXPECT_EQ(resolvedYCbCrMatrix(YCbCrMatrix::itu601, 1920, 1080), YCbCrMatrix::itu601);
    EXPECT_EQ(resolvedYCbCrMatrix(YCbCrMatrix::itu709, 720, 576), YCbCrMatrix::itu709);
    // The size rule gives only BT.601 or BT.709 in the table above, so getting BT.2020 back shows
    // that a named matrix is passed through and not reduced to the HD or SD choice.
    EXPECT_EQ(resolvedYCbCrMatrix(YCbCrMatrix::itu2020, 720, 576), YCbCrMatrix::itu2020);
}
