#include "AppStateTestSupport.h"

#include "LumivexFeature/Models/TimecodeDisplayState.h"

using namespace apptest;
using QVRMediaHolder::MediaType;

namespace {

// Log lines are compared whole, so each expected line has to begin with this time stamp, space
// included.
const std::string day0 = "[2001-01-01T00:00:00Z] ";

// The real holder factory, held at a gate so the test sees the window while
// the file is probed.
AppState::HolderFactory gatedRealHolders(Gate& gate)
{
    // The gate is captured by reference and has to outlive each call of the returned factory. The
    // test using it therefore opens the gate and sees the load's task end before it returns.
    return [&gate](const platform::Url& url) {
        // Passing the gate comes before the holder is made, so a counted arrival means that the
        // load is at its probing stage and has learned nothing about the file yet.
        gate.pass();
        return QVRMediaHolder::MediaHolder::createSecurityScoped(
            url, nullptr, QVRMediaHolder::MediaValidationConfig::defaultConfig());
    };
}

} // namespace

TEST(AppStateLoadingTest, VideoWithAudioPassesEveryStageAndStartsItsWaveformSeparately)
{
    Window w;
    // A Gate made without an argument holds from the start, while the engine factory's own gate
    // lets calls through until it is closed. That is why only the second one is closed by hand
    // below.
    Gate probing;
    AppState& state = w.make(gatedRealHolders(probing));
    // Has to be closed before loadMedia is called. Closed later, the load could already have run
    // past engine creation, and the stage between item and engine could not be seen.
    w.factory->gate.close();
    const std::string path = mediaPath("h264_aac_25fps_tc.mp4");

    auto task = state.loadMedia(platform::Url::fromFilePath(path));
    // Probing: loading and preparing, mode not yet known, timecode placeholder.
    ASSERT_TRUE(w.pumpUntil([&] { return probing.arrivals() == 1; }));
    EXPECT_TRUE(state.isLoading());
    EXPECT_TRUE(state.isPreparing());
    EXPECT_EQ(state.preparationStatus(), "Loading media...");
    EXPECT_EQ(state.mediaMode(), MediaMode::empty);
    EXPECT_EQ(state.timecodeViewModel().displayState(), TimecodeDisplayState::loading());
    EXPECT_FALSE(state.media().hasEngine());

    // Engine creation: the item is published, the engine not yet there.
    probing.open();
    ASSERT_TRUE(w.pumpUntil([&] { return w.factory->gate.arrivals() == 1; }));
    EXPECT_FALSE(state.isLoading());
    EXPECT_TRUE(state.isPreparing());
    EXPECT_EQ(state.preparationStatus(), "Creating playback engine...");
    EXPECT_EQ(state.mediaMode(), MediaMode::video);
    ASSERT_TRUE(state.currentHolder());
    // One frame at 25 frames per second lasts 0.04 s, so the tolerance allows the length to be off
    // by about a frame, but not by two.
    EXPECT_NEAR(state.duration(), 2.0, 0.05);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "01:00:00:00");
    EXPECT_FALSE(state.isReadyForPlayback());

    // Ready; the video's waveform comes in a task of its own.
    w.factory->gate.open();
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
    auto engine = w.engine();
    ASSERT_TRUE(engine);
    EXPECT_TRUE(state.isReadyForPlayback());
    EXPECT_TRUE(state.hasAudio());
    EXPECT_EQ(engine->count("buildKeyframeIndex"), 1);
    EXPECT_EQ(engine->volume, 1.0f);
    EXPECT_TRUE(engine->events());
    EXPECT_EQ(engine->count("play"), 0); // never plays by itself
    // The load's task is done although no waveform has been asked for. This check has to stay
    // ahead of the next pumpUntil, which turns the event loop and lets the waveform task run.
    EXPECT_EQ(w.waveforms->calls, 0);
    ASSERT_TRUE(w.pumpUntil([&] { return state.waveformData().has_value(); }));
    // A video's waveform is asked for at rate 20, while the audio-only tests expect 100.
    EXPECT_EQ(w.waveforms->lastRate, 20);

    // The whole log is compared, so one more line anywhere on the holder road breaks the test. The
    // first line carries the full path, the second only the file name.
    EXPECT_EQ(w.logLines(), (std::vector<std::string> {
                                day0 + "[AppState] loadMedia called with: " + path,
                                day0 + "[AppState] loadMedia: url=h264_aac_25fps_tc.mp4, requiresFFmpeg=false",
                            }));
}

