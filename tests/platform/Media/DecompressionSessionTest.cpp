/*
 * Feeds compressed samples from test files to a DecompressionSession and checks the pictures that
 * come out: how many, at what times, with which bytes, sizes and row padding. readTrack supplies
 * both sides of the exact comparisons, the compressed samples without settings and the reader's
 * decoded pictures with video settings. Samples arrive in decoding order and a decoder holds
 * pictures back to reorder them, so a full count needs the frames of each decode call plus those
 * of finishDelayedFrames. Pictures are therefore matched by presentation time, not by the sample
 * that released them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/DecompressionSession.h"
#include "tests/support/MadeMedia.h"

using platform::MediaTime;
using platform::MediaTimeRange;
using platform::PlatformError;
using namespace platform::media;

namespace {

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// Reads a whole video track, or the part inside range, into memory. With the default settings the
// samples stay compressed, ready for a session; with video settings they hold decoded pictures.
// The range has to be set before the reader starts.
std::vector<std::shared_ptr<SampleBuffer>> readTrack(const std::string& file, OutputSettings settings = {},
                                                     std::optional<MediaTimeRange> range = std::nullopt)
{
    auto asset = Asset::make(media(file));
    auto reader = AssetReader::make(asset);
    if (range)
        reader->setTimeRange(*range);
    auto output = AssetReaderTrackOutput::make(asset->tracks(MediaType::video).at(0), std::move(settings));
    reader->addOutput(output);
    EXPECT_TRUE(reader->startReading());
    std::vector<std::shared_ptr<SampleBuffer>> samples;
    while (auto s = output->copyNextSampleBuffer())
        samples.push_back(s);
    // The loop ends on a null sample, which alone does not tell the end of the track from a
    // failure. The status does, so a track cut short by an error cannot pass for a short one.
    EXPECT_EQ(reader->status(), AssetReader::Status::completed);
    return samples;
}

// Copies the visible pixels row by row and leaves the padding out, so two buffers with different
// row lengths compare equal when their pictures do. It counts four bytes to a pixel, 640 for a row
// of 160, and so suits BGRA but not the planar formats.
std::vector<std::uint8_t> bytesOf(const PixelBuffer& b)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < b.height(); ++y) {
        const std::uint8_t* row = b.baseAddress() + y * b.bytesPerRow();
        bytes.insert(bytes.end(), row, row + b.width() * 4);
    }
    return bytes;
}

} // namespace

// Every sample decoded in full gives every picture once, with its own time,
// identical to the decoded-picture reader's; pictures come out reordered.
TEST(DecompressionSessionTest, DecodesEveryPictureWithItsOwnTime)
{
    const auto samples = readTrack("mf_gop.mp4");
    ASSERT_EQ(samples.size(), 50u);
    // The reader's pictures, keyed by time in units of 1/12800 s. Bringing every time to one scale
    // makes the integer values comparable between the reader and the session.
    std::map<std::int64_t, std::vector<std::uint8_t>> reference;
    for (const auto& s : readTrack("mf_gop.mp4", VideoOutputSettings {}))
        reference[s->presentationTimeStamp().convertScale(12800).value] = bytesOf(*s->imageBuffer());

    auto session = DecompressionSession::make(*samples[0]->formatDescription());
    EXPECT_TRUE(session->canAcceptFormatDescription(*samples[0]->formatDescription()));
    std::vector<DecompressionSession::Frame> frames;
    // These two flags make sure the file puts reordering to the test. Without them, a file whose
    // samples each gave their own picture at once would pass the checks below and prove nothing
    // about held pictures.
    bool someSampleGaveNothing = false;
    bool someSampleGaveAnEarlierPicture = false;
    for (const auto& s : samples) {
        auto result = session->decode(*s);
        EXPECT_EQ(result.status, 0);
        someSampleGaveNothing = someSampleGaveNothing || result.frames.empty();
        for (const auto& f : result.frames)
            someSampleGaveAnEarlierPicture = someSampleGaveAnEarlierPicture
                || f.presentationTimeStamp < s->presentationTimeStamp();
        frames.insert(frames.end(), result.frames.begin(), result.frames.end());
    }
    for (auto& f : session->finishDelayedFrames())
        frames.push_back(f);
    EXPECT_TRUE(someSampleGaveNothing);
    EXPECT_TRUE(someSampleGaveAnEarlierPicture);
    ASSERT_EQ(frames.size(), 50u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The pictures must come out in display order without a gap. At 512 units of 1/12800 s
        // each lasts 0.04 s, so picture 49 stands at 25088, or 1.96 s.
        EXPECT_EQ(frames[i].presentationTimeStamp, MediaTime(static_cast<std::int64_t>(512 * i), 12800));
        const auto key = frames[i].presentationTimeStamp.convertScale(12800).value;
        // Has to come before the lookup: operator[] would add an empty entry for an unknown time,
        // and the failure would then look like wrong pixels.
        ASSERT_TRUE(reference.count(key));
        EXPECT_EQ(bytesOf(*frames[i].imageBuffer), reference[key]) << i;
    }
}

// With frame threads the pictures come out later but the same; samples
// decoded for reference only give no picture of their own, and the pictures
// after them are still exact.
TEST(DecompressionSessionTest, FrameThreadsAndReferenceOnlyGiveExactPictures)
{
    const auto samples = readTrack("mf_gop.mp4");
    ASSERT_EQ(samples.size(), 50u);
    std::map<std::int64_t, std::vector<std::uint8_t>> reference;
    for (const auto& s : readTrack("mf_gop.mp4", VideoOutputSettings {}))
        reference[s->presentationTimeStamp().convertScale(12800).value] = bytesOf(*s->imageBuffer());
    auto session = DecompressionSession::make(*samples[0]->formatDescription(), {kPixelFormatBGRA, 0, 0, true, 4});
    std::set<std::int64_t> wanted;
    std::vector<DecompressionSession::Frame> frames;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The first ten samples are decoded for reference only. The times of the other forty are
        // collected from the samples themselves, so the expected set does not depend on when or in
        // which order pictures come out.
        const bool show = i >= 10;
        if (show)
            wanted.insert(samples[i]->presentationTimeStamp().convertScale(12800).value);
        auto result = session->decode(*samples[i], show ? DecompressionSession::DecodeMode::full
                                                        : DecompressionSession::DecodeMode::referenceOnly);
        EXPECT_EQ(result.status, 0);
        frames.insert(frames.end(), result.frames.begin(), result.frames.end());
    }
    for (auto& f : session->finishDelayedFrames())
        frames.push_back(f);
    std::set<std::int64_t> shown;
    for (const auto& f : frames) {
        const auto key = f.presentationTimeStamp.convertScale(12800).value;
        // insert reports false for a time already there, which catches a picture given twice. The
        // comparison of the sets at the end catches the opposite errors: a picture that is
        // missing, or one from a reference-only sample.
        EXPECT_TRUE(shown.insert(key).second);
        ASSERT_TRUE(reference.count(key));
        EXPECT_EQ(bytesOf(*f.imageBuffer), reference[key]) << key;
    }
    EXPECT_EQ(shown, wanted);
}

// The output size can change between samples: later pictures, those inside
// the decoder too, come out at the new size with the pixel aspect that keeps
// their shape; back to 0 × 0, at their own size; sizes the attributes refuse
// change nothing.
TEST(DecompressionSessionTest, OutputSizeChangesBetweenSamples)
{
    const auto samples = readTrack("mf_gop.mp4");
    // The three runs below index samples 0 to 29.
    ASSERT_GE(samples.size(), 30u);
    auto session = DecompressionSession::make(*samples[0]->formatDescription(), {kPixelFormatY420, 0, 0, true, 4});
    const int width = samples[0]->formatDescription()->dimensions.width;
    const int height = samples[0]->formatDescription()->dimensions.height;
    // Decodes the samples from from up to but not including to, and gives the distinct picture
    // sizes seen. The session carries its state from one call to the next, so the runs must follow
    // on without a gap. Each run must also release at least one picture, since an empty set does
    // not match the expected size.
    const auto sizesOf = [&](std::size_t from, std::size_t to) {
        std::set<std::pair<int, int>> sizes;
        for (std::size_t i = from; i < to; ++i)
            for (const auto& f : session->decode(*samples[i]).frames) {
                sizes.insert({f.imageBuffer->width(), f.imageBuffer->height()});
                // Pixel aspect times width over height is the shape as shown, and it has to stay
                // that of the source whatever the output size. The tolerance leaves room for sizes
                // rounded to whole pixels.
                EXPECT_NEAR(f.imageBuffer->pixelAspectRatio() * f.imageBuffer->width() / f.imageBuffer->height(),
                            static_cast<double>(width) / height, 0.02);
            }
        return sizes;
    };
    EXPECT_EQ(sizesOf(0, 10), (std::set<std::pair<int, int>> {{width, height}}));
    session->setOutputSize(width / 2, height / 2);
    // Zero stands for the picture's own size only when both sides are zero. A single zero is
    // refused just as a negative side is, and the half size set before stays in force.
    session->setOutputSize(-4, 8);  // refused
    session->setOutputSize(0, 8);   // refused
    EXPECT_EQ(session->attributes().width, width / 2);
    // The pictures the frame threads still held come out at the new size.
    EXPECT_EQ(sizesOf(10, 20), (std::set<std::pair<int, int>> {{width / 2, height / 2}}));
    session->setOutputSize(0, 0);
    auto own = sizesOf(20, 30);
    for (const auto& f : session->finishDelayedFrames())
        own.insert({f.imageBuffer->width(), f.imageBuffer->height()});
    EXPECT_EQ(own, (std::set<std::pair<int, int>> {{width, height}}));
}

// Six samples are decoded without output and four in full. The hidden ones still have to pass
// through the decoder, because later pictures may be built from them; only their pictures are held
// back.
TEST(DecompressionSessionTest, DecodeWithoutOutputKeepsReferencesButHidesThePicture)
{
    const auto samples = readTrack("mf_gop.mp4");
    auto session = DecompressionSession::make(*samples[0]->formatDescription());
    std::vector<MediaTime> times;
    std::vector<MediaTime> hidden;
    for (std::size_t i = 0; i < 10; ++i) {  // the first group of pictures
        const bool show = i >= 6;
        if (!show)
            hidden.push_back(samples[i]->presentationTimeStamp());
        auto result = session->decode(*samples[i], show ? DecompressionSession::DecodeMode::full
                                                        : DecompressionSession::DecodeMode::withoutOutput);
        EXPECT_EQ(result.status, 0);
        for (const auto& f : result.frames)
            times.push_back(f.presentationTimeStamp);
    }
    for (const auto& f : session->finishDelayedFrames())
        times.push_back(f.presentationTimeStamp);
    // Ten samples less the six hidden ones. The count shows that no wanted picture was lost, and
    // the loop below that none of the hidden times appears.
    EXPECT_EQ(times.size(), 4u);
    for (const auto& t : hidden)
        EXPECT_EQ(std::count(times.begin(), times.end(), t), 0);
}

// Samples that no other picture needs may be dropped, so fewer than 50 pictures come out. How many
// fewer depends on how the file was coded and is left open; what is fixed is that each key frame
// appears exactly once.
TEST(DecompressionSessionTest, DiscardingNonReferenceSamplesKeepsKeyFrames)
{
    const auto samples = readTrack("mf_gop.mp4");
    auto session = DecompressionSession::make(*samples[0]->formatDescription());
    std::vector<MediaTime> times;
    for (const auto& s : samples)
        for (const auto& f : session->decode(*s, DecompressionSession::DecodeMode::discardIfNonReference).frames)
            times.push_back(f.presentationTimeStamp);
    for (const auto& f : session->finishDelayedFrames())
        times.push_back(f.presentationTimeStamp);
    EXPECT_LT(times.size(), 50u);
    for (const auto& s : samples) {
        if (s->isSync()) {
            EXPECT_EQ(std::count(times.begin(), times.end(), s->presentationTimeStamp()), 1);
        }
    }
}

TEST(DecompressionSessionTest, FlushThenJumpToAnotherKeyFrame)
{
    const auto all = readTrack("mf_gop.mp4");
    auto session = DecompressionSession::make(*all[0]->formatDescription(), {kPixelFormat420v, 32, 24});
    for (std::size_t i = 0; i < 7; ++i)
        session->decode(*all[i]);
    // After seven samples the decoder may still hold pictures and references. The flush drops
    // them, so that none turns up among the pictures of the next run.
    session->flush();
    // A new run from the key frame at 1.2 s: its pictures only.
    const auto later = readTrack("mf_gop.mp4", {}, MediaTimeRange {MediaTime(12, 10), MediaTime(4, 10)});
    // After a flush there are no earlier pictures to refer to, so the new run can be decoded only
    // if it starts with a key frame.
    ASSERT_TRUE(later.front()->isSync());
    std::vector<DecompressionSession::Frame> frames;
    for (const auto& s : later)
        for (auto& f : session->decode(*s).frames)
            frames.push_back(f);
    for (auto& f : session->finishDelayedFrames())
        frames.push_back(f);
    // The range lasts 0.4 s, which is ten pictures of 0.04 s. An eleventh would be one left over
    // from before the flush.
    ASSERT_EQ(frames.size(), 10u);
    // 12 × 1280 is 15360, and 15360 / 12800 is 1.2 s, the start of the range.
    EXPECT_EQ(frames.front().presentationTimeStamp, MediaTime(12 * 1280, 12800));
    for (const auto& f : frames) {
        // The format and size asked for when the session was made must survive the flush.
        EXPECT_EQ(f.imageBuffer->pixelFormatType(), kPixelFormat420v);
        EXPECT_EQ(f.imageBuffer->width(), 32);
        EXPECT_EQ(f.imageBuffer->height(), 24);
    }
}

TEST(DecompressionSessionTest, OtherCodecs)
{
    struct Case {
        const char* file;
        int width, height;
    };
    for (const Case& c : {Case {"mf_hevc.mov", 160, 120}, Case {"mf_prores.mov", 64, 48}, Case {"mf_vp9.mp4", 160, 120}}) {
        SCOPED_TRACE(c.file);
        const auto samples = readTrack(c.file);
        ASSERT_FALSE(samples.empty());
        auto session = DecompressionSession::make(*samples[0]->formatDescription());
        std::size_t count = 0;
        for (const auto& s : samples) {
            auto result = session->decode(*s);
            EXPECT_EQ(result.status, 0);
            count += result.frames.size();
            for (const auto& f : result.frames) {
                EXPECT_EQ(f.imageBuffer->width(), c.width);
                EXPECT_EQ(f.imageBuffer->height(), c.height);
            }
        }
        count += session->finishDelayedFrames().size();
        // One picture for each sample is expected over the whole run, not from each call, since a
        // codec may hold pictures until the session is drained.
        EXPECT_EQ(count, samples.size());
    }
}

// Bad samples and bad set-up are reported in different ways: decode gives a status and the session
// stays usable, while make throws PlatformError because there is no session to return.
TEST(DecompressionSessionTest, BadInputIsReportedNotFatal)
{
    const auto samples = readTrack("mf_gop.mp4");
    auto session = DecompressionSession::make(*samples[0]->formatDescription());
    // A fixed pattern, so a failure repeats from run to run. The cast keeps the low eight bits:
    // index 7 gives 270, stored as 14.
    std::vector<std::uint8_t> junk(512);
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Time and format description are valid here, so the sample gets as far as its data and only
    // the bytes are bad.
    SampleBuffer::Contents c;
    c.presentationTimeStamp = MediaTime(0, 12800);
    c.formatDescription = samples[0]->formatDescription();
    c.dataBuffer = BlockBuffer::copying(junk.data(), junk.size());
    for (int i = 0; i < 5; ++i)
        session->decode(SampleBuffer(c));
    // Clears out whatever the junk left in the decoder. The session must accept new samples after
    // being drained, which the run below relies on.
    session->finishDelayedFrames();
    SampleBuffer::Contents empty;
    // This sample has neither data nor a format description, and the answer must be a negative
    // status rather than an exception.
    EXPECT_LT(session->decode(SampleBuffer(empty)).status, 0);
    // Still decodes a proper run afterwards.
    std::size_t count = 0;
    // The first ten samples form a complete group that starts with a key frame, so they need
    // nothing from what was decoded before.
    for (std::size_t i = 0; i < 10; ++i)
        count += session->decode(*samples[i]).frames.size();
    count += session->finishDelayedFrames().size();
    EXPECT_EQ(count, 10u);

    FormatDescription bare;
    EXPECT_THROW(DecompressionSession::make(bare), PlatformError);
    EXPECT_THROW(DecompressionSession::make(*samples[0]->formatDescription(), {FormatDescription::fourCC("2vuy")}),
                 PlatformError);
    auto audio = Asset::make(media("mf_tone.m4a"));
    EXPECT_THROW(DecompressionSession::make(*audio->tracks().at(0)->formatDescriptions().at(0)), PlatformError);
    // A session that already exists answers no to an audio description, where make throws for the
    // same one.
    EXPECT_FALSE(session->canAcceptFormatDescription(*audio->tracks().at(0)->formatDescriptions().at(0)));
}

// Pictures leave the session with zero row padding in every output format,
// whatever the converter's vector routines wrote past a row's last pixel
// (widths that leave padding in the planes: 321×241 FFV1, 160×120 H.264),
// and pictures let go are reused for later ones rather than new memory taken
// for each.
TEST(DecompressionSessionTest, PicturesHaveZeroRowPaddingAndAreRecycled)
{
    for (const char* file : {"odd_321x241.mkv", "h264_copy.ts"})
    for (auto format : {kPixelFormatBGRA, kPixelFormat420v, kPixelFormatY420}) {
        SCOPED_TRACE(std::string(file) + " " + std::to_string(format));
        const auto samples = readTrack(file);
        ASSERT_GE(samples.size(), 4u);
        auto session = DecompressionSession::make(*samples[0]->formatDescription(), {format, 0, 0});
        std::vector<const PixelBuffer*> released;
        int recycled = 0;
        for (const auto& s : samples) {
            // The result of decode lives only as long as this loop, so its pictures are let go
            // before the next sample is decoded. Keeping them in a container would hold their
            // memory and leave nothing to reuse.
            for (const auto& f : session->decode(*s).frames) {
                const auto& b = f.imageBuffer;
                ASSERT_TRUE(b);
                // A packed buffer may report no planes. Taking at least one lets the same loop
                // check its single block of rows as plane 0.
                const std::size_t planes = std::max<std::size_t>(1, b->planeCount());
                for (std::size_t i = 0; i < planes; ++i) {
                    // Bytes for each position of a plane: four for a BGRA pixel, two in the second
                    // plane of 420v, where both colour samples lie side by side, and one
                    // elsewhere. A 420v colour plane 160 positions wide thus uses 320 bytes, and
                    // padding starts after them.
                    const std::size_t sampleBytes =
                        format == kPixelFormatBGRA ? 4 : (format == kPixelFormat420v && i == 1 ? 2 : 1);
                    const std::size_t used = b->widthOfPlane(i) * sampleBytes;
                    for (std::size_t row = 0; row < b->heightOfPlane(i); ++row) {
                        const std::uint8_t* line = b->baseAddressOfPlane(i) + row * b->bytesPerRowOfPlane(i);
                        for (std::size_t x = used; x < b->bytesPerRowOfPlane(i); ++x)
                            ASSERT_EQ(line[x], 0) << "plane " << i << " row " << row << " byte " << x;
                    }
                }
                // An address seen before means a buffer has come back. The list holds plain
                // pointers, which do not keep pictures alive and are compared but not followed.
                // The comparison with 0 adds at most one for each picture, however often its
                // address is in the list, and the picture's own address is added only afterwards.
                recycled += std::count(released.begin(), released.end(), b.get()) > 0;
                released.push_back(b.get());
            }
        }
        // All but the few pictures the decoder holds for reordering.
        EXPECT_GE(recycled, static_cast<int>(samples.size()) - 8);
    }
}

// A decoder with threads of its own (dav1d) can refuse a sample while no
// picture is ready yet: no sample is lost for it, so every picture comes
// out, through the decoded-picture reader and through a session alike.
TEST(DecompressionSessionTest, BusyThreadedDecoderLosesNoPicture)
{
    for (const char* file : {"av1_opus.mkv", "av1_aac.mp4", "av1_silent.mkv"}) {
        SCOPED_TRACE(file);
        // The AV1 files exist only where an encoder could make them. On CI a missing one is a
        // failure; elsewhere the test is skipped, and since the skip returns from the whole test,
        // the files after it are not tried either.
        if (!std::ifstream(media(file)).good()) {
            ASSERT_FALSE(lumivex::testing::underCi()) << "CI's ffmpeg has an AV1 encoder, yet no " << file;
            GTEST_SKIP() << "no AV1 encoder made " << file;
        }
        const auto decoded = readTrack(file, VideoOutputSettings {kPixelFormatBGRA});
        EXPECT_EQ(decoded.size(), 30u);

        const auto samples = readTrack(file);
        ASSERT_EQ(samples.size(), 30u);
        auto session = DecompressionSession::make(*samples[0]->formatDescription());
        std::size_t pictures = 0;
        for (const auto& s : samples) {
            const auto result = session->decode(*s);
            // The status must stay 0 even when the decoder is busy, so a refusal for the moment
            // has to be dealt with inside decode and the caller never has to send a sample twice.
            EXPECT_EQ(result.status, 0);
            pictures += result.frames.size();
        }
        pictures += session->finishDelayedFrames().size();
        // Thirty samples must give thirty pictures; a sample dropped during a refusal would leave
        // the sum short.
        EXPECT_EQ(pictures, 30u);
    }
}
