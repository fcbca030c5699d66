#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderAudioMixOutput.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/AssetReaderVideoCompositionOutput.h"

using platform::AffineTransform;
using platform::MediaTime;
using platform::MediaTimeRange;
using platform::Rect;
using platform::Size;
using namespace platform::media;

namespace {

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// The composition the playback engine builds: the first video track turned
// by its preferred transform into the turned size, one picture per minimum
// frame duration.
VideoComposition uprightComposition(const Asset& asset)
{
    const auto track = asset.tracks(MediaType::video).at(0);
    const AffineTransform t = track->preferredTransform();
    const Rect turned = Rect(0, 0, track->naturalSize().width, track->naturalSize().height).applying(t);
    VideoComposition c;
    c.renderSize = Size {std::abs(turned.width()), std::abs(turned.height())};
    c.frameDuration = track->minFrameDuration();
    c.instructions.push_back({MediaTimeRange {MediaTime::zero, asset.duration()}, {{track->trackID(), t}}});
    return c;
}

std::array<std::uint8_t, 4> pixel(const PixelBuffer& b, int x, int y)
{
    std::array<std::uint8_t, 4> p {};
    std::memcpy(p.data(), b.baseAddress() + y * b.bytesPerRow() + x * 4, 4);
    return p;
}

} // namespace

TEST(AssetReaderCompositionTest, RotatedTrackComesOutUprightInTheTurnedSize)
{
    auto asset = Asset::make(media("mf_rot90.mp4"));
    auto composition = uprightComposition(*asset);
    EXPECT_EQ(composition.renderSize, (Size {240, 320}));

    auto reader = AssetReader::make(asset);
    auto output = AssetReaderVideoCompositionOutput::make(asset->tracks(MediaType::video));
    output->setVideoComposition(composition);
    ASSERT_TRUE(reader->canAddOutput(output));
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());

    // The same pictures unturned, for comparison.
    auto plainReader = AssetReader::make(asset);
    auto plain = AssetReaderTrackOutput::make(asset->tracks(MediaType::video).at(0), VideoOutputSettings {});
    plainReader->addOutput(plain);
    ASSERT_TRUE(plainReader->startReading());

    int count = 0;
    while (auto s = output->copyNextSampleBuffer()) {
        auto original = plain->copyNextSampleBuffer();
        ASSERT_TRUE(original);
        EXPECT_EQ(s->presentationTimeStamp(), MediaTime(512 * count, 12800));
        EXPECT_EQ(s->duration(), MediaTime(512, 12800));
        const auto& image = *s->imageBuffer();
        ASSERT_EQ(image.width(), 240);
        ASSERT_EQ(image.height(), 320);
        // The stored picture turned a quarter to the left (as FFmpeg shows
        // this file): stored (x, y) lands at (y, 319 - x).
        const auto& source = *original->imageBuffer();
        for (auto [x, y] : {std::pair {0, 0}, std::pair {319, 0}, std::pair {0, 239}, std::pair {160, 120},
                            std::pair {37, 201}})
            EXPECT_EQ(pixel(image, y, 319 - x), pixel(source, x, y)) << x << "," << y;
        ++count;
    }
    EXPECT_EQ(count, 10);  // 0.4 s at 25 per second
    EXPECT_EQ(reader->status(), AssetReader::Status::completed);
}