// A video's keyframe index and waveform read the whole file: they start once
// its first picture is on screen, or after a bounded wait when none comes,
// and never for a file the window has moved on from.
TEST(AppStateLoadingTest, VideoAnalysisStartsAfterTheFirstPicture)
{
    // What happens to a load that is ready but has shown no picture: the picture comes, the wait
    // runs out, or another file is loaded first.
    enum class Then { picture, noPicture, newerLoad };
    struct Case {
        const char* name;
        bool ffmpeg;
        Then then;
    };
    for (const Case c : {Case {"holder, picture", false, Then::picture},
                         Case {"holder, no picture", false, Then::noPicture},
                         Case {"holder, newer load", false, Then::newerLoad},
                         Case {"ffmpeg, picture", true, Then::picture},
                         Case {"ffmpeg, no picture", true, Then::noPicture}}) {
        SCOPED_TRACE(c.name);
        Window w;
        AppState& state = w.make();
        // Has to be set before the load. Without it an engine needs no call of showFirstPicture
        // before its analysis starts, as the test above shows, and the zero counts below would not
        // hold.
        w.factory->holdFirstPicture = true;
        // The newer load in the holder cases needs this too: it opens an .mkv, which takes the
        // FFmpeg road and would end in an error without media information.
        w.factory->ffmpegInfo = ffmpegInfo("/media/movie.mkv", 4, {25}, 1);
        w.factory->ffmpegHasAudio = true;
        const std::string path = c.ffmpeg ? "/media/movie.mkv" : mediaPath("h264_aac_25fps_tc.mp4");

        auto task = state.loadMedia(platform::Url::fromFilePath(path));
        ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        auto engine = w.engine();
        ASSERT_TRUE(engine);
        EXPECT_TRUE(state.isReadyForPlayback());
        // Ready, the picture on its way: nothing reads the file beside it.
        w.executor.runAll();
        // The executor was drained just before, so zero means that the work was not even queued,
        // not merely that it had no time to run.
        EXPECT_EQ(engine->count("buildKeyframeIndex"), 0);
        EXPECT_EQ(w.waveforms->calls, 0);
        EXPECT_FALSE(state.isGeneratingWaveform());

        switch (c.then) {
        case Then::picture: engine->showFirstPicture(); break;
        // Moves the test's own timers on by exactly the bound, so the time limit is reached
        // without any real waiting.
        case Then::noPicture: w.timers.advance(AppState::firstPictureWait); break;
        case Then::newerLoad: {
            auto newer = state.loadMedia(platform::Url::fromFilePath("/media/other.mkv"));
            ASSERT_TRUE(w.pumpUntil([&] { return newer.isReady(); }));
            // Both things that could start the analysis, the picture and the time limit, now
            // happen for the engine that was left behind. Its index count has to stay at zero all
            // the same.
            engine->showFirstPicture();
            w.timers.advance(AppState::firstPictureWait);
            w.executor.runAll();
            EXPECT_EQ(engine->count("buildKeyframeIndex"), 0);
            // Goes on to the next case, because the checks below are about the first file, and the
            // newer file's own waveform could be counted among them.
            continue;
        }
        }
        ASSERT_TRUE(w.pumpUntil([&] { return state.waveformData().has_value(); }));
        EXPECT_EQ(w.waveforms->calls, 1);
        EXPECT_EQ(w.waveforms->lastRate, 20);
        // Only the holder road asks the engine for a keyframe index. The FFmpeg road gets its
        // waveform by the same trigger but never makes that call.
        EXPECT_EQ(engine->count("buildKeyframeIndex"), c.ffmpeg ? 0 : 1);
        // The other of picture and time limit starts nothing more.
        engine->showFirstPicture();
        w.timers.advance(AppState::firstPictureWait);
        w.executor.runAll();
        EXPECT_EQ(w.waveforms->calls, 1);
        EXPECT_EQ(engine->count("buildKeyframeIndex"), c.ffmpeg ? 0 : 1);
    }
}

// For audio the waveform is part of the load itself: the window can already play, yet the task
// stays open until the waveform is there. A video's task ends before its waveform begins.
TEST(AppStateLoadingTest, AudioOnlyFileReturnsOnlyOnceItsWaveformIsThere)
{
    Window w;
    AppState& state = w.make(); // the real security-scoped holder
    // Holding the waveform, not the engine, gives a moment at which playback is ready and the load
    // is not finished.
    w.waveforms->gate.close();

    auto task = state.loadMedia(platform::Url::fromFilePath(mediaPath("tone_48k_stereo_f32.wav")));
    ASSERT_TRUE(w.pumpUntil([&] { return w.waveforms->gate.arrivals() == 1; }));
    EXPECT_EQ(state.mediaMode(), MediaMode::audioOnly);
    EXPECT_TRUE(state.isReadyForPlayback());
    EXPECT_TRUE(state.isGeneratingWaveform());
    EXPECT_EQ(w.waveforms->lastRate, 100);
    EXPECT_FALSE(task.isReady());

    w.waveforms->gate.open();
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
    EXPECT_TRUE(state.waveformData().has_value());
    EXPECT_FALSE(state.isGeneratingWaveform());
    EXPECT_EQ(w.engine()->count("buildKeyframeIndex"), 0);
}

TEST(AppStateLoadingTest, StillImageIsReadyWithoutEngineOrWaveform)
{
    Window w;
    AppState& state = w.make();
    auto task = state.loadMedia(platform::Url::fromFilePath(mediaPath("still_64x48.png")));
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
    // Drains whatever was queued, so that an engine or waveform started late would show up in the
    // counts below.
    w.executor.runAll();

    EXPECT_EQ(state.mediaMode(), MediaMode::image);
    EXPECT_FALSE(state.isLoading());
    EXPECT_FALSE(state.isPreparing());
    EXPECT_FALSE(state.media().hasEngine());
    EXPECT_FALSE(state.isReadyForPlayback());
    EXPECT_FALSE(state.hasAudio());
    EXPECT_TRUE(w.factory->made().empty());
    EXPECT_EQ(w.waveforms->calls, 0);
    EXPECT_FALSE(state.error());

    state.play(); // no transport for a still image
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 0u);
    // Both lines come from loadMedia, which writes two on the holder road.
    EXPECT_EQ(w.logLines().size(), 2u); // nothing from play()
}

TEST(AppStateLoadingTest, MediaOfNoPresentedKindIsReadyWithoutEngine)
{
    Window w;
    // The holder comes from the test and not from a file on disk, so a media type can be tried for
    // which there is no sample.
    AppState& state = w.make(w.givenHolder());
    w.loadHolder(makeHolder(MediaType::unknown));
    EXPECT_EQ(state.mediaMode(), MediaMode::empty);
    EXPECT_FALSE(state.isPreparing());
    // A load that ends well clears the status text, while a failed one leaves the text of the
    // stage it had reached, as the missing file test shows.
    EXPECT_TRUE(state.preparationStatus().empty());
    EXPECT_TRUE(w.factory->made().empty());
}

