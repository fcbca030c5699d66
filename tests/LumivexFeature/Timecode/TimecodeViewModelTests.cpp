#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "LumivexFeature/Models/TimecodeComponents.h"
#include "LumivexFeature/Models/TimecodeDisplayState.h"
#include "LumivexFeature/Models/TimecodeProvider.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

using LumivexFeature::MediaHolderTimecodeProvider;
using LumivexFeature::MockTimecodeProvider;
using LumivexFeature::TimecodeComponents;
using LumivexFeature::TimecodeDisplayState;
using LumivexFeature::TimecodeViewModel;
using QVRMediaHolder::TimecodeAvailability;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::shared_ptr<const QVRMediaHolder::MediaHolder> holderWith(
    std::optional<QVRMediaHolder::TimecodeExtractionResult> timecode)
{
    using namespace QVRMediaHolder;
    MediaDescriptor descriptor(MediaType::video, ContainerInfo("QuickTime", "mov", std::nullopt, true),
                               platform::MediaTime(60, 1), 30000, {}, {}, KeyframeHint::hasKeyframes,
                               std::uint64_t{5000}, std::nullopt, std::nullopt, std::string("clip.mov"),
                               "AVFoundation");
    return std::make_shared<const MediaHolder>(MediaID(), MediaLocator::filePath("/media/clip.mov"),
                                               std::move(descriptor), std::move(timecode));
}

QVRMediaHolder::TimecodeExtractionResult timecode(std::string start, double rate, bool dropFrame,
                                                  std::string sourceKind)
{
    QVRMediaHolder::TimecodeExtractionResult result;
    result.start = std::move(start);
    result.rate = rate;
    result.dropFrame = dropFrame;
    result.sourceKind = std::move(sourceKind);
    return result;
}

template <typename Provider>
std::shared_ptr<const LumivexFeature::TimecodeProvider> share(Provider provider)
{
    return std::make_shared<const Provider>(std::move(provider));
}

// Every value each published property was assigned, in order.
struct Published {
    explicit Published(TimecodeViewModel& model)
    {
        QObject::connect(&model, &TimecodeViewModel::displayStateChanged,
                         [this](const TimecodeDisplayState& s) { states.push_back(s); });
        QObject::connect(&model, &TimecodeViewModel::currentTimecodeChanged,
                         [this](const std::string& t) { texts.push_back(t); });
    }
    std::vector<TimecodeDisplayState> states;
    std::vector<std::string> texts;
};

TEST(TimecodeDisplayState, CasesAndTexts)
{
    EXPECT_EQ(TimecodeDisplayState().kind(), TimecodeDisplayState::Kind::hidden);
    EXPECT_EQ(TimecodeDisplayState::ready("01:00:00:00").displayString(), "01:00:00:00");
    EXPECT_EQ(TimecodeDisplayState::inferred("00:00:00:00").displayString(), "00:00:00:00");
    EXPECT_EQ(TimecodeDisplayState::loading().displayString(), "--:--:--:--");
    EXPECT_EQ(TimecodeDisplayState::hidden().displayString(), "");
    EXPECT_EQ(std::string(TimecodeDisplayState::placeholder), "--:--:--:--");
    EXPECT_TRUE(TimecodeDisplayState::ready("x").isVisible());
    EXPECT_TRUE(TimecodeDisplayState::loading().isVisible());
    EXPECT_FALSE(TimecodeDisplayState::hidden().isVisible());
    EXPECT_TRUE(TimecodeDisplayState::inferred("x").isInferred());
    EXPECT_FALSE(TimecodeDisplayState::ready("x").isInferred());
    EXPECT_EQ(TimecodeDisplayState::ready("a"), TimecodeDisplayState::ready("a"));
    EXPECT_NE(TimecodeDisplayState::ready("a"), TimecodeDisplayState::ready("b"));
    EXPECT_NE(TimecodeDisplayState::ready("a"), TimecodeDisplayState::inferred("a"));
}