// A player whose view is smaller than the render size has its pictures made
// at the view's size in the conversion: fitted, shape kept, never enlarged,
// upright, and the same picture as the full-size one.
TEST(AssetReaderCompositionTest, PicturesAreMadeNoLargerThanTheMaximumSize)
{
    struct Case {
        const char* file;
        int maxWidth, maxHeight;  // 0: none
        int width, height;        // expected picture size
    };
    for (const Case& c : {Case {"mf_rot90.mp4", 120, 120, 90, 120}, Case {"mf_rot90.mp4", 0, 0, 240, 320},
                          Case {"mf_rot90.mp4", 1000, 1000, 240, 320}, Case {"h264_aac_25fps_tc.mp4", 160, 200, 160, 120},
                          Case {"h264_aac_25fps_tc.mp4", 640, 100, 133, 100}}) {
        SCOPED_TRACE(std::string(c.file) + " max " + std::to_string(c.maxWidth) + "x" + std::to_string(c.maxHeight));
        auto asset = Asset::make(media(c.file));
        auto read = [&](bool fitted) {
            auto reader = AssetReader::make(asset);
            auto output = AssetReaderVideoCompositionOutput::make(asset->tracks(MediaType::video));
            output->setVideoComposition(uprightComposition(*asset));
            if (fitted)
                output->setMaximumPictureSize(c.maxWidth, c.maxHeight);
            reader->addOutput(output);
            EXPECT_TRUE(reader->startReading());
            return output->copyNextSampleBuffer();
        };
        const auto full = read(false);
        const auto fitted = read(true);
        ASSERT_TRUE(full && fitted);
        const auto& big = *full->imageBuffer();
        const auto& small = *fitted->imageBuffer();
        ASSERT_EQ(small.width(), c.width);
        ASSERT_EQ(small.height(), c.height);
        // Points well inside flat areas of the test picture: the same colour
        // at the same place of the picture.
        for (auto [fx, fy] : {std::pair {0.1, 0.1}, std::pair {0.85, 0.3}, std::pair {0.3, 0.85}}) {
            const auto a = pixel(big, static_cast<int>(fx * big.width()), static_cast<int>(fy * big.height()));
            const auto b = pixel(small, static_cast<int>(fx * small.width()), static_cast<int>(fy * small.height()));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(a[k], b[k], 48) << fx << "," << fy << " channel " << k;
        }
    }
}

TEST(AssetReaderCompositionTest, ConstantGridAndBlackBeforeTheTrackBegins)
{
    // The video track begins 0.5 s into the movie: black until then.
    auto asset = Asset::make(media("mf_edit_list.mov"));
    auto composition = uprightComposition(*asset);
    composition.frameDuration = MediaTime(1, 10);  // a coarser grid than the track's
    auto reader = AssetReader::make(asset);
    reader->setTimeRange(MediaTimeRange {MediaTime(3, 10), MediaTime(5, 10)});
    auto output = AssetReaderVideoCompositionOutput::make(asset->tracks(MediaType::video));
    output->setVideoComposition(composition);
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    std::vector<std::shared_ptr<SampleBuffer>> samples;
    while (auto s = output->copyNextSampleBuffer())
        samples.push_back(s);
    ASSERT_EQ(samples.size(), 5u);  // 0.3 … 0.7
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i]->presentationTimeStamp(), MediaTime(3 + static_cast<std::int64_t>(i), 10));
        const auto& image = *samples[i]->imageBuffer();
        const auto centre = pixel(image, 80, 60);
        const bool black = centre == std::array<std::uint8_t, 4> {0, 0, 0, 255};
        EXPECT_EQ(black, i < 2) << i;  // 0.3 and 0.4 lie before the track
    }
}

// The frame number a numbered scrubbing clip carries (bit b: bar b white).
int frameNumber(const PixelBuffer& b)
{
    int n = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (pixel(b, 20 * bit + 10, 60)[1] > 128)
            n |= 1 << bit;
    return n;
}

std::shared_ptr<AssetReaderVideoCompositionOutput> startComposition(const std::shared_ptr<Asset>& asset,
                                                                    std::shared_ptr<AssetReader>& reader,
                                                                    MediaTime start)
{
    reader = AssetReader::make(asset);
    reader->setTimeRange(MediaTimeRange::fromTimeToTime(start, asset->duration()));
    auto output = AssetReaderVideoCompositionOutput::make(asset->tracks(MediaType::video));
    auto composition = uprightComposition(*asset);
    composition.frameDuration = MediaTime(1, 25);
    output->setVideoComposition(composition);
    reader->addOutput(output);
    EXPECT_TRUE(reader->startReading());
    return output;
}

