/*
 * Checks the calculations behind the player's layout: how the height is split, how the waveform's
 * share of it is stored and dragged, what the waveform strip and context menus show, and how
 * waveform data is fitted to the duration. Nearly everything is a plain function called with
 * literal inputs, so no widget is created. The exception is DividerDrag, which keeps state between
 * calls: changed() feeds it pointer movement, and ended() hands back the ratio to store and resets
 * it.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include "LumivexFeature/Views/PlayerLayoutModel.h"

using namespace LumivexFeature;

namespace {

TEST(VideoLayoutGeometry, SplitsTheHeightByTheSwitchesAndAudio)
{
    struct Case {
        double ratio;
        bool waveform, meter, audio;
        VideoLayoutGeometry expected;
    };
    // The last three numbers share out the height: 600 * 0.2 = 120 for the waveform, 8 for the
    // divider and 472 for the picture, 600 together. The leading 70 takes nothing from that sum.
    // With the waveform off its divider goes too, and without audio both switches are ignored.
    const Case cases[] = {
        {0.2, true, true, true, {70, 120, 8, 472}},
        {0.5, true, true, true, {70, 300, 8, 292}},
        {0.2, false, true, true, {70, 0, 0, 600}},
        {0.2, true, false, true, {0, 120, 8, 472}},
        {0.2, true, true, false, {0, 0, 0, 600}},  // no audio: picture takes everything
    };
    for (const auto& c : cases)
        EXPECT_EQ(videoLayoutGeometry(600, c.ratio, c.waveform, c.meter, c.audio), c.expected)
            << c.ratio << c.waveform << c.meter << c.audio;
}

TEST(WaveformHeightRatio, StoredValueIsClampedAndNonFiniteReadsTheDefault)
{
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")).toStdString());
    EXPECT_DOUBLE_EQ(readWaveformHeightRatio(defaults), 0.2);  // first launch
    struct Case {
        double stored, read;
    };
    // Finite values are clamped to 0.1 through 0.5, but a non-finite one counts as unusable and
    // reads as the default, so infinity gives 0.2 and not the upper limit 0.5.
    for (const Case c : {Case {0.3, 0.3}, Case {0.05, 0.1}, Case {0.9, 0.5}, Case {-4, 0.1},
                         Case {std::numeric_limits<double>::quiet_NaN(), 0.2},
                         Case {std::numeric_limits<double>::infinity(), 0.2}}) {
        defaults.setDouble(kWaveformHeightRatioKey, c.stored);
        EXPECT_DOUBLE_EQ(readWaveformHeightRatio(defaults), c.read) << c.stored;
    }
    // Text that is no number is treated like a missing value.
    defaults.setString(kWaveformHeightRatioKey, "tall");
    EXPECT_DOUBLE_EQ(readWaveformHeightRatio(defaults), 0.2);
}

TEST(DividerDrag, FollowsThePointerClampsAndStoresOnlyAtTheEnd)
{
    DividerDrag drag;
    drag.changed(600, 0.2, -9);  // under the 10-point minimum: nothing yet
    EXPECT_FALSE(drag.isDragging());
    EXPECT_FALSE(drag.ended().has_value());  // a short drag stores nothing

    // Moving up is negative and enlarges the waveform: 0.2 + 60 / 600 = 0.3.
    drag.changed(600, 0.2, -60);
    EXPECT_TRUE(drag.isDragging());
    EXPECT_DOUBLE_EQ(*drag.dragRatio(), 0.3);
    drag.changed(600, 0.45, -300);  // the start share is the one the drag began from
    // The offset is measured from where the drag began, not from the previous call: 0.2 + 300 /
    // 600 = 0.7, rather than 0.3 + 0.5.
    EXPECT_DOUBLE_EQ(*drag.dragRatio(), 0.5);  // 0.7 clamped
    auto stored = drag.ended();
    ASSERT_TRUE(stored.has_value());
    EXPECT_DOUBLE_EQ(*stored, 0.5);
    EXPECT_FALSE(drag.isDragging());
    EXPECT_FALSE(drag.dragRatio().has_value());

    // The same object serves a second drag, now starting from 0.5; 0.5 - 5000 / 600 is far below
    // zero and ends at 0.1.
    drag.changed(600, 0.5, 5000);  // far down stops at the minimum
    EXPECT_DOUBLE_EQ(*drag.ended(), 0.1);
}

TEST(WaveformStrip, ContentTextAndPlayhead)
{
    EXPECT_EQ(waveformStripContent(true, true), WaveformStripContent::waveform);
    EXPECT_EQ(waveformStripContent(false, true), WaveformStripContent::progress);
    EXPECT_EQ(waveformStripContent(false, false), WaveformStripContent::placeholder);
    EXPECT_EQ(analyzingAudioText(0), QStringLiteral("Analyzing audio... 0%"));
    // The percentage is cut, not rounded, so 0.999 does not claim 100% before the work is done.
    EXPECT_EQ(analyzingAudioText(0.427), QStringLiteral("Analyzing audio... 42%"));
    EXPECT_EQ(analyzingAudioText(0.999), QStringLiteral("Analyzing audio... 99%"));
    EXPECT_EQ(analyzingAudioText(std::nan("")), QStringLiteral("Analyzing audio... 0%"));
    // An unknown duration of 0 puts the playhead at the start instead of dividing by zero.
    EXPECT_DOUBLE_EQ(playheadPosition(5, 0), 0);
    EXPECT_DOUBLE_EQ(playheadPosition(5, 20), 0.25);
}

TEST(ContextMenus, EntriesFollowSwitchesAndAudio)
{
    using M = std::vector<MenuEntryState>;
    // After the title come the check mark and whether the entry is enabled. Without audio the
    // waveform and meter entries lose both, though their switches are on. The parentheses around M
    // keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(videoContextMenu(true, true, true, false),
              (M {{QStringLiteral("Show Timecode"), true, true}, {QStringLiteral("Show Waveform"), false, false},
                  {QStringLiteral("Show Audio Meter"), false, false}}));
    EXPECT_EQ(videoContextMenu(false, true, false, true),
              (M {{QStringLiteral("Show Timecode"), false, true}, {QStringLiteral("Show Waveform"), true, true},
                  {QStringLiteral("Show Audio Meter"), false, true}}));
    EXPECT_EQ(audioContextMenu(false, true),
              (M {{QStringLiteral("Show Timecode"), false, true}, {QStringLiteral("Show Audio Meter"), true, true}}));
}

TEST(VideoLayoutIdentity, UrlThenHolderThenNone)
{
    EXPECT_EQ(videoLayoutIdentity(std::string("file:///a.mp4"), std::string("id")), "file:///a.mp4");
    EXPECT_EQ(videoLayoutIdentity(std::nullopt, std::string("id")), "id");
    EXPECT_EQ(videoLayoutIdentity(std::nullopt, std::nullopt), "none");
}

} // namespace

// The strip stays true to the timeline: data that ends before the duration
// keeps each pair at its time and leaves the rest empty, not stretched.
TEST(WaveformStrip, WaveformIsLaidAlongTheTimeline)
{
    // The samples cycle through four different levels, none of them zero, so a pair shifted by one
    // place or mistaken for padding shows up.
    const auto data = [](std::int64_t rate, std::size_t count) {
        std::vector<float> mins(count), maxs(count);
        for (std::size_t i = 0; i < count; ++i) {
            mins[i] = -0.1f * static_cast<float>(1 + i % 4);
            maxs[i] = 0.1f * static_cast<float>(1 + i % 4);
        }
        return std::make_shared<const QVRMediaHolder::WaveformData>(rate, std::move(mins), std::move(maxs), 2,
                                                                    platform::Date(7));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::int64_t rate;
        std::size_t count;
        double duration;
        std::int64_t laidOut; // pairs drawn; -1: the data itself
    };
    // Padding fills up to duration * rate: 14400 pairs at 20 per second last 720 s, 40 % of 1800
    // s, which needs 36000. Data that already covers the duration is left alone, as it is when the
    // duration is 0, NaN or 1e12; the last would ask for 2e13 pairs.
    const Case cases[] = {
        {"data ends at 40 % of 30 min", 20, 14400, 1800, 36000},
        {"a pair short of the duration", 100, 99, 1.0, 100},
        {"covers the duration", 100, 100, 1.0, -1},
        {"a remainder pair beyond it", 100, 101, 1.005, -1},
        {"duration unknown", 20, 40, 0, -1},
        {"duration not a number", 20, 40, nan, -1},
        {"duration beyond any real length", 20, 40, 1e12, -1},
        {"no pairs at all", 20, 0, 2.0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto original = data(c.rate, c.count);
        const auto laid = waveformAlongTimeline(original, c.duration);
        ASSERT_TRUE(laid);
        if (c.laidOut < 0) {
            // This compares the pointers: with nothing to add, the same object comes back, not a
            // copy.
            EXPECT_EQ(laid, original);
            continue;
        }
        ASSERT_EQ(laid->count(), c.laidOut);
        EXPECT_EQ(laid->maxSamples().size(), static_cast<std::size_t>(c.laidOut));
        EXPECT_EQ(laid->samplesPerSecond(), c.rate);
        EXPECT_EQ(laid->channelCount(), 2);
        EXPECT_EQ(laid->generatedAt(), platform::Date(7));
        for (std::int64_t i = 0; i < laid->count(); ++i) {
            const auto pair = (*laid)[i];
            if (i < static_cast<std::int64_t>(c.count)) {
                // Exact float comparison holds because samples are carried over, not recomputed.
                // ASSERT stops at the first mismatch instead of reporting thousands.
                ASSERT_EQ(pair.min, (*original)[i].min) << i;
                ASSERT_EQ(pair.max, (*original)[i].max) << i;
            } else {
                ASSERT_EQ(pair.min, 0.0f) << i;
                ASSERT_EQ(pair.max, 0.0f) << i;
            }
        }
    }
    EXPECT_EQ(waveformAlongTimeline(nullptr, 10), nullptr);
}

TEST(WaveformStrip, AFailedGenerationIsShownWhenNothingElseIs)
{
    // Failure ranks below a finished waveform and running progress, and replaces only the
    // placeholder.
    EXPECT_EQ(waveformStripContent(false, false, true), WaveformStripContent::failed);
    EXPECT_EQ(waveformStripContent(false, true, true), WaveformStripContent::progress);
    EXPECT_EQ(waveformStripContent(true, false, true), WaveformStripContent::waveform);
}