TEST(TimecodeProvider, HolderBackedFollowsTheProbedTimecode)
{
    const MediaHolderTimecodeProvider track(holderWith(timecode("01:00:00;00", 29.97, true, "tmcd")));
    EXPECT_EQ(track.timecodeAvailability(), TimecodeAvailability::available);
    EXPECT_EQ(track.timecodeStart(), "01:00:00;00");
    EXPECT_EQ(track.timecodeRate(), 29.97);
    EXPECT_TRUE(track.timecodeDropFrame());

    const MediaHolderTimecodeProvider metadata(holderWith(timecode("10:00:00:00", 25, false, "metadata")));
    EXPECT_EQ(metadata.timecodeAvailability(), TimecodeAvailability::available);

    const MediaHolderTimecodeProvider inferred(holderWith(QVRMediaHolder::TimecodeExtractionResult::inferred(24)));
    EXPECT_EQ(inferred.timecodeAvailability(), TimecodeAvailability::inferable);
    EXPECT_EQ(inferred.timecodeStart(), "00:00:00:00");

    const MediaHolderTimecodeProvider none(holderWith(std::nullopt));
    EXPECT_EQ(none.timecodeAvailability(), TimecodeAvailability::unavailable);
    EXPECT_EQ(none.timecodeStart(), std::nullopt);
    EXPECT_EQ(none.timecodeRate(), std::nullopt);
    EXPECT_FALSE(none.timecodeDropFrame());

    const auto unavailable = MockTimecodeProvider::unavailable();
    EXPECT_EQ(unavailable.timecodeAvailability(), TimecodeAvailability::unavailable);
    EXPECT_EQ(unavailable.timecodeRate(), std::nullopt);
    const auto mockInferred = MockTimecodeProvider::inferred("00:00:10:00", 25);
    EXPECT_EQ(mockInferred.timecodeAvailability(), TimecodeAvailability::inferable);
    EXPECT_FALSE(mockInferred.timecodeDropFrame());
}

TEST(TimecodeViewModel, StartsHiddenWithThePlaceholder)
{
    TimecodeViewModel model;
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::hidden());
    EXPECT_EQ(model.currentTimecode(), "--:--:--:--");
    // No start yet: time updates do nothing.
    Published published(model);
    model.updatePlaybackTime(5);
    EXPECT_TRUE(published.states.empty());
    EXPECT_TRUE(published.texts.empty());
}

struct RunningCase {
    std::string start;
    double rate;
    bool dropFrame;
    double seconds;
    std::string text;
};

TEST(TimecodeViewModel, RunningTimecodeFromTheStart)
{
    const std::vector<RunningCase> cases = {
        {"01:00:00;00", 29.97, true, 1.0, "01:00:00;29"},
        {"01:00:00;00", 29.97, true, 2.0, "01:00:01;29"},
        {"01:00:00;00", 29.97, true, 60.0, "01:00:59;28"},
        {"10:00:00:00", 25, false, 0.5, "10:00:00:12"},
        {"00:00:00:00", 24, false, 90000, "25:00:00:00"},
        {"00:00:00:00", 24, false, 0.99, "00:00:00:23"},
        {"00:00:00;00", 23.976, true, 60.0, "00:00:59;22"}, // 1438 frames counted at 24
        {"00:00:00:00", 30, true, 60.0, "00:01:00;02"},
        {"00:00:59;29", 29.97, true, 1 / 29.97, "00:01:00;02"},
    };
    for (const RunningCase& c : cases) {
        TimecodeViewModel model(share(MockTimecodeProvider::available(c.start, c.rate, c.dropFrame)));
        EXPECT_EQ(model.displayState(), TimecodeDisplayState::ready(c.start));
        model.updatePlaybackTime(c.seconds);
        EXPECT_EQ(model.currentTimecode(), c.text) << c.start << " + " << c.seconds;
        EXPECT_EQ(model.displayState(), TimecodeDisplayState::ready(c.text));
    }
}