// A reader that starts in the middle of a long GOP decodes the pictures up
// to its start only as far as the pictures after it need (those nothing
// refers to are left out), and still gives exactly the frames at and after
// its start, with and without B-frames, at a frame's start and between two.
TEST(AssetReaderCompositionTest, AStartInsideAGOPLeavesOutUnreferencedPicturesBeforeItAndStaysExact)
{
    for (const char* file : {"sc_numbered_gop250_b.mp4", "sc_numbered_gop250_nob.mp4"}) {
        for (const MediaTime start : {MediaTime(120, 25), MediaTime(4830, 1000), MediaTime(37, 25)}) {
            SCOPED_TRACE(std::string(file) + " from " + std::to_string(start.seconds()));
            auto asset = Asset::make(media(file));
            std::shared_ptr<AssetReader> reader;
            auto output = startComposition(asset, reader, start);
            const int first = static_cast<int>(std::floor(start.seconds() * 25 + 1e-9));
            for (int i = 0; i < 8; ++i) {
                auto s = output->copyNextSampleBuffer();
                ASSERT_TRUE(s && s->imageBuffer());
                EXPECT_EQ(frameNumber(*s->imageBuffer()), first + i) << i;
                if (i == 0 && first >= 100 && std::string(file).find("_b.") != std::string::npos) {
                    // Frame threads decode a little ahead; the pictures
                    // left out before the start are far more.
                    EXPECT_LT(output->decodeProgress(), first * 3 / 4 + 12);
                }
            }
        }
    }
}

// Told to catch up, the reader leaves out everything before the first key
// frame from the time asked for and goes on from it on its grid; with no
// key frame after that time it reads on as before.
TEST(AssetReaderCompositionTest, AJumpGoesOnFromTheNextKeyFrameOrNotAtAll)
{
    for (const char* file : {"sc_numbered_gop250_b.mp4", "sc_numbered_gop250_nob.mp4"}) {
        SCOPED_TRACE(file);
        auto asset = Asset::make(media(file));
        std::shared_ptr<AssetReader> reader;
        auto output = startComposition(asset, reader, MediaTime::zero);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(output->copyNextSampleBuffer());
        output->skipToKeyFrameFrom(MediaTime(3, 1));
        auto s = output->copyNextSampleBuffer();
        ASSERT_TRUE(s && s->imageBuffer());
        EXPECT_EQ(s->presentationTimeStamp(), MediaTime(250, 25));
        EXPECT_EQ(frameNumber(*s->imageBuffer()), 250);
        s = output->copyNextSampleBuffer();
        ASSERT_TRUE(s && s->imageBuffer());
        EXPECT_EQ(frameNumber(*s->imageBuffer()), 251);
        // No key frame after 10.5 s: nothing is left out.
        output->skipToKeyFrameFrom(MediaTime(105, 10));
        s = output->copyNextSampleBuffer();
        ASSERT_TRUE(s && s->imageBuffer());
        EXPECT_EQ(s->presentationTimeStamp(), MediaTime(252, 25));
        EXPECT_EQ(frameNumber(*s->imageBuffer()), 252);
    }
}

// Where such a jump would go is known before it is asked for, without
// moving the read: the key frame's time as the index lists it (with B-frames
// its decode time, a few pictures before it is shown); a jump from that time
// lands on that key frame.
TEST(AssetReaderCompositionTest, WhereAJumpWouldGoIsKnownWithoutMovingTheRead)
{
    for (const char* file : {"sc_numbered_gop250_b.mp4", "sc_numbered_gop250_nob.mp4"}) {
        SCOPED_TRACE(file);
        auto asset = Asset::make(media(file));
        std::shared_ptr<AssetReader> reader;
        auto output = startComposition(asset, reader, MediaTime::zero);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(output->copyNextSampleBuffer());
        const auto key = output->keyFrameFrom(MediaTime(3, 1));
        ASSERT_TRUE(key);
        EXPECT_LE(*key, MediaTime(250, 25));
        EXPECT_GE(*key, MediaTime(247, 25));
        EXPECT_FALSE(output->keyFrameFrom(MediaTime(105, 10)));
        auto s = output->copyNextSampleBuffer();
        ASSERT_TRUE(s && s->imageBuffer());
        EXPECT_EQ(frameNumber(*s->imageBuffer()), 4);
        output->skipToKeyFrameFrom(*key);
        s = output->copyNextSampleBuffer();
        ASSERT_TRUE(s && s->imageBuffer());
        EXPECT_EQ(frameNumber(*s->imageBuffer()), 250);
    }
}

