/*
 * Reads small media clips through a reader and checks what comes out: the packets as stored,
 * decoded pictures and linear PCM, together with the reader's final status. Most tests go through
 * one helper that opens a clip, picks the first track of a kind, attaches an output and starts the
 * reading; they then draw samples until the output returns null and look at the status only after
 * that, since null alone does not tell an end from a cancellation or a failure. Settings left
 * empty give the stored packets, while video or audio settings ask for decoding. The rest cover
 * time ranges, cancelling from a second thread, the rules for setting up a reader, and damaged or
 * truncated files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderAudioMixOutput.h"
#include "Platform/Media/AssetReaderTrackOutput.h"
#include "Platform/Media/AssetReaderVideoCompositionOutput.h"

using platform::MediaTime;
using platform::MediaTimeRange;
using platform::PlatformError;
using namespace platform::media;

namespace {

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

// Shares ownership of the three objects for the length of a test, so a test can draw from the
// output and still ask the reader for its status. Members are destroyed in reverse order: the
// output's reference goes first, the asset's last.
struct Opened {
    std::shared_ptr<Asset> asset;
    std::shared_ptr<AssetReader> reader;
    std::shared_ptr<AssetReaderTrackOutput> output;
};

// Settings left at their default ask for the stored packets. The order matters: the range has to
// be set before the reading starts, because a reader that is already reading throws on
// setTimeRange, as ReaderLifecycleRules checks.
Opened openTrack(const std::string& file, MediaType type, OutputSettings settings = {},
                 std::optional<MediaTimeRange> range = std::nullopt)
{
    Opened o;
    o.asset = Asset::make(media(file));
    o.reader = AssetReader::make(o.asset);
    if (range)
        o.reader->setTimeRange(*range);
    // A clip without a track of this type makes at(0) throw, which ends the test there instead of
    // going on with a null track.
    o.output = AssetReaderTrackOutput::make(o.asset->tracks(type).at(0), std::move(settings));
    o.output->setAlwaysCopiesSampleData(false);
    // EXPECT and not ASSERT, as an ASSERT can only be used in a function returning void. A refused
    // output or start is recorded as a failure and the caller still gets the objects.
    EXPECT_TRUE(o.reader->canAddOutput(o.output));
    o.reader->addOutput(o.output);
    EXPECT_TRUE(o.reader->startReading());
    return o;
}

// Draws until null and keeps the samples alive together. An empty result can mean an empty range,
// a cancellation or a failure, so callers check the reader's status next to it.
std::vector<std::shared_ptr<SampleBuffer>> readAll(AssetReaderOutput& output)
{
    std::vector<std::shared_ptr<SampleBuffer>> samples;
    while (auto s = output.copyNextSampleBuffer())
        samples.push_back(std::move(s));
    return samples;
}

MediaTimeRange range(double start, double duration)
{
    // With 600 units a second, times given in hundredths are exact: 0.79 s is 474/600 and 0.05 s
    // is 30/600, so no rounding moves a range's edge across a picture or an audio frame.
    return MediaTimeRange {MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(duration, 600)};
}

// Shifts each byte in from the right, most significant first: 00 01 5F 90 becomes 90000. Four
// bytes pass through int32_t so that a negative 32-bit value keeps its sign when widened.
std::int64_t bigEndian(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return n == 4 ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v);
}

} // namespace

// The first sample of a timecode track holds the frame number of the first
// picture, big-endian.
TEST(AssetReaderTest, FirstTimecodeSample)
{
    struct Case {
        const char* file;
        std::int64_t frameNumber;
    };
    for (const Case& c : {Case {"mf_tc25.mov", 90000}, Case {"mf_tc2997df.mp4", 17982}}) {
        SCOPED_TRACE(c.file);
        auto o = openTrack(c.file, MediaType::timecode);
        auto sample = o.output->copyNextSampleBuffer();
        ASSERT_TRUE(sample);
        ASSERT_TRUE(sample->dataBuffer());
        // Checked before the bytes are read, since bigEndian takes four of them without knowing
        // the buffer's length.
        ASSERT_GE(sample->dataBuffer()->dataLength(), 4u);
        EXPECT_EQ(bigEndian(sample->dataBuffer()->data(), 4), c.frameNumber);
        ASSERT_TRUE(sample->formatDescription());
        EXPECT_EQ(sample->formatDescription()->mediaSubTypeString(), "tmcd");
        // The reading is broken off after one sample. From then on the output gives null, whether
        // or not the track holds more.
        o.reader->cancelReading();
        EXPECT_EQ(o.reader->status(), AssetReader::Status::cancelled);
        EXPECT_FALSE(o.output->copyNextSampleBuffer());
    }
}

TEST(AssetReaderTest, PassthroughDeliversPacketsInDecodeOrderWithSyncFlags)
{
    auto o = openTrack("mf_gop.mp4", MediaType::video);
    const auto samples = readAll(*o.output);
    EXPECT_EQ(o.reader->status(), AssetReader::Status::completed);
    ASSERT_EQ(samples.size(), 50u);
    int sync = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& s = *samples[i];
        ASSERT_TRUE(s.dataBuffer());
        EXPECT_GT(s.dataBuffer()->dataLength(), 0u);
        EXPECT_EQ(s.formatDescription()->mediaSubTypeString(), "avc1");
        // Decode times must rise strictly, so two packets with the same time fail as well. The
        // first packet has nothing before it to compare with.
        if (i > 0) {
            EXPECT_GT(s.decodeTimeStamp(), samples[i - 1]->decodeTimeStamp());
        }
        // The 1e-9 keeps a time that falls a hair short of a multiple of 0.4 from failing: 1.2
        // held as 1.19999… would leave a remainder near 0.4 instead of near 0.
        if (s.isSync()) {
            ++sync;
            // Key frames every 10 pictures (0.4 s).
            EXPECT_NEAR(std::fmod(s.presentationTimeStamp().seconds() + 1e-9, 0.4), 0, 1e-6);
        }
    }
    EXPECT_EQ(sync, 5);
    // B-frames: presentation order differs from decode order.
    bool reordered = false;
    // A single packet shown earlier than the one delivered before it is enough. If packets came
    // sorted by presentation time this would stay false.
    for (std::size_t i = 1; i < samples.size(); ++i)
        reordered = reordered || samples[i]->presentationTimeStamp() < samples[i - 1]->presentationTimeStamp();
    EXPECT_TRUE(reordered);
}

TEST(AssetReaderTest, PassthroughRangeStartsAtKeyFrameAtOrBeforeStart)
{
    struct Case {
        double start;
        double duration;
        double firstKey;
    };
    // A start just before a key frame falls back to the previous one: 0.79 gives 0.4, while 0.8
    // lies on a key frame and gives 0.8 itself. The durations 2.0 and 5 run past the clip's end at
    // 2.0 s.
    for (const Case& c : {Case {0.5, 0.3, 0.4}, Case {0.8, 0.2, 0.8}, Case {0.79, 2.0, 0.4}, Case {1.9, 5, 1.6},
                          Case {0.0, 0.1, 0.0}}) {
        SCOPED_TRACE(c.start);
        auto o = openTrack("mf_gop.mp4", MediaType::video, {}, range(c.start, c.duration));
        const auto samples = readAll(*o.output);
        ASSERT_FALSE(samples.empty());
        EXPECT_TRUE(samples.front()->isSync());
        EXPECT_NEAR(samples.front()->presentationTimeStamp().seconds(), c.firstKey, 1e-9);
        const double end = c.start + c.duration;
        for (const auto& s : samples)
            EXPECT_LT(s->presentationTimeStamp().seconds(), end + 1e-9);
        // Every picture inside the range was delivered.
        int inside = 0;
        // Counted from the key frame and not from c.start, because the packets between the two are
        // needed to decode the first picture wanted and are delivered too.
        for (const auto& s : samples)
            if (s->presentationTimeStamp().seconds() >= c.firstKey - 1e-9)
                ++inside;
        // The end is held to the clip's 2.0 s, at 25 pictures a second. From 0.5 for 0.3 s: (0.8 -
        // 0.4) * 25 = 10 pictures. From 0.0 for 0.1 s: 2.5 rounds up to 3, at 0, 0.04 and 0.08.
        // The 1e-6 keeps a product slightly above a whole number from rounding up to one more.
        EXPECT_EQ(inside, static_cast<int>(std::ceil((std::min(end, 2.0) - c.firstKey) * 25 - 1e-6)));
        EXPECT_EQ(o.reader->status(), AssetReader::Status::completed);
    }
}

// MPEG-TS seeks by any timestamp, not by key frames: the reader still starts
// at the key frame before the start (key frames every 0.48 s from 0.01 s,
// the stream starting 11.39 s into the clock).
TEST(AssetReaderTest, PassthroughRangeInTransportStream)
{
    for (double start : {1.2, 0.98, 0.5, 1.96, 0.3}) {
        SCOPED_TRACE(start);
        auto o = openTrack("mpeg2_mp2.ts", MediaType::video, {}, range(start, 0.3));
        const auto samples = readAll(*o.output);
        ASSERT_FALSE(samples.empty());
        EXPECT_TRUE(samples.front()->isSync());
        double expected = 0.010;
        // The keys rise, so the last one not after the start wins: for 1.2 both 0.490 and 0.970
        // qualify and 1.450 does not, giving 0.970. A start of 0.3 lies before all four and keeps
        // 0.010.
        for (double key : {0.490, 0.970, 1.450, 1.930})
            if (key <= start)
                expected = key;
        EXPECT_NEAR(samples.front()->presentationTimeStamp().seconds(), expected, 2e-3);
    }
}

TEST(AssetReaderTest, RangeBeyondTheEndGivesNothingDecoded)
{
    // The clip is 2 s long and the tone 0.2 s, so both ranges begin after the last sample. That
    // counts as a finished reading, not as an error.
    auto o = openTrack("mf_gop.mp4", MediaType::video, VideoOutputSettings {}, range(3.0, 1.0));
    EXPECT_TRUE(readAll(*o.output).empty());
    EXPECT_EQ(o.reader->status(), AssetReader::Status::completed);
    auto pcm = openTrack("mf_tone.wav", MediaType::audio, AudioOutputSettings {}, range(1.0, 1.0));
    EXPECT_TRUE(readAll(*pcm.output).empty());
    EXPECT_EQ(pcm.reader->status(), AssetReader::Status::completed);
}

// Decoded pictures equal what ffmpeg's own conversion to BGRA gives.
TEST(AssetReaderTest, DecodedPicturesMatchFFmpegBGRA)
{
    std::ifstream in(media("mf_gop_bgra.raw"), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration. A reference file that cannot be opened gives an empty vector, which
    // the size check below catches.
    const std::vector<std::uint8_t> reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t frameBytes = 64 * 48 * 4;
    ASSERT_EQ(reference.size(), frameBytes * 6);

    auto o = openTrack("mf_gop.mp4", MediaType::video, VideoOutputSettings {kPixelFormatBGRA});
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        auto s = o.output->copyNextSampleBuffer();
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->presentationTimeStamp().seconds(), f * 0.04, 1e-9);
        // 512/12800 is 0.04 s, the same step the presentation times take.
        EXPECT_EQ(s->duration(), MediaTime(512, 12800));
        const auto& image = s->imageBuffer();
        ASSERT_TRUE(image);
        ASSERT_EQ(image->pixelFormatType(), kPixelFormatBGRA);
        ASSERT_EQ(image->width(), 64);
        ASSERT_EQ(image->height(), 48);
        EXPECT_EQ(s->formatDescription()->mediaSubType, kPixelFormatBGRA);
        image->lockBaseAddress(PixelBuffer::readOnly);
        int worst = 0;
        double total = 0;
        for (int y = 0; y < 48; ++y) {
            // Rows are found through bytesPerRow because the picture's rows may be padded; the
            // reference is packed tightly at 64 * 4 = 256 bytes a row.
            const std::uint8_t* row = image->baseAddress() + y * image->bytesPerRow();
            const std::uint8_t* ref = reference.data() + f * frameBytes + y * 64 * 4;
            for (int x = 0; x < 64 * 4; ++x) {
                const int d = std::abs(int(row[x]) - int(ref[x]));
                worst = std::max(worst, d);
                total += d;
            }
        }
        image->unlockBaseAddress(PixelBuffer::readOnly);
        // Two limits together: single bytes may differ by up to 2 from rounding, but the mean must
        // stay below 0.5. A whole picture off by 1 would pass the first limit and fail the second.
        EXPECT_LE(worst, 2);
        EXPECT_LT(total / frameBytes, 0.5);
    }
}

TEST(AssetReaderTest, DecodedPicturesInNV12FromThePictureShownAtTheStart)
{
    auto o = openTrack("mf_gop.mp4", MediaType::video, VideoOutputSettings {kPixelFormat420v}, range(0.5, 0.2));
    // Undecoded, this range would begin at the key frame at 0.4. Decoded, the pictures before the
    // one on show at 0.5 are not handed out.
    const auto samples = readAll(*o.output);
    EXPECT_EQ(o.reader->status(), AssetReader::Status::completed);
    ASSERT_EQ(samples.size(), 6u);  // 0.48 (shown at 0.5) to 0.68
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_NEAR(samples[i]->presentationTimeStamp().seconds(), 0.48 + 0.04 * i, 1e-9);
        const auto& image = samples[i]->imageBuffer();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelFormatType(), kPixelFormat420v);
        EXPECT_EQ(image->planeCount(), 2u);
        EXPECT_EQ(image->widthOfPlane(0), 64u);
    }
}

TEST(AssetReaderTest, LinearPCMInEachLayout)
{
    struct Case {
        const char* file;
        AudioOutputSettings settings;
        double rate;
        unsigned channels;
        std::int64_t frames;
        double level;
    };
    // The frame counts are 0.2 s at each file's rate: 9600 / 48000 and 8820 / 44100.
    const Case cases[] = {
        // The generator's sine is at 1/8; spread to two channels, at 1/8 × √½.
        {"mf_tone.wav", {32, true, false, false}, 48000, 2, 9600, 0.0884},
        {"mf_tone.wav", {16, false, false, true}, 48000, 2, 9600, 0.0884},
        {"mf_tone.aiff", {32, true, false, true}, 44100, 1, 8820, 0.125},
        {"mf_tone.caf", {16, false, false, false}, 48000, 1, 9600, 0.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.settings.isFloat ? " float" : " int16"));
        auto o = openTrack(c.file, MediaType::audio, c.settings);
        const auto samples = readAll(*o.output);
        EXPECT_EQ(o.reader->status(), AssetReader::Status::completed);
        ASSERT_FALSE(samples.empty());
        std::int64_t total = 0;
        double peak = 0;
        for (const auto& s : samples) {
            ASSERT_TRUE(s->pcmFormat());
            const auto& f = *s->pcmFormat();
            EXPECT_EQ(f.sampleRate, c.rate);
            EXPECT_EQ(f.channelCount, c.channels);
            EXPECT_EQ(f.interleaved, !c.settings.isNonInterleaved);
            // The time expected is the number of frames handed out so far over the rate, so a gap,
            // an overlap or a repeated chunk shows up at the next sample.
            EXPECT_EQ(s->presentationTimeStamp(), MediaTime(total, static_cast<std::int32_t>(c.rate)));
            EXPECT_EQ(s->dataBuffer()->dataLength(), s->numSamples() * c.channels * f.bytesPerSample());
            EXPECT_EQ(s->formatDescription()->mediaSubTypeString(), "lpcm");
            // Channel 0 through the platform's copy call.
            std::vector<std::vector<std::uint8_t>> planes(f.interleaved ? 1 : c.channels,
                std::vector<std::uint8_t>(s->numSamples() * f.bytesPerSample() * (f.interleaved ? c.channels : 1)));
            // One buffer for interleaved data, holding the channels together, otherwise one per
            // channel. The pointers lead into these buffers, so planes must not be resized before
            // the copy.
            std::vector<void*> pointers;
            for (auto& p : planes)
                pointers.push_back(p.data());
            ASSERT_TRUE(s->copyPCMData(0, s->numSamples(), pointers.data(), pointers.size()));
            for (std::int64_t i = 0; i < s->numSamples(); ++i) {
                // Index of channel 0 in frame i: interleaved stereo has it at every second value,
                // so frame 3 is at 6; in a plane of its own it is simply at 3.
                const std::size_t at = f.interleaved ? i * c.channels : i;
                double v = 0;
                if (f.sampleType == LinearPCMFormat::SampleType::float32) {
                    float x;
                    std::memcpy(&x, planes[0].data() + at * 4, 4);
                    v = x;
                } else {
                    // Copied out with memcpy, since the plane is a byte buffer and reading it
                    // through another type's pointer would be undefined.
                    std::int16_t x;
                    std::memcpy(&x, planes[0].data() + at * 2, 2);
                    // Brings integers to the float scale, so one expected level serves both
                    // formats: 4096 becomes 0.125.
                    v = x / 32768.0;
                }
                peak = std::max(peak, std::abs(v));
            }
            total += s->numSamples();
        }
        EXPECT_EQ(total, c.frames);
        EXPECT_NEAR(peak, c.level, 0.002);
    }
}

TEST(AssetReaderTest, LinearPCMIsTrimmedExactlyToTheRange)
{
    AudioOutputSettings settings;
    auto o = openTrack("mf_tone.wav", MediaType::audio, settings, range(0.05, 0.1));
    const auto samples = readAll(*o.output);
    ASSERT_FALSE(samples.empty());
    // The cut is exact to the frame, wherever the file's packets begin: 0.05 s * 48000 = 2400, and
    // the 0.1 s asked for makes 4800 frames in total.
    EXPECT_EQ(samples.front()->presentationTimeStamp(), MediaTime(2400, 48000));
    std::int64_t total = 0;
    for (const auto& s : samples)
        total += s->numSamples();
    EXPECT_EQ(total, 4800);

    // Compressed audio decodes to about its duration, from the media's zero
    // (the encoder's priming samples are not handed out).
    auto aac = openTrack("mf_tone.m4a", MediaType::audio, settings);
    // Starts the count again for the second file, which is read without a range.
    total = 0;
    const auto aacSamples = readAll(*aac.output);
    ASSERT_FALSE(aacSamples.empty());
    EXPECT_EQ(aacSamples.front()->presentationTimeStamp(), MediaTime::zero);
    for (const auto& s : aacSamples)
        total += s->numSamples();
    // The tolerance of 1100 frames is a little more than one AAC packet of 1024, so the padding
    // that fills up the last packet may be handed out or not.
    EXPECT_NEAR(static_cast<double>(total), 48000, 1100);
    EXPECT_EQ(aac.reader->status(), AssetReader::Status::completed);
}

// PCM files whose header does not state where the data ends (written to a
// pipe), and one cut inside its last frame: every whole frame is handed out
// and the reading ends as a complete one.
TEST(AssetReaderTest, PCMWithoutAStatedEndGivesEveryFrame)
{
    struct Case {
        const char* file;
        std::int64_t frames;
    };
    for (const Case& c : {Case {"an_streamed.wav", 88200}, Case {"an_streamed_zero.wav", 88200},
                          Case {"an_cut.wav", 149924 / 4}}) {
        SCOPED_TRACE(c.file);
        auto o = openTrack(c.file, MediaType::audio, AudioOutputSettings {});
        std::int64_t total = 0;
        // Counts frames and not samples, so the result does not depend on how the data is split.
        // For the cut file 149924 / 4 = 37481 frames are expected.
        for (const auto& s : readAll(*o.output))
            total += s->numSamples();
        EXPECT_EQ(total, c.frames);
        EXPECT_EQ(o.reader->status(), AssetReader::Status::completed);
        EXPECT_FALSE(o.reader->error().has_value());
    }
}

TEST(AssetReaderTest, CancellationFromAnotherThreadStopsReading)
{
    auto o = openTrack("mf_gop.mp4", MediaType::video, VideoOutputSettings {kPixelFormatBGRA});
    std::mutex m;
    std::condition_variable cv;
    int delivered = 0;
    bool cancelled = false;
    std::thread readerThread([&] {
        while (auto s = o.output->copyNextSampleBuffer()) {
            std::unique_lock lock(m);
            ++delivered;
            cv.notify_all();
            // Lets the thread run on for the first two pictures and parks it at the third, outside
            // the output, until the reader has been cancelled. The clip must hold at least three
            // pictures, or the main thread would go on waiting below.
            cv.wait(lock, [&] { return cancelled || delivered < 3; });
        }
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return delivered >= 3; });
    }
    // Has to come before the flag is set. The other way round, the woken thread could fetch a
    // fourth picture before the cancellation took hold, and the count of exactly 3 would not be
    // certain.
    o.reader->cancelReading();
    {
        std::lock_guard lock(m);
        // Set under the mutex, so the change cannot slip in between the thread's test of the
        // condition and its going to sleep, which would lose the wake-up.
        cancelled = true;
    }
    cv.notify_all();
    readerThread.join();
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(o.reader->status(), AssetReader::Status::cancelled);
    // A cancellation is not a failure: the reader ends with a status of its own and no error.
    EXPECT_FALSE(o.reader->error().has_value());
    EXPECT_FALSE(o.output->copyNextSampleBuffer());
}

TEST(AssetReaderTest, CancellationRacesWithReading)
{
    // A reader busy decoding on several threads while another cancels: every
    // reader stops and nothing is left running.
    for (int round = 0; round < 4; ++round) {
        auto o = openTrack("mf_two_video.mov", MediaType::video, VideoOutputSettings {kPixelFormatBGRA});
        std::atomic<int> count {0};
        std::thread a([&] {
            while (o.output->copyNextSampleBuffer())
                ++count;
        });
        std::thread b([&] { o.reader->cancelReading(); });
        a.join();
        b.join();
        // Either end is right, because the cancellation may arrive only after the last picture was
        // drawn. The status is read after both threads are joined, so it no longer changes under
        // the check.
        EXPECT_TRUE(o.reader->status() == AssetReader::Status::cancelled
                    || o.reader->status() == AssetReader::Status::completed);
        EXPECT_FALSE(o.output->copyNextSampleBuffer());
    }
}

TEST(AssetReaderTest, TruncatedFileGivesFailedReader)
{
    // The first settings are empty and read the stored packets, the second decode them: the
    // missing data has to be reported on both paths.
    for (const OutputSettings& settings : {OutputSettings {}, OutputSettings {VideoOutputSettings {}}}) {
        auto o = openTrack("mf_truncated.mp4", MediaType::video, settings);
        const auto samples = readAll(*o.output);
        EXPECT_LT(samples.size(), 25u);
        EXPECT_EQ(o.reader->status(), AssetReader::Status::failed);
        // ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(o.reader->error().has_value());
        EXPECT_FALSE(o.reader->error()->localizedDescription().empty());
        EXPECT_FALSE(o.output->copyNextSampleBuffer());
    }
}

TEST(AssetReaderTest, ReaderLifecycleRules)
{
    auto asset = Asset::make(media("mf_gop.mp4"));
    // The same file opened twice. The two assets have equal tracks, but a reader takes only those
    // of the asset object it was made with.
    auto other = Asset::make(media("mf_gop.mp4"));
    auto reader = AssetReader::make(asset);
    EXPECT_EQ(reader->status(), AssetReader::Status::unknown);
    // A start refused for want of outputs does not use the reader up: the same one is given an
    // output and started further down.
    EXPECT_FALSE(reader->startReading());  // no outputs
    EXPECT_EQ(reader->timeRange().start, MediaTime::zero);
    EXPECT_TRUE(reader->timeRange().duration.isPositiveInfinity());

    // A track of another asset, unsupported settings, wrong media type.
    EXPECT_FALSE(reader->canAddOutput(AssetReaderTrackOutput::make(other->tracks().at(0))));
    EXPECT_FALSE(reader->canAddOutput(AssetReaderTrackOutput::make(
        asset->tracks().at(0), VideoOutputSettings {FormatDescription::fourCC("2vuy")})));
    EXPECT_FALSE(
        reader->canAddOutput(AssetReaderTrackOutput::make(asset->tracks().at(0), AudioOutputSettings {})));
    auto wav = Asset::make(media("mf_tone.wav"));
    EXPECT_FALSE(AssetReader::make(wav)->canAddOutput(
        AssetReaderTrackOutput::make(wav->tracks().at(0), AudioOutputSettings {24, false, false, false})));
    EXPECT_THROW(reader->setTimeRange(MediaTimeRange {MediaTime::zero, MediaTime(-1, 1)}), PlatformError);

    auto output = AssetReaderTrackOutput::make(asset->tracks().at(0));
    reader->addOutput(output);
    EXPECT_FALSE(reader->canAddOutput(output));  // once
    EXPECT_TRUE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReader::Status::reading);
    // A second start is answered with false and leaves the first reading going, whereas changing
    // the range or adding an output while reading throws.
    EXPECT_FALSE(reader->startReading());
    EXPECT_THROW(reader->setTimeRange(range(0, 1)), PlatformError);
    EXPECT_THROW(reader->addOutput(AssetReaderTrackOutput::make(asset->tracks().at(0))), PlatformError);

    // Readers refuse assets that cannot be read.
    EXPECT_THROW(AssetReader::make(Asset::make(media("no-such-file.mp4"))), PlatformError);
}

// Files damaged at many places (header, index, picture data): loading and
// reading every track ends, completed or failed, and never crashes.
TEST(AssetReaderTest, DamagedFilesEndCompletedOrFailed)
{
    std::ifstream in(media("mf_gop.mp4"), std::ios::binary);
    const std::vector<char> original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Makes sure the 900-byte span used below lies inside the file, so that the offset counted
    // back from the end cannot wrap below zero.
    ASSERT_GT(original.size(), 2000u);
    const std::string path = std::string(LUMIVEX_TEST_MEDIA_DIR) + "/asset_reader_damaged.mov";
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so each run damages the same bytes and a
    // failing variant can be repeated. The arithmetic wraps at 32 bits; the lowest 8 bits are
    // dropped because they repeat after short periods.
    auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int variant = 0; variant < 8; ++variant) {
        SCOPED_TRACE(variant);
        std::vector<char> bytes = original;
        // Damage near the end (where the movie header is) or anywhere.
        for (int i = 0; i < 24; ++i) {
            // Even variants strike only the last 900 bytes, odd ones anywhere from the first byte
            // to the last. The same place may be hit more than once.
            const std::size_t span = variant % 2 == 0 ? 900 : bytes.size();
            const std::size_t at = bytes.size() - 1 - random() % span;
            bytes[at] = static_cast<char>(random());
        }
        {
            // The stream lives in a block of its own so that it is flushed and closed before the
            // asset opens the file. Truncating replaces the previous variant's bytes.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        auto asset = Asset::make(path);
        // Refusing the damaged file at loading is an accepted outcome, so the variant ends here
        // without a failure.
        if (asset->loadError() || !asset->isReadable())
            continue;
        for (const auto& track : asset->tracks()) {
            // Each track is read as stored packets, and once more decoded if it says it can be. A
            // fresh reader is made for each round, since outputs cannot be added to one that has
            // started.
            std::vector<OutputSettings> settings {OutputSettings {}};
            if (track->mediaType() == MediaType::video && track->isDecodable())
                settings.push_back(VideoOutputSettings {});
            if (track->mediaType() == MediaType::audio && track->isDecodable())
                settings.push_back(AudioOutputSettings {});
            for (const auto& s : settings) {
                auto reader = AssetReader::make(asset);
                auto output = AssetReaderTrackOutput::make(track, s);
                if (!reader->canAddOutput(output))
                    continue;
                reader->addOutput(output);
                if (!reader->startReading()) {
                    EXPECT_EQ(reader->status(), AssetReader::Status::failed);
                    continue;
                }
                // The samples themselves are not checked, as the damage decides how many there
                // are. What counts is that the loop ends and leaves one of the two final statuses.
                readAll(*output);
                EXPECT_TRUE(reader->status() == AssetReader::Status::completed
                            || reader->status() == AssetReader::Status::failed)
                    << statusName(reader->status());
            }
        }
    }
    std::remove(path.c_str());
}

// A file whose media data is damaged all through (one byte in every 3000
// inverted, the index whole), as a worn card leaves it: the decoders conceal
// or leave out the damaged samples, and reading goes on to the end of the
// file instead of stopping at the first one. Pictures and sound, decoded by
// each kind of output.
TEST(AssetReaderTest, DamagedSamplesAreLeftOutAndReadingGoesOnToTheEnd)
{
    for (const MediaType type : {MediaType::video, MediaType::audio}) {
        SCOPED_TRACE(type == MediaType::video ? "pictures" : "sound");
        OutputSettings settings {};
        if (type == MediaType::video)
            settings = VideoOutputSettings {};
        else
            settings = AudioOutputSettings {};
        auto o = openTrack("dmg_flipped.mp4", type, settings);
        std::size_t count = 0;
        MediaTime last = MediaTime::invalid;
        // Sum of the sound's durations. The last time stamp alone would not show a hole in the
        // middle; the sum falls short if a packet is dropped without silence in its place.
        double heard = 0;
        while (auto sample = o.output->copyNextSampleBuffer()) {
            ++count;
            last = sample->presentationTimeStamp();
            if (type == MediaType::audio)
                heard += sample->duration().seconds();
        }
        EXPECT_EQ(o.reader->status(), AssetReader::Status::completed)
            << (o.reader->error() ? o.reader->error()->description() : std::string());
        // Stays invalid if no sample came at all, and the comparisons in seconds below would then
        // mean nothing.
        ASSERT_TRUE(last.isNumeric());
        if (type == MediaType::video) {
            // 250 pictures; a damaged key frame may take a few with it.
            EXPECT_GE(count, 240u);
            EXPECT_GE(last.seconds(), 9.9);
        } else {
            // A packet left out is silence of its length: the sound keeps
            // the file's time.
            EXPECT_GE(last.seconds(), 9.8);
            EXPECT_GE(heard, 9.9);
        }
    }
    // The engine's own outputs: the upright composition and the audio mix.
    auto asset = Asset::make(media("dmg_flipped.mp4"));
    auto reader = AssetReader::make(asset);
    const auto track = asset->tracks(MediaType::video).at(0);
    auto pictures = AssetReaderVideoCompositionOutput::make(asset->tracks(MediaType::video));
    VideoComposition composition;
    composition.renderSize = track->naturalSize();
    composition.frameDuration = track->minFrameDuration();
    // One instruction over the whole asset, with a default transform, to go with the render size
    // taken straight from the track's natural size.
    composition.instructions.push_back({MediaTimeRange {MediaTime::zero, asset->duration()}, {{track->trackID(), {}}}});
    pictures->setVideoComposition(composition);
    auto sound = AssetReaderAudioMixOutput::make(asset->tracks(MediaType::audio), AudioOutputSettings {});
    ASSERT_TRUE(reader->canAddOutput(pictures));
    reader->addOutput(pictures);
    ASSERT_TRUE(reader->canAddOutput(sound));
    reader->addOutput(sound);
    ASSERT_TRUE(reader->startReading());
    MediaTime lastPicture = MediaTime::invalid;
    // The pictures are drawn to their end before any sound is asked for, so the reading must not
    // depend on the two outputs being drawn in turns. The status is looked at only once both are
    // empty.
    while (auto sample = pictures->copyNextSampleBuffer())
        lastPicture = sample->presentationTimeStamp();
    MediaTime lastSound = MediaTime::invalid;
    while (auto sample = sound->copyNextSampleBuffer())
        lastSound = sample->presentationTimeStamp();
    EXPECT_EQ(reader->status(), AssetReader::Status::completed)
        << (reader->error() ? reader->error()->description() : std::string());
    EXPECT_GE(lastPicture.seconds(), 9.9);
    EXPECT_GE(lastSound.seconds(), 9.8);
}

// Non-square pixels go with the picture: 720x576 stored at 64:45 is shown
// 1024x576, whichever output decodes it.
TEST(AssetReaderTest, PicturesCarryTheirPixelAspect)
{
    for (const FourCharCode format : {kPixelFormatBGRA, kPixelFormatY420, kPixelFormat420v}) {
        auto o = openTrack("ar_pal_wide.mp4", MediaType::video, VideoOutputSettings {format});
        auto s = o.output->copyNextSampleBuffer();
        ASSERT_TRUE(s);
        // The picture keeps its stored width of 720; the aspect is carried beside it and not
        // applied by scaling. Shown, it is 720 * 64 / 45 = 1024 wide.
        EXPECT_EQ(s->imageBuffer()->width(), 720);
        EXPECT_DOUBLE_EQ(s->imageBuffer()->pixelAspectRatio(), 64.0 / 45.0);
    }
    // The counterpart: a clip with square pixels must report exactly 1.0.
    auto square = openTrack("mf_gop.mp4", MediaType::video, VideoOutputSettings {kPixelFormatBGRA});
    EXPECT_DOUBLE_EQ(square.output->copyNextSampleBuffer()->imageBuffer()->pixelAspectRatio(), 1.0);
}