// The frame shown at a frame's own time is that frame: the product of rate
// and time is not cut one frame short by rounding.
TEST(TimecodeViewModel, ElapsedFramesAtFrameTimes)
{
    for (const double rate : {29.97, 59.94, 30000.0 / 1001.0, 25.0, 23.976, 24.0}) {
        for (std::int64_t k = 0; k < 40000; ++k)
            ASSERT_EQ(TimecodeViewModel::elapsedFrames(rate, static_cast<double>(k) / rate), k)
                << rate << " frame " << k;
    }
    // Matroska times are whole milliseconds: a frame's time may be rounded
    // up to half a millisecond below the frame's exact time, and is still
    // that frame.
    for (const double rate : {30000.0 / 1001.0, 60000.0 / 1001.0, 24000.0 / 1001.0, 25.0, 50.0, 120.0}) {
        for (std::int64_t k = 0; k < 40000; ++k) {
            const double millis = std::round(static_cast<double>(k) * 1000.0 / rate) / 1000.0;
            ASSERT_EQ(TimecodeViewModel::elapsedFrames(rate, millis), k) << rate << " frame " << k << " at " << millis;
        }
    }
    // Times inside a frame still truncate.
    EXPECT_EQ(TimecodeViewModel::elapsedFrames(29.97, 1.0), 29);
    EXPECT_EQ(TimecodeViewModel::elapsedFrames(24, 0.99), 23);
    EXPECT_EQ(TimecodeViewModel::elapsedFrames(24, 0.0), 0);
    EXPECT_EQ(TimecodeViewModel::elapsedFrames(nan, 1), std::nullopt);
    EXPECT_EQ(TimecodeViewModel::elapsedFrames(24, nan), std::nullopt);
    EXPECT_EQ(TimecodeViewModel::elapsedFrames(24, 1e300), std::nullopt);
}

// A video's nominal rate is single precision; its frames are timed at the
// exact ratio. Counting must not fall behind the frames.
TEST(TimecodeViewModel, SinglePrecisionNominalRatesCountAtTheExactRatio)
{
    for (const std::int64_t timescale : {30000, 60000, 24000, 120000}) {
        const double exact = static_cast<double>(timescale) / 1001.0;
        const double nominal = static_cast<double>(static_cast<float>(exact));
        EXPECT_EQ(TimecodeViewModel::countingRate(nominal), exact);
        // Frame k of a stream with this timescale and 1001 per frame.
        for (std::int64_t k = 0; k < 36000; ++k)
            ASSERT_EQ(TimecodeViewModel::elapsedFrames(nominal, static_cast<double>(k * 1001) /
                                                                    static_cast<double>(timescale)),
                      k)
                << nominal << " frame " << k;
    }
    // Rates given in full precision are used as they are.
    for (const double rate : {29.97, 59.94, 23.976, 25.0, 24.0, 30.0, 12.5, 0.0, -29.97})
        EXPECT_EQ(TimecodeViewModel::countingRate(rate), rate);
    EXPECT_EQ(TimecodeViewModel::elapsedFrames(29.97, 1.0), 29);

    // An estimated timecode from the nominal rate follows frame times taken
    // from the stream (timescale 30000, 1001 per frame).
    TimecodeViewModel model;
    model.setHolder(holderWith(QVRMediaHolder::TimecodeExtractionResult::inferred(
        static_cast<double>(static_cast<float>(30000.0 / 1001.0)))));
    std::int64_t previous = -1;
    for (std::int64_t k = 0; k < 18000; ++k) {
        model.updatePlaybackTime(static_cast<double>(k * 1001) / 30000.0);
        const auto frame = TimecodeComponents::parse(model.currentTimecode()).toTotalFrames(30, false);
        ASSERT_EQ(frame, previous + 1) << model.currentTimecode();
        previous = *frame;
    }
}

// Playing ten minutes of 29.97 and 59.94 drop-frame video frame by frame
// shows every label once, in order, with none skipped but the dropped ones.
TEST(TimecodeViewModel, EveryFrameOfTenMinutesGetsTheNextDropFrameLabel)
{
    struct Rate {
        double rate;
        std::int64_t frames;
    };
    for (const Rate& r : {Rate{29.97, 17982}, Rate{59.94, 35964}}) {
        TimecodeViewModel model(share(MockTimecodeProvider::available("00:00:00;00", r.rate, true)));
        std::string previous;
        std::int64_t previousFrame = -1;
        for (std::int64_t k = 0; k <= r.frames; ++k) {
            model.updatePlaybackTime(static_cast<double>(k) / r.rate);
            const std::string& label = model.currentTimecode();
            ASSERT_NE(label, previous) << r.rate << " frame " << k;
            const auto frame = TimecodeComponents::parse(label).toTotalFrames(r.rate, true);
            ASSERT_EQ(frame, previousFrame + 1) << r.rate << " " << label;
            // Labels 00 and 01 (00 … 03 at 59.94) are skipped except every tenth minute.
            const auto components = TimecodeComponents::parse(label);
            if (components.seconds == 0 && components.minutes % 10 != 0) {
                ASSERT_GE(components.frames, r.rate > 30 ? 4 : 2) << label;
            }
            previous = label;
            previousFrame = *frame;
        }
        EXPECT_EQ(previous, "00:10:00;00");
    }
}

