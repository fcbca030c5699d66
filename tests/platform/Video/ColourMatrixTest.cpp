// Planar pictures (the scrubbing route's) become RGB through the matrix their
// buffer names, else by the picture size.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/DecompressionSession.h"
#include "Platform/Video/VideoImage.h"
#include "tests/support/ColourReference.h"

using namespace platform::media;
using platform::video::VideoImage;

namespace {

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// The first picture as the scrubbing route decodes it: 'y420' out of a
// decompression session.
std::shared_ptr<PixelBuffer> scrubPicture(const std::string& file)
{
    auto asset = Asset::make(media(file));
    auto reader = AssetReader::make(asset);
    auto output = AssetReaderTrackOutput::make(asset->tracks(MediaType::video).at(0), OutputSettings {});
    reader->addOutput(output);
    // An EXPECT, because gtest's ASSERT macros need a function returning void; failures that leave
    // no picture reach the caller as null.
    EXPECT_TRUE(reader->startReading());
    auto sample = output->copyNextSampleBuffer();
    if (!sample)
        return nullptr;
    // The samples come out of the reader still encoded, and their own format description sets up
    // the session.
    auto session = DecompressionSession::make(*sample->formatDescription(), {kPixelFormatY420, 0, 0});
    auto frames = session->decode(*sample).frames;
    // A decoder may hold pictures back for reordering. Draining it and appending them keeps a
    // picture from being missed when decode() itself returned none.
    for (auto& f : session->finishDelayedFrames())
        frames.push_back(f);
    return frames.empty() ? nullptr : frames.front().imageBuffer;
}

} // namespace

TEST(VideoImageMatrixTest, PlanarPicturesAreShownThroughTheirOwnMatrix)
{
    struct Case {
        const char* file;
        colourtest::Matrix matrix;
        bool fullRange;
    };
    // The untagged pair shows the choice by size: BT.709 for HD, BT.601 for SD. The tagged pair
    // swaps the matrices, so a conversion that looked only at the size would fail both.
    for (const Case& c : {Case {"cb_hd_untagged.mp4", colourtest::Matrix::bt709, false},
                          Case {"cb_sd_untagged.mp4", colourtest::Matrix::bt601, false},
                          Case {"cb_hd_tagged601.mp4", colourtest::Matrix::bt601, false},
                          Case {"cb_sd_tagged709.mp4", colourtest::Matrix::bt709, false},
                          // Full-range samples reach the planar buffer in video range.
                          Case {"cb_sd_full709.mp4", colourtest::Matrix::bt709, true}}) {
        SCOPED_TRACE(c.file);
        auto planar = scrubPicture(c.file);
        ASSERT_TRUE(planar);
        ASSERT_EQ(planar->pixelFormatType(), kPixelFormatY420);
        auto bgra = VideoImage::make(planar)->bgraPixelBuffer();
        ASSERT_TRUE(bgra);
        // The range flag goes to the reference alone; the picture under test has to find its
        // matrix from the buffer.
        const auto expected = colourtest::referenceBGRA(media(c.file), c.matrix, c.fullRange);
        ASSERT_EQ(bgra->width(), expected.width);
        // The mean may differ by less than 1.5, which leaves room for rounding between two
        // conversions. The stride is passed since rows may be longer than their pixels.
        EXPECT_LT(colourtest::meanDifference(expected, bgra->baseAddress(), bgra->bytesPerRow()), 1.5);
    }
}
