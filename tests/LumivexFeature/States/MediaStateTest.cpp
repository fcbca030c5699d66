/*
 * Walks a MediaState through loading, preparing, ready, failed and cleared, and checks which
 * properties each setter changes and which it leaves alone. Media arrives by one of two routes, a
 * MediaHolder or FFmpeg information, and taking one drops what the other had set. The long first
 * test uses a single state object, so each step depends on the ones before it. The last test
 * counts change signals to show when a repeated value is announced.
 */
#include <gtest/gtest.h>

#include "LumivexFeature/Models/States/MediaState.h"
#include "Platform/Foundation/Error.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "SignalCounter.h"
#include "tests/QVRMediaHolder/support/MediaHolderTestSupport.h"

using namespace LumivexFeature;
using QVRMediaHolder::MediaHolder;
using QVRMediaHolder::MediaLocator;

namespace {

// The descriptor names "clip.mov" whatever the locator says, so URL checks in the tests depend on
// the locator alone.
std::shared_ptr<MediaHolder> holder(MediaLocator locator, QVRMediaHolder::MediaType type = QVRMediaHolder::MediaType::video)
{
    return std::make_shared<MediaHolder>(QVRMediaHolder::MediaID(), std::move(locator),
                                         mhtest::makeDescriptor(type, "clip.mov"));
}

// Only the video list varies; the last list is empty either way, so the mode checks rest on the
// presence of a video track.
ZOZEZizaz::FFmpegMediaInfo info(bool withVideo)
{
    std::vector<ZOZEZizaz::FFmpegVideoTrack> video;
    if (withVideo) {
        video.push_back(ZOZEZizaz::FFmpegVideoTrack(0, ZOZEZizaz::FFmpegCodec("h264", "H.264", std::nullopt), 320, 240,
                                                    25.0, std::nullopt, "yuv420p", false, std::nullopt, std::nullopt,
                                                    std::nullopt, ZOZEZizaz::ColorRange::unknown));
    }
    return ZOZEZizaz::FFmpegMediaInfo(platform::Url::fromFilePath("/m/a.mkv"), 2.0, "matroska", std::move(video), {});
}

} // namespace

TEST(MediaStateTest, TransitionTableReplayedRowByRow)
{
    MediaState state;
    EXPECT_FALSE(state.isReadyForPlayback());
    EXPECT_EQ(state.mediaMode(), MediaMode::empty);

    state.setLoading();
    state.setEngineAvailable(false);
    EXPECT_TRUE(state.isLoading());
    state.setPreparing("Loading media...");
    EXPECT_TRUE(state.isPreparing());
    EXPECT_EQ(state.preparationStatus(), "Loading media...");

    // Setting the holder ends loading but not preparing; the two flags are independent.
    state.setHolder(holder(MediaLocator::filePath("/media/clip.mov")), MediaMode::video, 12.5);
    EXPECT_FALSE(state.isLoading());
    EXPECT_TRUE(state.isPreparing()); // kept
    ASSERT_TRUE(state.currentURL());
    EXPECT_EQ(state.currentURL()->path(), "/media/clip.mov");
    EXPECT_EQ(state.duration(), 12.5);
    state.setEngineAvailable(true);
    // An engine and a mode are not enough: readiness also needs preparing to be over, which
    // setReady brings about.
    EXPECT_FALSE(state.isReadyForPlayback()); // still preparing
    state.setReady();
    EXPECT_TRUE(state.isReadyForPlayback());
    EXPECT_EQ(state.preparationStatus(), "");

    // A runtime failure keeps the engine but drops the mode.
    state.setPreparing("Creating playback engine...");
    state.setError(MediaError::noMediaLoaded());
    EXPECT_TRUE(state.hasEngine());
    EXPECT_FALSE(state.isReadyForPlayback());
    // The error ends preparing but leaves its text, so the status string alone does not tell
    // whether preparation is going on.
    EXPECT_FALSE(state.isPreparing());
    EXPECT_EQ(state.preparationStatus(), "Creating playback engine..."); // kept until the next load
    // The failed item stays current; only its mode is lost.
    EXPECT_TRUE(state.currentHolder());
    state.setLoading();
    EXPECT_EQ(state.preparationStatus(), "");
    EXPECT_FALSE(state.error());

    // FFmpeg route.
    state.setFFmpegMedia(platform::Url::fromFilePath("/m/a.mkv"), 2.0, info(true));
    // The holder from the earlier steps is still set until this route replaces it.
    EXPECT_FALSE(state.currentHolder());
    EXPECT_TRUE(state.isUsingFFmpeg());
    EXPECT_EQ(state.mediaMode(), MediaMode::video);
    // Back to the platform route clears the FFmpeg information.
    state.setHolder(holder(MediaLocator::url(platform::Url::fromString("https://example.com/x.mov").value())),
                    MediaMode::audioOnly, 1.0);
    EXPECT_FALSE(state.ffmpegMediaInfo());
    EXPECT_FALSE(state.isUsingFFmpeg());
    // A current holder does not guarantee a URL here, so callers must handle the empty case.
    EXPECT_FALSE(state.currentURL()); // not a file path

    state.clear();
    EXPECT_FALSE(state.currentHolder());
    EXPECT_EQ(state.duration(), 0);
    EXPECT_FALSE(state.hasEngine());
}

TEST(MediaStateTest, FFmpegFileWithoutPicturesIsAudioOnly)
{
    MediaState state;
    state.setFFmpegMedia(platform::Url::fromFilePath("/m/a.mkv"), 2.0, info(false));
    // The mode is derived from the track list: no video track gives audioOnly, even though no
    // other track is listed.
    EXPECT_EQ(state.mediaMode(), MediaMode::audioOnly);
    EXPECT_TRUE(state.isUsingFFmpeg());
}

TEST(MediaStateTest, NotificationsFollowEqualityRules)
{
    MediaState state;
    // The counters must be connected before the first setter call, or the change to 3.0 would be
    // missed.
    SignalCounter duration(&state, &MediaState::durationChanged);
    SignalCounter errors(&state, &MediaState::errorChanged);
    SignalCounter holders(&state, &MediaState::currentHolderChanged);
    const auto first = holder(MediaLocator::filePath("/a.mov"));
    state.setHolder(first, MediaMode::video, 3.0);
    state.setHolder(first, MediaMode::video, 3.0);
    // The first call changes the duration to 3.0 and counts once; the second sets an equal value
    // and adds nothing.
    EXPECT_EQ(duration.count(), 1);
    EXPECT_EQ(holders.count(), 1);
    // Another object of the same media identity is no change.
    auto same = std::make_shared<MediaHolder>(first->id(), first->locator(), first->descriptor());
    state.setHolder(same, MediaMode::video, 3.0);
    EXPECT_EQ(holders.count(), 1);
    state.setError(MediaError::noMediaLoaded());
    state.setError(MediaError::noMediaLoaded());
    // Errors are announced on each set, even when the same one is repeated. A count of exactly 2
    // also shows that the three setHolder calls, made with no error present, sent no error signal.
    EXPECT_EQ(errors.count(), 2);
}