TEST(TimecodeViewModel, ProviderAvailabilityChoosesTheState)
{
    TimecodeViewModel model;
    model.setProvider(share(MockTimecodeProvider::inferred("01:00:00:00", 25)));
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::inferred("01:00:00:00"));
    EXPECT_EQ(model.currentTimecode(), "01:00:00:00");
    model.updatePlaybackTime(1.0);
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::inferred("01:00:01:00"));

    // Inferable without a start or a rate: 00:00:00:00 at 24.
    model.setProvider(share(MockTimecodeProvider(TimecodeAvailability::inferable, std::nullopt, std::nullopt, false)));
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::inferred("00:00:00:00"));
    model.updatePlaybackTime(1.5);
    EXPECT_EQ(model.currentTimecode(), "00:00:01:12");

    // The published text is the source's own until the first update.
    model.setProvider(share(MockTimecodeProvider::available("1:2:3:4", 25, false)));
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::ready("1:2:3:4"));
    model.updatePlaybackTime(0);
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::ready("01:02:03:04"));

    // Available without a start: hidden, the text stays.
    model.setProvider(share(MockTimecodeProvider(TimecodeAvailability::available, std::nullopt, 25.0, false)));
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::hidden());
    EXPECT_EQ(model.currentTimecode(), "01:02:03:04");

    // Unavailable: hidden, and later updates change nothing.
    model.setProvider(share(MockTimecodeProvider::available("1:2:3:4", 25, false)));
    model.setProvider(share(MockTimecodeProvider::unavailable()));
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::hidden());
    EXPECT_EQ(model.currentTimecode(), "1:2:3:4");
    Published published(model);
    model.updatePlaybackTime(10);
    EXPECT_EQ(model.currentTimecode(), "1:2:3:4");
    EXPECT_TRUE(published.texts.empty());
    EXPECT_TRUE(published.states.empty());

    // No provider clears.
    model.setProvider(nullptr);
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::hidden());
    EXPECT_EQ(model.currentTimecode(), "--:--:--:--");
}

TEST(TimecodeViewModel, HolderRoad)
{
    TimecodeViewModel model;
    model.setLoading();
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::loading());
    model.setHolder(holderWith(timecode("01:00:00;00", 29.97, true, "tmcd")));
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::ready("01:00:00;00"));
    model.updatePlaybackTime(60);
    EXPECT_EQ(model.currentTimecode(), "01:00:59;28");

    // The next load: loading keeps the earlier start; an update moves the
    // text but not the state.
    model.setLoading();
    EXPECT_EQ(model.currentTimecode(), "--:--:--:--");
    model.updatePlaybackTime(1.0);
    EXPECT_EQ(model.currentTimecode(), "01:00:00;29");
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::loading());

    model.setHolder(holderWith(QVRMediaHolder::TimecodeExtractionResult::inferred(25)));
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::inferred("00:00:00:00"));
    model.updatePlaybackTime(2.0);
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::inferred("00:00:02:00"));

    model.setHolder(holderWith(std::nullopt));
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::hidden());

    model.setHolder(nullptr);
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::hidden());
    EXPECT_EQ(model.currentTimecode(), "--:--:--:--");
    model.updatePlaybackTime(3);
    EXPECT_EQ(model.currentTimecode(), "--:--:--:--");
}

TEST(TimecodeViewModel, NativeRoad)
{
    TimecodeViewModel model;
    model.setProvider(share(MockTimecodeProvider::available("01:00:00;00", 29.97, true)));
    model.setLoading();
    model.setFFmpegMedia(120, 25);
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::inferred("00:00:00:00"));
    EXPECT_EQ(model.currentTimecode(), "00:00:00:00");
    model.updatePlaybackTime(2.0);
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::inferred("00:00:02:00"));

    // A rate of 0 keeps the estimate at its start.
    model.setFFmpegMedia(120, 0);
    model.updatePlaybackTime(2.0);
    EXPECT_EQ(model.displayState(), TimecodeDisplayState::inferred("00:00:00:00"));
    EXPECT_EQ(model.currentTimecode(), "00:00:00:00");
}