// The refusal depends on the extension alone: none of these files has to exist, since neither a
// holder nor an engine is asked for.
TEST(AppStateLoadingTest, RawElementaryStreamIsRefusedWithTheConversionAdvice)
{
    // The names cover an upper-case extension, a space and a digit-only base name. For "take
    // 2.hevc" the message says "Raw HEVC" and the command keeps the name as written, in quotes, so
    // that it still works in a shell.
    for (const std::string name : {"clip.H264", "take 2.hevc", "x.264"}) {
        SCOPED_TRACE(name);
        Window w;
        AppState& state = w.make();
        const std::string extension = QString::fromStdString(platform::Url::fromFilePath("/tmp/" + name)
                                                                 .pathExtension()).toUpper().toStdString();
        auto task = state.loadMedia(platform::Url::fromFilePath("/tmp/" + name));
        EXPECT_TRUE(task.isReady()); // refused before anything is awaited
        ASSERT_TRUE(state.error());
        EXPECT_EQ(state.error()->errorDescription(),
                  "Unsupported media format: Raw " + extension + " elementary streams are not supported.\n"
                  "Please convert to a container format using:\nffmpeg -i \"" + name + "\" -c copy output.mp4");
        EXPECT_EQ(state.mediaMode(), MediaMode::empty);
        EXPECT_FALSE(state.isLoading());
        EXPECT_TRUE(w.factory->made().empty());
        // Only the first of the usual two lines is written, because the refusal comes before the
        // choice between the holder and FFmpeg roads is logged.
        EXPECT_EQ(w.logLines(), std::vector<std::string> {day0 + "[AppState] loadMedia called with: /tmp/" + name});
    }
}

TEST(AppStateLoadingTest, FFmpegContainerTakesTheFFmpegRoad)
{
    Window w;
    AppState& state = w.make();
    // The upper-case extension shows that the choice of road ignores case. The rate, 30000/1001,
    // is about 29.97 frames per second.
    w.factory->ffmpegInfo = ffmpegInfo("/media/movie.MKV", 12.5, {30000.0 / 1001.0}, 1);
    w.factory->ffmpegHasAudio = true;
    w.factory->gate.close();

    auto task = state.loadMedia(platform::Url::fromFilePath("/media/movie.MKV"));
    ASSERT_TRUE(w.pumpUntil([&] { return w.factory->gate.arrivals() == 1; }));
    // Loading is still true here, while the holder road has already ended it at the same point.
    // There the item is published before its engine is made; here nothing is known of the file
    // until the engine is there.
    EXPECT_TRUE(state.isLoading());
    EXPECT_TRUE(state.isPreparing());
    EXPECT_EQ(state.preparationStatus(), "Creating playback engine...");

    w.factory->gate.open();
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
    EXPECT_TRUE(state.isReadyForPlayback());
    EXPECT_EQ(state.mediaMode(), MediaMode::video);
    EXPECT_TRUE(state.media().isUsingFFmpeg());
    EXPECT_FALSE(state.currentHolder());
    EXPECT_EQ(state.duration(), 12.5);
    EXPECT_TRUE(state.hasAudio());
    // The file carries no timecode, so counting starts at zero and the display marks the value as
    // inferred instead of ready.
    EXPECT_EQ(state.timecodeViewModel().displayState(), TimecodeDisplayState::inferred("00:00:00:00"));
    ASSERT_TRUE(w.pumpUntil([&] { return state.waveformData().has_value(); }));
    EXPECT_EQ(w.waveforms->lastRate, 20);

    const std::string prefix = day0 + "[AppState] ";
    // The order matters: the waveform line comes before the line that reports the file as loaded.
    // Durations are written with one decimal, so 12.5 gives "12.5s".
    EXPECT_EQ(w.logLines(), (std::vector<std::string> {
                                prefix + "loadMedia called with: /media/movie.MKV",
                                prefix + "loadMedia: url=movie.MKV, requiresFFmpeg=true",
                                prefix + "loadMediaWithFFmpeg - ffmpegHasAudio: true",
                                prefix + "Starting waveform generation with mode: video",
                                prefix + "loadMediaWithFFmpeg: Loaded movie.MKV, duration: 12.5s, hasAudio: true",
                            }));
}

TEST(AppStateLoadingTest, FFmpegAudioWithoutVideoGetsAnAudioOnlyWaveformAndThirtyFrameTimecode)
{
    Window w;
    AppState& state = w.make();
    // An empty list of frame rates describes a file without a video track, which is what turns the
    // mode to audio only.
    w.factory->ffmpegInfo = ffmpegInfo("/media/song.ts", 30, {}, 1);
    w.factory->ffmpegHasAudio = true;
    auto task = state.loadMedia(platform::Url::fromFilePath("/media/song.ts"));
    // Waits for both, so the test does not depend on whether the task or the waveform comes first.
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady() && state.waveformData().has_value(); }));
    EXPECT_EQ(state.mediaMode(), MediaMode::audioOnly); // a file without pictures shows as audio
    EXPECT_EQ(w.waveforms->lastRate, 100);
    state.timecodeViewModel().updatePlaybackTime(1.0);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:01:00");
    // With no video track to give a rate, timecode counts 30 frames a second. Thus 29/30 s is
    // frame 29, the last one before the seconds change, and 1.0 s above is frame 30, shown as
    // 00:00:01:00.
    state.timecodeViewModel().updatePlaybackTime(29.0 / 30.0);
    EXPECT_EQ(state.timecodeViewModel().currentTimecode(), "00:00:00:29");
    EXPECT_EQ(w.logLines().back(), day0 + "[AppState] loadMediaWithFFmpeg: Loaded song.ts, duration: 30.0s, hasAudio: true");
}