// A player behind its clock passes over the slots before the latest one
// that is due: those come out without a picture (none is converted for
// them), and the slot it shows, as every slot after the bound is lifted,
// carries its own picture. A bound between two slots, one on a slot and
// one with the pictures nothing refers to left out (where the picture
// before stands in, never a later one); a slot whose next one does not
// come before the bound keeps its picture.
TEST(AssetReaderCompositionTest, SlotsPassedOverComeWithoutAPictureAndTheShownOneIsExact)
{
    struct Case {
        const char* file;
        MediaTime from;
        MediaTime until;    // the bound
        int bare;           // slots from `from` that come without a picture
        bool skipNonReference;
    };
    const Case cases[] = {
        {"sc_numbered_gop250_b.mp4", MediaTime::zero, MediaTime(105, 250), 10, false},
        {"sc_numbered_gop250_nob.mp4", MediaTime::zero, MediaTime(10, 25), 10, false},
        {"sc_numbered_gop250_b.mp4", MediaTime(120, 25), MediaTime(1285, 250), 8, false},
        {"sc_numbered_gop250_b.mp4", MediaTime::zero, MediaTime(105, 250), 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.from.seconds()) + " until "
                     + std::to_string(c.until.seconds()) + (c.skipNonReference ? ", skipping" : ""));
        auto asset = Asset::make(media(c.file));
        std::shared_ptr<AssetReader> reader;
        auto output = startComposition(asset, reader, c.from);
        output->setSkipsNonReferencePictures(c.skipNonReference);
        output->setPassesOverUntil(c.until);
        const int first = static_cast<int>(std::lround(c.from.seconds() * 25));
        for (int i = 0; i < c.bare; ++i) {
            auto s = output->copyNextSampleBuffer();
            ASSERT_TRUE(s);
            EXPECT_EQ(s->presentationTimeStamp(), MediaTime(first + i, 25));
            EXPECT_EQ(s->imageBuffer(), nullptr) << "slot " << first + i;
        }
        // The slot shown and the ones after the bound: each its own picture,
        // or, with pictures left out (also the few the decoder was given
        // before they are wanted again), the one before it, named so.
        const int expected = first + c.bare;
        for (int i = 0; i <= 3; ++i) {
            auto s = output->copyNextSampleBuffer();
            ASSERT_TRUE(s && s->imageBuffer()) << "slot " << expected + i;
            EXPECT_EQ(s->presentationTimeStamp(), MediaTime(expected + i, 25));
            const int number = frameNumber(*s->imageBuffer());
            if (c.skipNonReference) {
                EXPECT_LE(number, expected + i);
                EXPECT_GE(number, expected + i - 2);
                EXPECT_EQ(s->pictureTime(), MediaTime(number, 25));
            } else {
                EXPECT_EQ(number, expected + i);
            }
            if (i == 0) {
                output->setSkipsNonReferencePictures(false);
                output->setPassesOverUntil(MediaTime::invalid);
            }
        }
    }
}