// Pictures rarer than one a second (one every 15 s, or two a second and
// less) would round to no timecode label a second and the timecode would
// stand at its start: such sources count seconds, on either road.
TEST(TimecodeViewModel, RatesBelowOneASecondCountSeconds)
{
    const struct {
        double rate;
        double seconds;
        const char* timecode;
    } cases[] = {
        {1.0 / 15, 30.0, "00:00:30:00"},
        {1.0 / 15, 15.0, "00:00:15:00"},
        {0.5, 10.5, "00:00:10:00"},
        {1.0, 61.0, "00:01:01:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        TimecodeViewModel ffmpeg;
        ffmpeg.setFFmpegMedia(60, c.rate);
        ffmpeg.updatePlaybackTime(c.seconds);
        EXPECT_EQ(ffmpeg.displayState(), TimecodeDisplayState::inferred(c.timecode));
        TimecodeViewModel holder(share(MockTimecodeProvider::inferred("00:00:00:00", c.rate)));
        holder.updatePlaybackTime(c.seconds);
        EXPECT_EQ(holder.currentTimecode(), c.timecode);
    }
}

TEST(TimecodeViewModel, UnusableTimesChangeNothing)
{
    TimecodeViewModel model(share(MockTimecodeProvider::available("01:00:00:00", 25, false)));
    model.updatePlaybackTime(4);
    Published published(model);
    for (const double t : {nan, std::numeric_limits<double>::infinity(), 1e300, -1e300})
        model.updatePlaybackTime(t);
    EXPECT_TRUE(published.states.empty());
    EXPECT_TRUE(published.texts.empty());
    EXPECT_EQ(model.currentTimecode(), "01:00:04:00");

    // A start so late that the count overflows changes nothing either.
    model.setProvider(share(MockTimecodeProvider::available("9223372036854775807:0:0:0", 25, false)));
    published.states.clear();
    published.texts.clear();
    model.updatePlaybackTime(1);
    EXPECT_TRUE(published.texts.empty());
    EXPECT_EQ(model.currentTimecode(), "9223372036854775807:0:0:0");
}

TEST(TimecodeViewModel, EveryAssignmentNotifiesInOrder)
{
    TimecodeViewModel model;
    Published published(model);
    model.setLoading();
    model.setLoading();
    EXPECT_EQ(published.states, (std::vector<TimecodeDisplayState>{TimecodeDisplayState::loading(),
                                                                     TimecodeDisplayState::loading()}));
    EXPECT_EQ(published.texts, (std::vector<std::string>{"--:--:--:--", "--:--:--:--"}));

    published.states.clear();
    published.texts.clear();
    model.setProvider(share(MockTimecodeProvider::available("00:00:00:00", 25, false)));
    model.updatePlaybackTime(0.01);
    model.updatePlaybackTime(0.02); // same frame: still published
    EXPECT_EQ(published.texts, (std::vector<std::string>{"00:00:00:00", "00:00:00:00", "00:00:00:00"}));
    EXPECT_EQ(published.states.size(), 3u);

    // The signal carries the value already stored.
    std::string seen;
    QObject::connect(&model, &TimecodeViewModel::currentTimecodeChanged,
                     [&] { seen = model.currentTimecode(); });
    model.updatePlaybackTime(1);
    EXPECT_EQ(seen, "00:00:01:00");
}

// A phone's 30 fps pictures timed a few milliseconds off their frame slots
// (as the phone-like test clip times picture n): a picture a little early is
// named by its own slot, so that the labels of consecutive pictures are
// consecutive. The same times as positions (a drag, a seek) still name the
// slot they lie in.
double jittered(int n)
{
    return n / 30.0 + 0.003 * std::sin(n * 2.3) + 0.002 * std::cos(n * 0.7);
}

TEST(TimecodeViewModel, APictureTimedALittleEarlyIsNamedByItsOwnSlot)
{
    TimecodeViewModel pictures(share(MockTimecodeProvider::inferred("00:00:00:00", 30)));
    TimecodeViewModel positions(share(MockTimecodeProvider::inferred("00:00:00:00", 30)));
    int early = 0;
    for (int n = 1; n <= 240; ++n) {
        SCOPED_TRACE(n);
        pictures.updatePictureTime(jittered(n));
        const auto expected = TimecodeComponents::fromTotalFrames(n, 30, false);
        ASSERT_TRUE(expected);
        EXPECT_EQ(pictures.currentTimecode(), expected->toString(false));
        positions.updatePlaybackTime(jittered(n));
        if (jittered(n) < n / 30.0 - 0.0005) {
            ++early;
            const auto before = TimecodeComponents::fromTotalFrames(n - 1, 30, false);
            EXPECT_EQ(positions.currentTimecode(), before->toString(false));
        }
    }
    EXPECT_GT(early, 50); // the clip's times do fall early often
}

TEST(TimecodeViewModel, PicturesOnTheirSlotsAreNamedAsBefore)
{
    struct Case {
        std::string start;
        double rate;
        bool dropFrame;
        double pictureTime;
        std::string text;
        double firstPicture = 0; // where the stream's first picture lies
    };
    // Constant-rate pictures lie on their slots (to a microsecond, to a
    // millisecond in Matroska), or all some way past them, the first one
    // too (a copy whose sound's priming, 21 to 23 ms, moved them on): a
    // picture's time names what it named as a position. Counted in seconds
    // (pictures rarer than one a second), a picture's time counts as any
    // other.
    const std::vector<Case> cases = {
        {"01:00:00;00", 30000.0 / 1001, true, 1800 * 1001 / 30000.0, "01:01:00;02"},
        {"01:00:00;00", static_cast<float>(30000.0 / 1001), true, 17982 * 1001 / 30000.0 - 1e-6, "01:10:00;00"},
        {"00:00:00:00", 25, false, 37 / 25.0, "00:00:01:12"},
        {"10:00:00:00", 25, false, 11.5 / 25, "10:00:00:11", 0.5 / 25},
        {"00:00:00:00", 30, false, 0.033, "00:00:00:01"},
        {"00:00:00:00", 60000.0 / 1001, true, 3600 * 1001 / 60000.0, "00:01:00;04"},
        {"00:00:00:00", 0.5, false, 2.6, "00:00:02:00"},
        {"00:00:00:00", 25, false, 524 / 25.0 + 0.023, "00:00:20:24", 0.023},
        {"00:00:00:00", 30000.0 / 1001, false, 599 * 1001 / 30000.0 + 0.0232, "00:00:19:29", 0.0232},
        {"00:00:00:00", 24, false, 47 / 24.0 + 0.0213, "00:00:01:23", 0.0213},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictureTime);
        TimecodeViewModel pictures(share(MockTimecodeProvider::available(c.start, c.rate, c.dropFrame)));
        TimecodeViewModel positions(share(MockTimecodeProvider::available(c.start, c.rate, c.dropFrame)));
        pictures.setPictureOrigin(c.firstPicture);
        pictures.updatePictureTime(c.pictureTime);
        positions.updatePlaybackTime(c.pictureTime);
        EXPECT_EQ(pictures.currentTimecode(), c.text);
        EXPECT_EQ(positions.currentTimecode(), c.text);
        EXPECT_EQ(pictures.displayState(), TimecodeDisplayState::ready(c.text));
    }
}