TEST(AppStateLoadingTest, FFmpegWithoutMediaInfoFailsButKeepsItsEngine)
{
    Window w;
    AppState& state = w.make();
    // The factory's ffmpegInfo is left unset, so an engine is made but has no information about
    // the file to give.
    auto task = state.loadMedia(platform::Url::fromFilePath("/media/broken.webm"));
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
    ASSERT_TRUE(state.error());
    EXPECT_EQ(state.error()->errorDescription(), "Unsupported media format: FFmpeg could not read media info");
    // The failure is found only after the window has its engine, so the engine stays while the
    // mode is empty. An engine being present therefore does not mean that a file is loaded.
    EXPECT_TRUE(state.media().hasEngine());
    EXPECT_TRUE(state.windowEngine());
    EXPECT_EQ(state.mediaMode(), MediaMode::empty);
}

TEST(AppStateLoadingTest, FailuresEndAsTheMediaErrorToShow)
{
    {
        SCOPED_TRACE("missing file");
        Window w;
        AppState& state = w.make();
        auto task = state.loadMedia(platform::Url::fromFilePath("/nonexistent/dir/missing.mp4"));
        ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        ASSERT_TRUE(state.error());
        EXPECT_EQ(state.error()->kind(), MediaError::Kind::loadFailed);
        // A find from the end limited to position 0 tests for a prefix. What follows the prefix is
        // the system's own wording, which can differ, so it is printed on failure but not
        // compared.
        EXPECT_EQ(state.error()->errorDescription().rfind("Failed to load \"missing.mp4\": ", 0), 0u)
            << state.error()->errorDescription();
        EXPECT_FALSE(state.isLoading());
        EXPECT_FALSE(state.isPreparing());
        // The text of the last stage stays after a failure. Whether a load is under way is told by
        // isPreparing, not by this text.
        EXPECT_EQ(state.preparationStatus(), "Loading media...");
        EXPECT_TRUE(w.factory->made().empty());
    }
    {
        SCOPED_TRACE("engine set-up fails with a platform error");
        Window w;
        AppState& state = w.make(w.givenHolder());
        // An exception that is not a MediaError is turned into a load failure that names the file
        // and takes over the localized description as its reason.
        w.factory->failure = std::make_exception_ptr(platform::PlatformError(
            "Test", 7, {{std::string(platform::NSLocalizedDescriptionKey), std::string("no audio device")}}));
        w.loadHolder(makeHolder(MediaType::video));
        ASSERT_TRUE(state.error());
        EXPECT_EQ(state.error()->errorDescription(), "Failed to load \"clip.mov\": no audio device");
        // Nothing describes the file that could not be shown.
        EXPECT_FALSE(state.currentHolder());
        EXPECT_FALSE(state.media().hasEngine());
        EXPECT_EQ(state.mediaMode(), MediaMode::empty);
    }
    {
        SCOPED_TRACE("engine set-up fails with a media error");
        Window w;
        AppState& state = w.make(w.givenHolder());
        // A MediaError passes through as it is. Wrapped again it would begin with "Failed to
        // load"; instead its own text stands, followed by the description of the error inside it.
        w.factory->failure = std::make_exception_ptr(MediaError::engineCreationFailed(std::make_exception_ptr(
            platform::PlatformError("Test", 8, {{std::string(platform::NSLocalizedDescriptionKey),
                                                 std::string("no display link")}}))));
        w.loadHolder(makeHolder(MediaType::video));
        ASSERT_TRUE(state.error());
        EXPECT_EQ(state.error()->errorDescription(), "Failed to create playback engine: no display link");
    }
}

TEST(AppStateLoadingTest, NewEngineStartsAtTheEffectiveVolume)
{
    Window w;
    AppState& state = w.make(w.givenHolder());
    // Volume and mute are set while there is no engine, so they have to be kept and applied when
    // one is made. Muting sends 0.0 to the engine but leaves the stored 0.5 untouched, and
    // unmuting sends 0.5 again.
    state.setVolume(0.5f);
    state.setIsMuted(true);
    w.loadHolder(makeHolder(MediaType::video));
    EXPECT_EQ(w.engine()->volume, 0.0f);
    EXPECT_EQ(state.volume(), 0.5f);
    state.setIsMuted(false);
    EXPECT_EQ(w.engine()->volume, 0.5f);
}

TEST(AppStateLoadingTest, LoadingStopsTheOldEngineBeforeTheNewFileIsExamined)
{
    Window w;
    // Starts open, so the first load goes through and counts as arrival one. Closed later, it
    // holds the second load, which is why the wait below is for two arrivals.
    Gate probing(true);
    std::shared_ptr<QVRMediaHolder::MediaHolder> holder = makeHolder(MediaType::video);
    AppState& state = w.make([&](const platform::Url&) {
        probing.pass();
        return holder;
    });
    w.loadHolder(holder);
    auto first = w.engine();
    state.play();
    ASSERT_TRUE(state.isPlaying());

    probing.close();
    auto task = state.loadMedia(platform::Url::fromFilePath("/tmp/other.mov"));
    ASSERT_TRUE(w.pumpUntil([&] { return probing.arrivals() == 2; }));
    // Checked while the second probe is still held. This proves that the old engine is stopped at
    // the start of a load and not only when its successor takes its place.
    EXPECT_TRUE(first->stopped);
    EXPECT_FALSE(state.windowEngine());
    EXPECT_FALSE(state.isPlaying());
    EXPECT_EQ(w.timers.validTimerCount(), 0u);
    probing.open();
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
    EXPECT_FALSE(state.isPlaying());
    // Both loads are given the same holder, so only the identity of the engine shows that a new
    // one was made.
    EXPECT_NE(w.engine(), first);
}