TEST(AssetReaderCompositionTest, RefusesCompositionsItCannotMake)
{
    auto asset = Asset::make(media("mf_two_video.mov"));
    auto reader = AssetReader::make(asset);
    auto output = AssetReaderVideoCompositionOutput::make(asset->tracks(MediaType::video));
    EXPECT_FALSE(reader->canAddOutput(output));  // no composition
    auto c = uprightComposition(*asset);
    c.frameDuration = MediaTime::zero;
    output->setVideoComposition(c);
    EXPECT_FALSE(reader->canAddOutput(output));
    c = uprightComposition(*asset);
    c.instructions.push_back({MediaTimeRange {asset->duration(), MediaTime(1, 1)},
                              {{asset->tracks(MediaType::video).at(1)->trackID(), {}}}});
    output->setVideoComposition(c);
    EXPECT_FALSE(reader->canAddOutput(output));  // two different top tracks
    c = uprightComposition(*asset);
    c.instructions[0].layerInstructions[0].trackID = asset->tracks(MediaType::video).at(1)->trackID();
    c.renderSize = Size {96, 64};
    output->setVideoComposition(c);
    EXPECT_TRUE(reader->canAddOutput(output));  // the second track alone
}

// The number a numbered clip's picture carries: bit b is bar b, `bar` pixels
// wide, white; read across row `y`.
int pictureNumber(const PixelBuffer& b, int bar, int y)
{
    int n = 0;
    for (int bit = 0; bit * bar + bar / 2 < b.width() && bit < 16; ++bit)
        if (pixel(b, bar * bit + bar / 2, y)[1] > 128)
            n |= 1 << bit;
    return n;
}

// The times of a track's pictures as stored, in presentation order.
std::vector<MediaTime> storedPictureTimes(const std::shared_ptr<Asset>& asset)
{
    auto reader = AssetReader::make(asset);
    auto output = AssetReaderTrackOutput::make(asset->tracks(MediaType::video).at(0));
    reader->addOutput(output);
    EXPECT_TRUE(reader->startReading());
    std::vector<MediaTime> times;
    while (auto s = output->copyNextSampleBuffer())
        times.push_back(s->presentationTimeStamp());
    std::sort(times.begin(), times.end());
    return times;
}

