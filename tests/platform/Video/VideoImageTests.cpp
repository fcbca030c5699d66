#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Platform/Video/VideoImage.h"

extern "C" {
#include <libswscale/swscale.h>
}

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

// A picture is shown at its display aspect: its pixel aspect widens (or
// narrows) it, and later transforms follow on from there.
TEST(VideoImageTest, PixelAspectGivesTheDisplayExtent)
{
    struct Case {
        int width;
        int height;
        double aspect;
        Rect extent;
    };
    for (const Case c : {Case {720, 576, 64.0 / 45.0, Rect(0, 0, 1024, 576)}, Case {720, 576, 16.0 / 15.0, Rect(0, 0, 768, 576)},
                         Case {1440, 1080, 4.0 / 3.0, Rect(0, 0, 1920, 1080)}, Case {720, 480, 8.0 / 9.0, Rect(0, 0, 640, 480)},
                         Case {64, 48, 1.0, Rect(0, 0, 64, 48)}}) {
        auto buffer = PixelBuffer::make(media::kPixelFormatBGRA, c.width, c.height);
        buffer->setPixelAspectRatio(c.aspect);
        auto image = VideoImage::make(buffer);
        EXPECT_NEAR(image->extent().width(), c.extent.width(), 1e-9) << c.width << "x" << c.height;
        EXPECT_EQ(image->extent().height(), c.extent.height());
        EXPECT_NEAR(image->transform().a, c.aspect, 1e-12);
        EXPECT_EQ(image->transform().d, 1.0);
        auto half = image->transformed(AffineTransform::scale(0.5, 0.5));
        EXPECT_NEAR(half->extent().width(), c.extent.width() / 2, 1e-9);
    }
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

// A picture with what real frames have: luma ramps with fine texture, and
// chroma that is flat over 32×32 blocks but changes from block to block.
std::shared_ptr<PixelBuffer> texturedBuffer(media::FourCharCode format, int width, int height)
{
    auto buffer = PixelBuffer::make(format, width, height);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer->baseAddressOfPlane(0) + y * buffer->bytesPerRowOfPlane(0);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            row[x] = static_cast<std::uint8_t>(16 + (x * 150 / width + y * 50 / height) + (noise >> 29));
        }
    }
    for (int y = 0; y < (height + 1) / 2; ++y) {
        for (int x = 0; x < (width + 1) / 2; ++x) {
            const int block = (x / 16) * 7 + (y / 16) * 13;
            const auto cb = static_cast<std::uint8_t>(88 + (block * 37) % 80);
            const auto cr = static_cast<std::uint8_t>(88 + (block * 71) % 80);
            if (format == media::kPixelFormat420v) {
                std::uint8_t* row = buffer->baseAddressOfPlane(1) + y * buffer->bytesPerRowOfPlane(1);
                row[2 * x] = cb;
                row[2 * x + 1] = cr;
            } else {
                buffer->baseAddressOfPlane(1)[y * buffer->bytesPerRowOfPlane(1) + x] = cb;
                buffer->baseAddressOfPlane(2)[y * buffer->bytesPerRowOfPlane(2) + x] = cr;
            }
        }
    }
    return buffer;
}