TEST(AppStateLoadingTest, AnOlderLoadThatResumesLateIsDropped)
{
    {
        SCOPED_TRACE("older load still probing");
        Window w;
        Gate firstProbe;
        int calls = 0;
        auto image = makeHolder(MediaType::image);
        AppState& state = w.make([&](const platform::Url&) {
            // The second load begins only after the first has arrived at the gate, so call one is
            // certain to be the older load's.
            if (++calls == 1) {
                firstProbe.pass();
                return makeHolder(MediaType::video);
            }
            return image;
        });
        auto older = state.loadMedia(platform::Url::fromFilePath("/tmp/a.mov"));
        ASSERT_TRUE(w.pumpUntil([&] { return firstProbe.arrivals() == 1; }));
        auto newer = state.loadMedia(platform::Url::fromFilePath("/tmp/b.png"));
        ASSERT_TRUE(w.pumpUntil([&] { return newer.isReady(); }));
        firstProbe.open();
        ASSERT_TRUE(w.pumpUntil([&] { return older.isReady(); }));
        EXPECT_EQ(state.currentHolder(), image);
        EXPECT_EQ(state.mediaMode(), MediaMode::image);
        // The older load returned a video, which would need an engine. That none was made shows
        // that the load finds itself outdated after the probe, before it asks for one.
        EXPECT_TRUE(w.factory->made().empty());
    }
    {
        SCOPED_TRACE("older load making its engine");
        Window w;
        auto video = makeHolder(MediaType::video);
        auto audio = makeHolder(MediaType::audio);
        int calls = 0;
        AppState& state = w.make([&](const platform::Url&) { return ++calls == 1 ? video : audio; });
        w.factory->gate.close();
        auto older = state.loadMedia(platform::Url::fromFilePath("/tmp/a.mov"));
        ASSERT_TRUE(w.pumpUntil([&] { return w.factory->gate.arrivals() == 1; }));
        auto newer = state.loadMedia(platform::Url::fromFilePath("/tmp/b.wav"));
        // Both loads are now inside the factory, so both engines will be made, and either may
        // finish first once the gate opens.
        ASSERT_TRUE(w.pumpUntil([&] { return w.factory->gate.arrivals() == 2; }));
        w.factory->gate.open();
        ASSERT_TRUE(w.pumpUntil([&] { return older.isReady() && newer.isReady(); }));
        auto engines = w.factory->made();
        ASSERT_EQ(engines.size(), 2u);
        // Whichever finished first, the window keeps the newer load's engine
        // and the older one is stopped and let go.
        auto current = w.engine();
        ASSERT_TRUE(current);
        EXPECT_FALSE(current->stopped);
        // The order of the made engines is not fixed, so the stale one is found as the one the
        // window does not hold.
        const auto& stale = engines[0] == current ? engines[1] : engines[0];
        EXPECT_TRUE(stale->stopped);
        // An engine in use has its events set, as the first test checks. The dropped one has them
        // cleared and can no longer report to the window.
        EXPECT_FALSE(stale->events());
        EXPECT_EQ(state.currentHolder(), audio);
        EXPECT_EQ(state.mediaMode(), MediaMode::audioOnly);
        EXPECT_TRUE(state.isReadyForPlayback());
        EXPECT_FALSE(state.error());
    }
}

TEST(AppStateLoadingTest, HasAudioFollowsHolderThenFFmpegInformation)
{
    Window w;
    AppState& state = w.make(w.givenHolder());
    EXPECT_FALSE(state.hasAudio());
    w.loadHolder(makeHolder(MediaType::image));
    EXPECT_FALSE(state.hasAudio());
    w.loadHolder(makeHolder(MediaType::video));
    EXPECT_TRUE(state.hasAudio());

    // The video before this had audio, so the false below shows that the answer comes from the new
    // file and not from the holder that was loaded earlier.
    w.factory->ffmpegInfo = ffmpegInfo("/tmp/silent.avi", 3, {25}, 0);
    auto task = state.loadMedia(platform::Url::fromFilePath("/tmp/silent.avi"));
    ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
    EXPECT_FALSE(state.hasAudio());
    EXPECT_EQ(w.logLines().back(),
              day0 + "[AppState] loadMediaWithFFmpeg: Loaded silent.avi, duration: 3.0s, hasAudio: false");
    EXPECT_EQ(w.logLines()[w.logLines().size() - 2], day0 + "[AppState] Skipping waveform generation - no FFmpeg audio");
}