// Every picture of a constant-rate stream is named by its own label, the
// labels of neighbouring pictures consecutive, however its pictures' times
// stray around their places: a 60 fps phone's up to 4.5 ms (more than a
// quarter of a frame), up to 40 % of a frame either way, at drop-frame rates
// too, and in a stream that lies late as a whole (a copy whose sound's
// priming moved every picture on by part of a frame), whose pictures keep
// the labels their times have as positions.
TEST(TimecodeViewModel, EachPictureOfAJitteredStreamHasItsOwnLabel)
{
    struct Case {
        const char* name;
        std::string start;
        double rate;
        bool dropFrame;
        int pictures;
        std::function<double(int)> time; // picture n's time
    };
    const auto strayed = [](double rate, double late, double reach) {
        return [=](int n) { return (late + n + reach * std::sin(n * 2.3)) / rate; };
    };
    const std::vector<Case> cases = {
        {"60 fps phone", "00:00:00:00", 60, false, 240,
         [](int n) { return n / 60.0 + 0.0035 * std::sin(n * 2.3) + 0.001 * std::cos(n * 0.7); }},
        {"30 fps, 40 %", "00:00:00:00", 30, false, 600, strayed(30, 0, 0.4)},
        {"25 fps, 40 %, from 10 h", "10:00:00:00", 25, false, 600, strayed(25, 0, 0.4)},
        {"29.97 drop-frame, 40 %", "01:00:00;00", 30000.0 / 1001, true, 4000, strayed(30000.0 / 1001, 0, 0.4)},
        {"59.94 drop-frame, 40 %", "00:00:59;00", static_cast<float>(60000.0 / 1001), true, 4000,
         strayed(60000.0 / 1001, 0, 0.4)},
        {"25 fps late 0.575, Matroska's milliseconds", "00:00:00:00", 25, false, 600,
         [](int n) { return std::round((0.023 + n / 25.0) * 1000) / 1000; }},
        {"30 fps late 0.64, Matroska's milliseconds", "00:00:00:00", 30, false, 600,
         [](int n) { return std::round((0.0213 + n / 30.0) * 1000) / 1000; }},
        {"24 fps late 0.51, 25 % astray", "00:00:00:00", 24, false, 600, strayed(24, 0.51, 0.25)},
        {"23.976 late 0.7", "00:00:00:00", 24000.0 / 1001, false, 600, strayed(24000.0 / 1001, 0.7, 0.05)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimecodeViewModel pictures(share(MockTimecodeProvider::available(c.start, c.rate, c.dropFrame)));
        TimecodeViewModel positions(share(MockTimecodeProvider::available(c.start, c.rate, c.dropFrame)));
        pictures.setPictureOrigin(c.time(0));
        const auto frames = [&](const TimecodeViewModel& model) {
            return TimecodeComponents::parse(model.currentTimecode()).toTotalFrames(c.rate, c.dropFrame);
        };
        // The first picture keeps the label its time has as a position.
        pictures.updatePictureTime(c.time(0));
        positions.updatePlaybackTime(c.time(0));
        ASSERT_EQ(pictures.currentTimecode(), positions.currentTimecode());
        const auto first = frames(pictures);
        ASSERT_TRUE(first);
        int astray = 0;
        for (int n = 1; n < c.pictures; ++n) {
            pictures.updatePictureTime(c.time(n));
            const auto named = frames(pictures);
            ASSERT_TRUE(named);
            if (*named != *first + n)
                ++astray;
            EXPECT_EQ(*named, *first + n) << "picture " << n << " at " << c.time(n) << " named "
                                          << pictures.currentTimecode();
            if (astray > 3)
                break;
        }
    }
}

TEST(TimecodeViewModel, APositionAtThePicturesOwnTimeNamesThePicture)
{
    TimecodeViewModel model(share(MockTimecodeProvider::inferred("00:00:00:00", 30)));
    const double early = 10 / 30.0 - 0.004;
    model.updatePictureTime(early);
    EXPECT_EQ(model.currentTimecode(), "00:00:00:10");
    // The window's position stays at the picture (a time update, a pause).
    model.updatePlaybackTime(early);
    EXPECT_EQ(model.currentTimecode(), "00:00:00:10");
    // Any other time is a position between pictures.
    model.updatePlaybackTime(early + 1e-6);
    EXPECT_EQ(model.currentTimecode(), "00:00:00:09");
    // A new source forgets the picture.
    for (const auto& reset : std::vector<std::function<void()>>{
             [&] { model.setProvider(share(MockTimecodeProvider::inferred("00:00:00:00", 30))); },
             [&] { model.setFFmpegMedia(10, 30); },
             [&] {
                 model.setLoading();
                 model.setFFmpegMedia(10, 30);
             },
         }) {
        model.updatePictureTime(early);
        reset();
        model.updatePlaybackTime(early);
        EXPECT_EQ(model.currentTimecode(), "00:00:00:09");
    }
    // Without a start a picture changes nothing.
    model.clearTimecode();
    Published published(model);
    model.updatePictureTime(early);
    EXPECT_TRUE(published.texts.empty());
}

} // namespace