// The exact conversion the fast path replaced: exact rounding, full chroma
// interpolation, bicubic, same matrices and ranges.
std::vector<std::uint8_t> accurateBGRA(const PixelBuffer& source)
{
    const int w = source.width();
    const int h = source.height();
    const AVPixelFormat format =
        source.pixelFormatType() == media::kPixelFormat420v ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    SwsContext* context = sws_getContext(w, h, format, w, h, AV_PIX_FMT_BGRA,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    const int matrix = w > 1024 || h > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    sws_setColorspaceDetails(context, sws_getCoefficients(matrix), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (std::size_t i = 0; i < source.planeCount(); ++i) {
        planes[i] = source.baseAddressOfPlane(i);
        strides[i] = static_cast<int>(source.bytesPerRowOfPlane(i));
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    uint8_t* target[4] = {out.data()};
    int targetStrides[4] = {w * 4};
    sws_scale(context, planes, strides, 0, h, target, targetStrides);
    sws_freeContext(context);
    return out;
}

// The display conversion takes libswscale's direct path. It must still give
// the accurate path's colours: within rounding inside flat-chroma areas and
// close on average; only pixels at a chroma change (where the direct path
// does not interpolate) may differ more. A wrong matrix or range would move
// whole areas.
TEST(VideoImageTest, FastConversionStaysCloseToTheAccuratePath)
{
    struct Case {
        const char* name;
        media::FourCharCode format;
        int width, height;
    };
    const Case cases[] = {
        {"HD y420 (BT.709)", media::kPixelFormatY420, 1280, 720},
        {"HD 420v (BT.709)", media::kPixelFormat420v, 1280, 720},
        {"SD y420 (BT.601)", media::kPixelFormatY420, 320, 240},
        {"odd size 420v", media::kPixelFormat420v, 333, 187},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = texturedBuffer(c.format, c.width, c.height);
        const auto reference = accurateBGRA(*source);
        auto bgra = convertOffMain(VideoImage::make(source));
        ASSERT_TRUE(bgra);
        double total = 0;
        int worstInside = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // Clear of a 32-pixel chroma block's edge by more than the
                // accurate path's chroma filter reaches (and of the picture's
                // last rows and columns).
                const bool inside = x % 32 >= 6 && x % 32 <= 25 && y % 32 >= 6 && y % 32 <= 25 && x < c.width - 6
                    && y < c.height - 6;
                const auto pixel = pixelAt(*bgra, x, y);
                for (int channel = 0; channel < 3; ++channel) {
                    const int d = std::abs(pixel[channel] - reference[(static_cast<std::size_t>(y) * c.width + x) * 4
                                                                      + channel]);
                    total += d;
                    if (inside)
                        worstInside = std::max(worstInside, d);
                }
                ASSERT_EQ(pixel[3], 255);
            }
        }
        EXPECT_LE(worstInside, 3);
        // Block edges included (about 2 measured; a wrong matrix or range
        // gives tens).
        EXPECT_LE(total / (3.0 * c.width * c.height), 3.0);
    }
}

// The direct path writes whole blocks past a row's last pixel; the picture
// handed out has zero row padding all the same, also when its memory is
// recycled from an earlier picture of the size.
TEST(VideoImageTest, ConvertedRowPaddingIsZero)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto bgra = convertOffMain(VideoImage::make(texturedBuffer(media::kPixelFormatY420, 33, 8)));
        ASSERT_TRUE(bgra);
        ASSERT_GT(bgra->bytesPerRow(), 33u * 4);
        for (int y = 0; y < bgra->height(); ++y)
            for (std::size_t b = 33 * 4; b < bgra->bytesPerRow(); ++b)
                ASSERT_EQ(bgra->baseAddress()[y * bgra->bytesPerRow() + b], 0) << "row " << y << " byte " << b;
    }
}

// Conversions of one size reuse the memory of converted pictures no longer
// held, instead of taking new memory for each picture.
TEST(VideoImageTest, ConversionsReuseReleasedPictures)
{
    auto first = convertOffMain(VideoImage::make(texturedBuffer(media::kPixelFormatY420, 1000, 600)));
    ASSERT_TRUE(first);
    const PixelBuffer* address = first.get();
    first.reset();
    auto image = VideoImage::make(texturedBuffer(media::kPixelFormatY420, 1000, 600));
    auto second = convertOffMain(image);
    EXPECT_EQ(second.get(), address);
    // A picture still held is not handed out twice.
    auto third = convertOffMain(VideoImage::make(texturedBuffer(media::kPixelFormatY420, 1000, 600)));
    EXPECT_NE(third.get(), second.get());
    EXPECT_EQ(image->bgraPixelBuffer(), second);
}

} // namespace
