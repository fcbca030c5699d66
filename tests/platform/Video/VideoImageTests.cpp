#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "Platform/Video/VideoImage.h"

using namespace platform;
using namespace platform::video;
using media::PixelBuffer;

namespace {

// A 4:2:0 buffer with one Y value everywhere and one (Cb, Cr) pair.
std::shared_ptr<PixelBuffer> yuvBuffer(media::FourCharCode format, int width, int height, std::uint8_t y,
                                       std::uint8_t cb, std::uint8_t cr)
{
    auto buffer = PixelBuffer::make(format, width, height);
    buffer->lockBaseAddress();
    for (std::size_t row = 0; row < buffer->heightOfPlane(0); ++row)
        std::fill_n(buffer->baseAddressOfPlane(0) + row * buffer->bytesPerRowOfPlane(0), buffer->widthOfPlane(0), y);
    if (format == media::kPixelFormat420v) {
        for (std::size_t row = 0; row < buffer->heightOfPlane(1); ++row) {
            std::uint8_t* line = buffer->baseAddressOfPlane(1) + row * buffer->bytesPerRowOfPlane(1);
            for (std::size_t pair = 0; pair < buffer->widthOfPlane(1); ++pair) {
                line[2 * pair] = cb;
                line[2 * pair + 1] = cr;
            }
        }
    } else {
        for (std::size_t plane = 1; plane <= 2; ++plane)
            for (std::size_t row = 0; row < buffer->heightOfPlane(plane); ++row)
                std::fill_n(buffer->baseAddressOfPlane(plane) + row * buffer->bytesPerRowOfPlane(plane),
                            buffer->widthOfPlane(plane), plane == 1 ? cb : cr);
    }
    buffer->unlockBaseAddress();
    return buffer;
}

std::array<int, 4> pixelAt(const PixelBuffer& buffer, int x, int y)
{
    const std::uint8_t* p = buffer.baseAddress() + y * buffer.bytesPerRow() + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

std::shared_ptr<PixelBuffer> convertOffMain(const std::shared_ptr<const VideoImage>& image)
{
    std::shared_ptr<PixelBuffer> result;
    std::thread([&] { result = image->bgraPixelBuffer(); }).join();
    return result;
}

TEST(VideoImageTest, ExtentAndTransformsMakeNewImages)
{
    auto image = VideoImage::make(PixelBuffer::make(media::kPixelFormatBGRA, 1920, 1080));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), Rect(0, 0, 1920, 1080));
    EXPECT_TRUE(image->transform().isIdentity());

    auto scaled = image->transformed(AffineTransform::scale(0.5, 0.5));
    auto moved = scaled->transformed(AffineTransform::translation(10, 20));
    EXPECT_NE(scaled, image);
    EXPECT_EQ(image->extent(), Rect(0, 0, 1920, 1080)) << "the original is unchanged";
    EXPECT_EQ(scaled->extent(), Rect(0, 0, 960, 540));
    EXPECT_EQ(moved->extent(), Rect(10, 20, 960, 540));
    EXPECT_EQ(moved->transform(), (AffineTransform {0.5, 0, 0, 0.5, 10, 20}));
    EXPECT_EQ(moved->pixelBuffer(), image->pixelBuffer());

    // Identity is the handle: equal content, different images.
    auto again = VideoImage::make(image->pixelBuffer());
    EXPECT_NE(again, image);
    EXPECT_FALSE(VideoImage::make(nullptr));
}

TEST(VideoImageTest, BGRABufferNeedsNoConversion)
{
    auto buffer = PixelBuffer::make(media::kPixelFormatBGRA, 16, 16);
    auto image = VideoImage::make(buffer);
    EXPECT_TRUE(image->isBGRAReady());
    EXPECT_EQ(image->bgraPixelBuffer(), buffer);
}

struct ColourCase {
    const char* name;
    std::uint8_t y, cb, cr;
    int width;
    std::array<int, 3> bgr;
};

class VideoImageColourTest : public ::testing::TestWithParam<std::tuple<ColourCase, media::FourCharCode>> {};

TEST_P(VideoImageColourTest, YUVConvertsToBGRAOnce)
{
    const auto& [colour, format] = GetParam();
    auto image = VideoImage::make(yuvBuffer(format, colour.width, 6, colour.y, colour.cb, colour.cr));
    EXPECT_FALSE(image->isBGRAReady());
    auto bgra = convertOffMain(image);
    ASSERT_TRUE(bgra);
    EXPECT_TRUE(image->isBGRAReady());
    EXPECT_EQ(bgra->pixelFormatType(), media::kPixelFormatBGRA);
    EXPECT_EQ(bgra->width(), colour.width);
    for (int x : {0, colour.width / 2, colour.width - 1}) {
        auto pixel = pixelAt(*bgra, x, 3);
        EXPECT_NEAR(pixel[0], colour.bgr[0], 3) << colour.name;
        EXPECT_NEAR(pixel[1], colour.bgr[1], 3) << colour.name;
        EXPECT_NEAR(pixel[2], colour.bgr[2], 3) << colour.name;
        EXPECT_EQ(pixel[3], 255);
    }
    // Converted once, shared by transformed images.
    EXPECT_EQ(image->bgraPixelBuffer(), bgra);
    EXPECT_EQ(image->transformed(AffineTransform::scale(2, 2))->bgraPixelBuffer(), bgra);
}

INSTANTIATE_TEST_SUITE_P(
    Colours, VideoImageColourTest,
    ::testing::Combine(::testing::Values(ColourCase {"black", 16, 128, 128, 33, {0, 0, 0}},
                                         ColourCase {"white", 235, 128, 128, 33, {255, 255, 255}},
                                         ColourCase {"BT.601 red", 81, 90, 240, 64, {0, 0, 255}},
                                         ColourCase {"BT.709 red", 63, 102, 240, 1280, {0, 0, 255}}),
                       ::testing::Values(media::kPixelFormat420v, media::kPixelFormatY420)));

TEST(VideoImageTest, ConcurrentCallersShareOneConversion)
{
    auto image = VideoImage::make(yuvBuffer(media::kPixelFormat420v, 320, 240, 100, 128, 128));
    std::vector<std::shared_ptr<PixelBuffer>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&image, &result] { result = image->bgraPixelBuffer(); });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(results[0]);
    for (const auto& result : results)
        EXPECT_EQ(result, results[0]);
}

} // namespace