// On a grid of the track's smallest gap between pictures (as the player
// builds it) every picture comes out, once and in order, no later than the
// slot after its start, from the one shown at the reader's start to the last
// one: also when the gaps do not fit the grid (a slideshow 3 to 5 s apart,
// phone pictures timed a few ms off their slots) and the end of the pictures
// comes before the slot after the last one starts. That last one then comes
// out at its own time; with B-frames too. Files whose pictures fit the grid get one picture per
// slot and nothing more.
TEST(AssetReaderCompositionTest, EveryPictureUpToTheLastComesOutOnTheTracksGrid)
{
    struct Case {
        const char* file;
        double start;
        bool toAssetEnd;  // instructions to the asset's end, else (as the player) to the pictures' end
        int bar, row;     // how the clip is numbered
        int lastNumber;   // the number of the file's last picture
        int samples;      // -1: not checked
    };
    // One case: an assertion that fails ends this case only.
    auto check = [](const Case& c) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.start) + (c.toAssetEnd ? " to the asset's end" : ""));
        auto asset = Asset::make(media(c.file));
        const auto track = asset->tracks(MediaType::video).at(0);
        const MediaTime frame = track->minFrameDuration();
        ASSERT_TRUE(frame.isNumeric() && frame > MediaTime::zero);
        auto composition = uprightComposition(*asset);
        MediaTime end = asset->duration();
        if (!c.toAssetEnd && track->timeRange().end() < end)
            end = track->timeRange().end();
        composition.instructions[0].timeRange = MediaTimeRange {MediaTime::zero, end};
        const MediaTime start = MediaTime::fromSeconds(c.start, 90000);

        // The pictures expected: from the one shown at the start to the last.
        std::vector<MediaTime> expected;
        for (const MediaTime& t : storedPictureTimes(asset)) {
            if (t <= start)
                expected.clear();
            if (t < end)
                expected.push_back(t);
        }
        ASSERT_FALSE(expected.empty());

        auto reader = AssetReader::make(asset);
        reader->setTimeRange(MediaTimeRange::fromTimeToTime(start, asset->duration()));
        auto output = AssetReaderVideoCompositionOutput::make(asset->tracks(MediaType::video));
        output->setVideoComposition(composition);
        reader->addOutput(output);
        ASSERT_TRUE(reader->startReading());
        std::vector<MediaTime> pictures;
        std::shared_ptr<SampleBuffer> last;
        int count = 0;
        MediaTime previous = MediaTime::invalid;
        while (auto s = output->copyNextSampleBuffer()) {
            ++count;
            const MediaTime pts = s->presentationTimeStamp();
            const MediaTime picture = s->pictureTime();
            ASSERT_TRUE(s->imageBuffer() && pts.isNumeric() && picture.isNumeric()) << count;
            EXPECT_GE(pts, start) << count;
            EXPECT_LT(pts, end) << count;
            if (previous.isNumeric())
                EXPECT_GT(pts, previous) << count;
            previous = pts;
            EXPECT_LE(picture, pts) << count;
            if (pts < expected.front())
                continue;  // black before the track's first picture
            if (pictures.empty() || pictures.back() != picture) {
                // A new picture, no later than the slot after its start.
                if (!pictures.empty())
                    EXPECT_LT(pts - picture, frame) << count << " at " << pts.seconds();
                pictures.push_back(picture);
            }
            last = s;
        }
        EXPECT_EQ(reader->status(), AssetReader::Status::completed);
        for (std::size_t i = 0; i < std::min(pictures.size(), expected.size()); ++i)
            ASSERT_EQ(pictures[i], expected[i]) << i << ": " << pictures[i].seconds() << " vs " << expected[i].seconds();
        ASSERT_EQ(pictures.size(), expected.size()) << "last " << expected.back().seconds();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->pictureTime(), expected.back());
        EXPECT_EQ(pictureNumber(*last->imageBuffer(), c.bar, c.row), c.lastNumber);
        if (c.samples >= 0)
            EXPECT_EQ(count, c.samples);
    };
    for (const Case& c : {
             Case {"pos_slideshow_aac.mp4", 0, false, 10, 30, 110, 5},
             Case {"pos_slideshow_aac.mp4", 0, true, 10, 30, 110, 5},
             Case {"pos_slideshow_aac.mp4", 8.5, false, 10, 30, 110, 2},
             Case {"pos_slideshow_bframes.mp4", 0, false, 10, 30, 110, 5},
             Case {"pos_slideshow_bframes.mp4", 8.5, false, 10, 30, 110, 2},
             Case {"pos_every2s_silent.mp4", 0, false, 10, 30, 4, 5},
             Case {"pos_every2s_silent.mp4", 3.1, false, 10, 30, 4, 4},
             Case {"tc_screen.mp4", 0, false, 20, 60, 349, 350},
             Case {"tc_screen.mp4", 5.37, false, 20, 60, 349, 216},
             Case {"tc_jitter.mp4", 0, false, 20, 60, 239, -1},
             Case {"tc_jitter.mp4", 2.345, false, 20, 60, 239, -1},
             Case {"tc_jitter60.mp4", 0, false, 20, 60, 239, -1},
             Case {"tc_jitter60.mp4", 1.2345, false, 20, 60, 239, -1},
             Case {"sc_numbered_gop250_nob.mp4", 0, false, 20, 60, 274, 275},
             Case {"sc_numbered_gop250_nob.mp4", 4.83, false, 20, 60, 274, 155},
             // Cut inside a group: the edit list presents the last picture
             // a few milliseconds past its own duration, where a slot falls
             // from the start (the slot after the last picture's) or from a
             // start just after a picture's.
             Case {"end_cut_2997.mp4", 0, false, 10, 30, 317, 100},
             Case {"end_cut_2997.mp4", 1.003, false, 10, 30, 317, 70},
             Case {"end_cut_5994.mp4", 0, false, 10, 30, 395, 199},
             Case {"end_cut_5994.mp4", 1.003, false, 10, 30, 395, 139},
         })
        check(c);
}