TEST(AppStateLoadingTest, WindowClosedDuringALoadLeavesNothingRunning)
{
    {
        SCOPED_TRACE("closed while probing");
        Window w;
        Gate probing;
        auto holder = makeHolder(MediaType::video);
        w.make([&](const platform::Url&) {
            probing.pass();
            return holder;
        });
        auto task = w.state->loadMedia(platform::Url::fromFilePath("/tmp/a.mov"));
        ASSERT_TRUE(w.pumpUntil([&] { return probing.arrivals() == 1; }));
        // Destroys the AppState while its load is suspended. The task is held by the test and
        // still has to run to its end without the window.
        w.state.reset();
        probing.open();
        ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        EXPECT_TRUE(w.factory->made().empty());
    }
    {
        SCOPED_TRACE("closed while the engine is made");
        Window w;
        w.make(w.givenHolder());
        // The holder is set directly instead of through loadHolder, which returns only when the
        // load is over and could not do so with the engine gate closed.
        w.nextHolder = makeHolder(MediaType::video);
        w.factory->gate.close();
        auto task = w.state->loadMedia(platform::Url::fromFilePath("/tmp/a.mov"));
        ASSERT_TRUE(w.pumpUntil([&] { return w.factory->gate.arrivals() == 1; }));
        w.state.reset();
        w.factory->gate.open();
        ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        // The making was already under way when the window closed, so an engine still comes out of
        // it and somebody has to stop it.
        ASSERT_EQ(w.factory->made().size(), 1u);
        EXPECT_TRUE(w.factory->made()[0]->stopped); // made for a window that is gone
        EXPECT_FALSE(w.factory->made()[0]->events());
    }
}

TEST(AppStateLoadingTest, AFailedLoadLeavesNoFileDescribed)
{
    struct Case {
        const char* name;
        bool firstByFFmpeg;
        bool secondByFFmpeg;
    };
    for (const Case& c : {Case{"holder, then a failing holder", false, false},
                          Case{"FFmpeg, then a failing holder", true, false},
                          Case{"holder, then FFmpeg without information", false, true}}) {
        SCOPED_TRACE(c.name);
        Window w;
        AppState& state = w.make(w.givenHolder());
        if (c.firstByFFmpeg) {
            w.factory->ffmpegInfo = ffmpegInfo("/media/first.mkv", 4, {25}, 1);
            auto task = state.loadMedia(platform::Url::fromFilePath("/media/first.mkv"));
            ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
            // Together with the checks for a holder and a URL, this makes sure that the first load
            // left something to clear. Without it the checks at the end could pass for nothing.
            ASSERT_TRUE(state.media().ffmpegMediaInfo());
        } else {
            w.loadHolder(makeHolder(MediaType::video));
            ASSERT_TRUE(state.currentHolder());
        }
        ASSERT_TRUE(state.media().currentURL());

        // Taking the information away makes the next FFmpeg load fail. The cases that end on the
        // holder road fail through the factory's exception instead.
        w.factory->ffmpegInfo.reset();
        if (c.secondByFFmpeg) {
            auto task = state.loadMedia(platform::Url::fromFilePath("/media/second.mkv"));
            ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        } else {
            w.factory->failure = std::make_exception_ptr(platform::PlatformError(
                "Test", 7, {{std::string(platform::NSLocalizedDescriptionKey), std::string("no audio device")}}));
            w.loadHolder(makeHolder(MediaType::video));
        }
        ASSERT_TRUE(state.error());
        EXPECT_FALSE(state.currentHolder());
        EXPECT_FALSE(state.media().ffmpegMediaInfo());
        EXPECT_FALSE(state.media().currentURL());
        // Holds even where FFmpeg gave no information and its engine is kept: the window has that
        // engine but no longer counts as playing a file by FFmpeg.
        EXPECT_FALSE(state.media().isUsingFFmpeg());
        EXPECT_EQ(state.duration(), 0.0);
    }
}

TEST(AppStateLoadingTest, FFmpegRoadShowsTheTimecodeTheFileCarries)
{
    // Each case gives the timecodes found in the file, the display right after loading, a playback
    // time, and the timecode expected at that time. Part frames are cut off: 0.5 s at 25 frames
    // per second is 12.5 frames and shows as 12.
    struct Case {
        const char* name;
        ZOZEZizaz::FFmpegStartTimecodes found;
        TimecodeDisplayState shown;
        double seconds;
        const char* after;
    };
    ZOZEZizaz::FFmpegStartTimecodes container;
    container.container = "09:59:50:00";
    ZOZEZizaz::FFmpegStartTimecodes dropFrame;
    // The semicolon marks drop-frame counting. 60 s at 30000/1001 is 1798.2 frames, so frame 1798,
    // which is 59 seconds and 28 frames: 01:00:59;28 and not yet 01:01:00.
    dropFrame.videoStream = "01:00:00;00";
    for (const Case& c : {Case{"container tag", container, TimecodeDisplayState::ready("09:59:50:00"), 0.5,
                               "09:59:50:12"},
                          Case{"drop-frame stream tag", dropFrame, TimecodeDisplayState::ready("01:00:00;00"), 60.0,
                               "01:00:59;28"},
                          Case{"nothing found", {}, TimecodeDisplayState::inferred("00:00:00:00"), 0.5,
                               "00:00:00:12"}}) {
        SCOPED_TRACE(c.name);
        Window w;
        AppState& state = w.make();
        // The drop-frame case needs the rate of about 29.97 that this way of counting is made for;
        // the other cases use 25.
        const auto base = ffmpegInfo("/media/tc.mxf", 2, {c.found.videoStream ? 30000.0 / 1001.0 : 25.0}, 0);
        // Builds the same information again, because the found timecodes are handed over when the
        // object is made.
        w.factory->ffmpegInfo = ZOZEZizaz::FFmpegMediaInfo(base.url(), base.duration(), base.containerFormat(),
                                                           base.videoTracks(), base.audioTracks(), {}, c.found);
        auto task = state.loadMedia(platform::Url::fromFilePath("/media/tc.mxf"));
        ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        EXPECT_EQ(state.timecodeViewModel().displayState(), c.shown);
        state.timecodeViewModel().updatePlaybackTime(c.seconds);
        EXPECT_EQ(state.timecodeViewModel().currentTimecode(), c.after);
    }
}