// The mix of a file with two audio tracks (0.25 at 48 kHz mono and 0.125 at
// 44.1 kHz stereo) is their sum at the first track's format; the stereo
// track comes down to mono as the mean of its channels.
TEST(AssetReaderAudioMixTest, SumsAllTracksAtTheFirstTracksFormat)
{
    for (const AudioOutputSettings& settings :
         {AudioOutputSettings {32, true, false, true}, AudioOutputSettings {16, false, false, false}}) {
        SCOPED_TRACE(settings.isFloat ? "float" : "int16");
        auto asset = Asset::make(media("mf_two_audio.mov"));
        const auto tracks = asset->tracks(MediaType::audio);
        ASSERT_EQ(tracks.size(), 2u);
        auto reader = AssetReader::make(asset);
        auto output = AssetReaderAudioMixOutput::make(tracks, settings);
        ASSERT_TRUE(reader->canAddOutput(output));
        reader->addOutput(output);
        ASSERT_TRUE(reader->startReading());
        std::int64_t total = 0;
        double low = 1e9, high = -1e9;
        std::size_t samples = 0;
        while (auto s = output->copyNextSampleBuffer()) {
            ++samples;
            const auto& f = *s->pcmFormat();
            EXPECT_EQ(f.sampleRate, 48000);
            EXPECT_EQ(f.channelCount, 1u);
            EXPECT_EQ(s->presentationTimeStamp(), MediaTime(total, 48000));
            std::vector<std::uint8_t> bytes(s->numSamples() * f.bytesPerSample());
            void* planes[] = {bytes.data()};
            ASSERT_TRUE(s->copyPCMData(0, s->numSamples(), planes, 1));
            // Away from the resampler's edges the level is the sum.
            for (std::int64_t i = 0; i < s->numSamples(); ++i) {
                const std::int64_t at = total + i;
                if (at < 200 || at > 9600 - 200)
                    continue;
                double v;
                if (f.sampleType == LinearPCMFormat::SampleType::float32) {
                    float x;
                    std::memcpy(&x, bytes.data() + i * 4, 4);
                    v = x;
                } else {
                    std::int16_t x;
                    std::memcpy(&x, bytes.data() + i * 2, 2);
                    v = x / 32768.0;
                }
                low = std::min(low, v);
                high = std::max(high, v);
            }
            if (s->numSamples() != AssetReaderAudioMixOutput::chunkFrames) {
                EXPECT_FALSE(output->copyNextSampleBuffer());  // only the last chunk is short
            }
            total += s->numSamples();
        }
        EXPECT_EQ(total, 9600);
        EXPECT_EQ(samples, 3u);
        EXPECT_NEAR(low, 0.375, 0.002);
        EXPECT_NEAR(high, 0.375, 0.002);
        EXPECT_EQ(reader->status(), AssetReader::Status::completed);
    }
}

TEST(AssetReaderAudioMixTest, StartsAtTheRangeAndTheFirstTrackAloneIsItself)
{
    auto asset = Asset::make(media("mf_two_audio.mov"));
    auto reader = AssetReader::make(asset);
    reader->setTimeRange(MediaTimeRange {MediaTime(1, 20), MediaTime(1, 20)});
    auto output = AssetReaderAudioMixOutput::make({asset->tracks(MediaType::audio).at(0)});
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    auto s = output->copyNextSampleBuffer();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->presentationTimeStamp(), MediaTime(2400, 48000));
    EXPECT_EQ(s->numSamples(), 2400);
    float first;
    std::memcpy(&first, s->dataBuffer()->data(), 4);
    EXPECT_NEAR(first, 0.25, 1e-3);
    EXPECT_FALSE(output->copyNextSampleBuffer());
    EXPECT_EQ(reader->status(), AssetReader::Status::completed);
}