// `lumivex FILE` begins the load before the window exists; the window's load
// of the same file takes over what was begun instead of starting again, and
// ends exactly as a load of its own would.
TEST(AppStateLoadingTest, TheLoadOfAPreparedFileTakesOverWhatWasMadeAhead)
{
    struct Case {
        const char* name;
        std::string path;
        std::optional<MediaType> holder;  // nothing: the item cannot be made
        int engines;
        MediaMode mode;
    };
    const std::vector<Case> cases {
        {"video", "/tmp/clip.mov", MediaType::video, 1, MediaMode::video},
        {"still image", "/tmp/still.png", MediaType::image, 0, MediaMode::image},
        {"FFmpeg container", "/media/movie.mkv", std::nullopt, 1, MediaMode::video},
        {"item fails", "/tmp/broken.mov", std::nullopt, 0, MediaMode::empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        // Atomic because the factory runs on a worker while the test reads the count on its own
        // thread.
        std::atomic<int> probes {0};
        auto holderFactory = [&](const platform::Url& url) -> std::shared_ptr<QVRMediaHolder::MediaHolder> {
            ++probes;
            (void)url;
            if (!c.holder) {
                throw platform::PlatformError("Test", 9,
                                              {{std::string(platform::NSLocalizedDescriptionKey), "unreadable"}});
            }
            return makeHolder(*c.holder);
        };
        w.factory->ffmpegInfo = ffmpegInfo(c.path, 12.5, {25}, 1);
        // Keeps the engine unfinished, so the window's load has to take over a making still under
        // way and not just a finished engine.
        w.factory->gate.close();
        const auto url = platform::Url::fromFilePath(c.path);
        auto prepared = AppState::prepareLoad(w.environment(holderFactory), url);
        ASSERT_TRUE(prepared);
        if (c.engines > 0) {
            // The engine is being made before any window loads the file.
            ASSERT_TRUE(w.pumpUntil([&] { return w.factory->gate.arrivals() == 1; }));
        }
        AppState& state = w.make(holderFactory);
        // The offer has to come before loadMedia, which decides at its start whether there is
        // something to take over for this file.
        state.offerPreparedLoad(prepared);
        auto task = state.loadMedia(url);
        w.factory->gate.open();
        ASSERT_TRUE(w.pumpUntil([&] { return task.isReady(); }));
        w.executor.runAll();

        // One probe for the preparation and the window's load together proves that the second did
        // not start again. The .mkv takes the FFmpeg road and never asks for a holder.
        EXPECT_EQ(probes, c.path.ends_with(".mkv") ? 0 : 1);
        ASSERT_EQ(static_cast<int>(w.factory->made().size()), c.engines);
        EXPECT_EQ(state.mediaMode(), c.mode);
        EXPECT_EQ(state.error().has_value(), c.name == std::string("item fails"));
        if (c.engines > 0) {
            EXPECT_EQ(w.engine(), w.factory->made()[0]);
            EXPECT_TRUE(state.isReadyForPlayback());
        }
        // The end of the process leaves the window's engine alone.
        prepared->settle();
        // Once taken over, the engine belongs to the window, and settle stops only an engine that
        // nobody took.
        if (c.engines > 0) {
            EXPECT_FALSE(w.factory->made()[0]->stopped);
        }
    }
}

// An engine made ahead that no window takes is stopped once it is made,
// however the prepared load ends, and the window's own engine is untouched.
TEST(AppStateLoadingTest, AnEngineMadeAheadThatNoWindowTakesIsStopped)
{
    // The three ways a prepared load can end without its engine being used. In the last one it is
    // never offered to a window at all.
    enum class End { anotherFileLoaded, windowClosed, processEnds };
    for (const End end : {End::anotherFileLoaded, End::windowClosed, End::processEnds}) {
        SCOPED_TRACE(static_cast<int>(end));
        Window w;
        auto holder = makeHolder(MediaType::video);
        w.factory->gate.close();
        auto prepared = AppState::prepareLoad(w.environment([&](const platform::Url&) { return holder; }),
                                              platform::Url::fromFilePath("/tmp/a.mov"));
        ASSERT_TRUE(w.pumpUntil([&] { return w.factory->gate.arrivals() == 1; }));
        AppState& state = w.make([&](const platform::Url&) { return holder; });
        if (end != End::processEnds) {
            state.offerPreparedLoad(prepared);
        }
        std::optional<QCoro::Task<>> other;
        if (end == End::anotherFileLoaded) {
            // The path differs from the prepared one, so the offer cannot serve this load, and the
            // window has an engine of its own made.
            other.emplace(state.loadMedia(platform::Url::fromFilePath("/tmp/b.mov")));
        } else if (end == End::windowClosed) {
            // From here on the reference to the AppState is dangling and must not be used.
            w.state.reset();
        }
        // The engine made ahead is still on its way when its load ends.
        w.factory->gate.open();
        // settle waits for a making under way, so it is called only after the gate has been
        // opened.
        if (end == End::processEnds) {
            prepared->settle();
        }
        // Another file means two engines, the one made ahead and the window's own. In the other
        // cases there is only the first. Exactly one has to be stopped each time.
        const std::size_t expected = end == End::anotherFileLoaded ? 2 : 1;
        auto stopped = [&] {
            auto made = w.factory->made();
            return std::count_if(made.begin(), made.end(), [](const auto& e) { return e->stopped; });
        };
        ASSERT_TRUE(w.pumpUntil([&] {
            return w.factory->made().size() == expected && stopped() == 1 && (!other || other->isReady());
        }));
        if (other) {
            // The window's engine is the one made for the file it loaded.
            ASSERT_TRUE(w.engine());
            EXPECT_FALSE(w.engine()->stopped);
            EXPECT_TRUE(w.engine()->events());
        }
        // Where the process ends, this is the second call; in the other cases it is the first.
        // Either way it must not stop the engine the window is using.
        prepared->settle();
        EXPECT_EQ(stopped(), 1);
    }
}

// At the end of the process the main thread waits only a bounded time for an
// engine still being made; that engine is stopped on its worker once it is
// made, with no turn of the main thread.
TEST(AppStateLoadingTest, AnEngineStillBeingMadeAtExitIsStoppedOnceMade)
{
    for (const std::string path : {"/tmp/a.mov", "/media/movie.mkv"}) {
        SCOPED_TRACE(path);
        Window w;
        auto holder = makeHolder(MediaType::video);
        w.factory->ffmpegInfo = ffmpegInfo(path, 12.5, {25}, 1);
        w.factory->gate.close();
        auto prepared = AppState::prepareLoad(w.environment([&](const platform::Url&) { return holder; }),
                                              platform::Url::fromFilePath(path));
        ASSERT_TRUE(w.pumpUntil([&] { return w.factory->gate.arrivals() == 1; }));
        // The gate is still closed, so the making cannot finish and settle has to give up after
        // its 50 ms.
        prepared->settle(std::chrono::milliseconds(50));
        EXPECT_TRUE(w.factory->made().empty()) << "settle waited for the engine being made";
        w.factory->gate.open();
        // A limit in real time, so that an engine that is never stopped fails the test instead of
        // hanging it.
        QDeadlineTimer deadline(20000);
        auto stopped = [&] {
            auto made = w.factory->made();
            return made.size() == 1 && made[0]->stopped;
        };
        // Waits without pumping on purpose. Turning the event loop here would hide a stop that
        // depends on the main thread, which no longer runs its loop at the end of a process.
        while (!stopped() && !deadline.hasExpired())
            std::this_thread::yield();
        EXPECT_TRUE(stopped());
    }
}

// An engine whose making is stuck in a read of a large file is not waited
// out: whatever leaves it (the end of the process, another file, the window's
// end) stops the making at its read, and its worker ends without reading on.
TEST(AppStateLoadingTest, AMakingNobodyWantsAnyMoreIsStoppedInItsRead)
{
    enum class End { processEnds, processEndsAfterTheWindowTookIt, anotherFileForTheMadeAhead, anotherFile, windowClosed };
    struct Case {
        const char* name;
        End end;
        bool ahead;  // the engine is made ahead, before the window loads
    };
    for (const Case& c : {Case {"process ends", End::processEnds, true},
                          Case {"process ends after the window took it", End::processEndsAfterTheWindowTookIt, true},
                          Case {"another file, made ahead", End::anotherFileForTheMadeAhead, true},
                          Case {"another file", End::anotherFile, false},
                          Case {"window closed", End::windowClosed, false}}) {
        SCOPED_TRACE(c.name);
        Window w;
        auto holder = makeHolder(MediaType::video);
        auto holders = [&](const platform::Url&) { return holder; };
        // Makes the factory stay in its read until it is told to stop, so a making that is simply
        // waited for would not end.
        w.factory->readsUntilStopped = true;
        const auto url = platform::Url::fromFilePath("/tmp/a.mov");
        std::shared_ptr<PreparedLoad> prepared;
        if (c.ahead) {
            prepared = AppState::prepareLoad(w.environment(holders), url);
        }
        AppState& state = w.make(holders);
        std::optional<QCoro::Task<>> load;
        if (c.end != End::processEnds) {
            if (prepared) {
                state.offerPreparedLoad(prepared);
            }
            // In this case the window is offered the prepared load but never loads its file, so
            // the other file has to be what ends the making.
            if (c.end != End::anotherFileForTheMadeAhead) {
                load.emplace(state.loadMedia(url));
            }
        }
        // The read has to have begun before the flag is cleared below; otherwise the making might
        // run through and leave nothing to stop.
        ASSERT_TRUE(w.pumpUntil([&] { return w.factory->readsBegun == 1; }));
        w.factory->readsUntilStopped = false;  // the next file's engine is made at once
        std::optional<QCoro::Task<>> other;
        switch (c.end) {
        case End::processEnds:
        case End::processEndsAfterTheWindowTookIt:
            w.state.reset();
            // The 20 s are only an upper limit. The count is checked right after the return,
            // without pumping, so settle itself has to have asked for the stop or waited until it
            // took effect.
            prepared->settle(std::chrono::milliseconds(20000));
            // Waited for only as long as the making took to see its stop.
            EXPECT_EQ(w.factory->readsStopped, 1);
            break;
        case End::anotherFileForTheMadeAhead:
        case End::anotherFile:
            other.emplace(state.loadMedia(platform::Url::fromFilePath("/tmp/b.mov")));
            break;
        case End::windowClosed:
            w.state.reset();
            break;
        }
        ASSERT_TRUE(w.pumpUntil([&] { return w.factory->readsStopped == 1 && (!other || other->isReady()); }));
        // Its worker is free again within the bound.
        EXPECT_TRUE(platform::waitForWorkers(20000));
        const auto made = w.factory->made();
        // A making stopped in its read gives no engine at all, so the only one that may exist is
        // that of the other file.
        EXPECT_EQ(made.size(), other ? 1u : 0u) << "the stopped making made an engine";
        if (other) {
            EXPECT_EQ(w.engine(), made[0]);
        }
    }
}
