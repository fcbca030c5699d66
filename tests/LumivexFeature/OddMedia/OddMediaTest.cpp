// Damaged and unusual files opened in one player window exactly as the Open
// dialog opens them, with the real engine, decoders, scrubbing and inspector:
// every file either plays (or shows) or ends in a clear error, nothing crashes
// or hangs, and the window still opens a good file afterwards.

#include <gtest/gtest.h>

#include <functional>

#include "Platform/Foundation/SharedWorkers.h"
#include "Platform/UI/WidgetTesting.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "../Scrubbing/NumberedFrame.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegStartTimecode.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Inspector/InspectorPanelController.h"
#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Models/MediaError.h"
#include "LumivexFeature/Models/MediaPlayerEngineAdapter.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"
#include "tests/support/BytesRead.h"
#include "tests/support/Watchdog.h"

// SDL keeps its audio subsystem's bookkeeping until SDL_Quit, which a
// process that may still open devices never calls.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2\n";
}

namespace {

using namespace LumivexFeature;

// A file takes a few seconds on a quiet machine; under a sanitizer on a
// machine loaded with other builds a damaged one has taken past 20 s. A hang
// never ends, so a generous bound still catches it.
constexpr int kFileBoundMs = 60000;

// Ends the whole program, naming the file, when one file takes longer than
// its bound: a hang on the main thread cannot be noticed from there.
class Watchdog : public testsupport::Watchdog {
public:
    Watchdog()
        : testsupport::Watchdog(kFileBoundMs)
    {
    }
};

// What a file must end in once opened.
enum class Outcome {
    plays,  // ready for playback with an engine, no error
    shows,  // a still picture, no error
    fails,  // the window's error with a user-facing text
};

const char* name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::plays: return "plays";
    case Outcome::shows: return "shows";
    case Outcome::fails: return "fails";
    }
    return "?";
}

struct OddFile {
    std::string file;
    Outcome expected;
    std::string says = {}; // part of the error the window shows, when it matters
};

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    return platform::ui::testing::processEventsUntil(done, timeoutMs);
}

void settle()
{
    platform::ui::testing::processQueuedEvents();
}

class OddMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // No sound card on the build machines; the dummy device still
        // consumes audio in real time, so the clock runs as it would.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        installWindowStateServices();
        installVideoPath();
        installFFmpegRoute();
        installFrameAccurateScrubbing();
        registerInspectorPanelController();
    }

    void SetUp() override
    {
        logDir_ = std::filesystem::temp_directory_path() / ("oddmedia-" + std::to_string(::getpid()));
        std::filesystem::create_directories(logDir_);
        AppState::Environment env;
        env.debugLogPath = (logDir_ / "debug.log").string();
        window_ = std::make_unique<QWidget>();
        state_ = new AppState(std::move(env), window_.get());
    }

    void TearDown() override
    {
        window_.reset();
        platform::waitForWorkers();
        settle();
        std::error_code ignored;
        std::filesystem::remove_all(logDir_, ignored);
    }

    // Opens `path` as the Open dialog does and says what the window shows.
    Outcome open(const std::string& path)
    {
        auto task = state_->loadMedia(platform::Url::fromFilePath(path));
        EXPECT_TRUE(pumpUntil([&] { return task.isReady(); }, kFileBoundMs)) << path;
        settle();
        const auto& media = state_->media();
        if (media.error()) {
            EXPECT_FALSE(media.error()->errorDescription().empty()) << path;
            return Outcome::fails;
        }
        if (media.mediaMode() == MediaMode::image)
            return Outcome::shows;
        if (media.isReadyForPlayback() && state_->engine())
            return Outcome::plays;
        ADD_FAILURE() << path << ": neither playable nor an error (mode " << media.mediaMode().name()
                      << ", loading " << media.isLoading() << ", engine " << media.hasEngine() << ")";
        return Outcome::fails;
    }

    // Plays up to one second, steps five frames each way, scrubs, and opens
    // and closes the inspector, as a user trying the file would.
    void exercise(const std::string& path)
    {
        const double duration = state_->media().duration();
        state_->play();
        const double target = std::min(1.0, std::max(0.0, duration - 0.1));
        // Playing ends by itself at the end of a short file.
        EXPECT_TRUE(pumpUntil([&] { return state_->currentTime() >= target || !state_->isPlaying(); }, 10000))
            << path << ": playback never advanced (at " << state_->currentTime() << " s)";
        state_->pause();
        settle();
        for (int i = 0; i < 5; ++i) {
            state_->seekForwardOneFrame();
            settle();
        }
        for (int i = 0; i < 5; ++i) {
            state_->seekBackwardOneFrame();
            settle();
        }
        state_->beginScrubbing();
        for (double fraction : {0.5, 0.9, 0.1, 0.0})
            state_->scrubToTime(duration * fraction);
        settle();
        state_->endScrubbing();
        settle();
    }

    void inspect()
    {
        state_->toggleInspector();
        settle();
        EXPECT_TRUE(state_->inspector().isInspectorVisible());
        state_->toggleInspector();
        settle();
    }

    std::filesystem::path logDir_;
    std::unique_ptr<QWidget> window_;
    AppState* state_ = nullptr;
};

TEST_F(OddMediaTest, EveryFilePlaysOrFailsClearlyAndTheWindowStaysUsable)
{
    const std::vector<OddFile> table = {
        // Cut files: the MP4s keep their index at the end, so any cut loses it.
        {"cut-10-mp4.mp4", Outcome::fails},
        {"cut-50-mp4.mp4", Outcome::fails},
        {"cut-90-mp4.mp4", Outcome::fails},
        {"cut-10-mkv.mkv", Outcome::plays},
        {"cut-50-mkv.mkv", Outcome::plays},
        {"cut-90-mkv.mkv", Outcome::plays},
        {"cut-10-wav.wav", Outcome::plays},
        {"cut-50-wav.wav", Outcome::plays},
        {"cut-90-wav.wav", Outcome::plays},
        {"empty.mp4", Outcome::fails},
        {"empty.png", Outcome::fails},
        {"random.mp4", Outcome::fails},
        {"random.mov", Outcome::fails},
        {"random.mkv", Outcome::fails},
        {"random.wav", Outcome::fails},
        {"random.png", Outcome::fails},
        {"huge-frame.mkv", Outcome::plays}  /* the stream's own size wins */,
        {"huge-duration.mkv", Outcome::plays},
        {"overlong-header.wav", Outcome::plays},
        {"huge-claimed.png", Outcome::fails, "the picture is too large to show (65535 x 65535 pixels)"},
        {"one-frame.mp4", Outcome::plays},
        {"two-frames.gif", Outcome::shows},
        {"variable-rate.mkv", Outcome::plays},
        {"nine-channels.wav", Outcome::plays},
        {"video-no-audio.mp4", Outcome::plays},
        {"audio-with-cover.mp3", Outcome::plays},
        {"name with spaces.mp4", Outcome::plays},
        {"name \"quoted\" 'twice'.mp4", Outcome::plays},
        {"line\nbreak.mp4", Outcome::plays},
        {"latin1-\xe9t\xe9.mp4", Outcome::plays},
    };

    Watchdog watchdog;
    for (const auto& entry : table) {
        const std::string path = std::string(LUMIVEX_ODD_MEDIA_DIR) + "/" + entry.file;
        SCOPED_TRACE(entry.file);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        watchdog.arm(entry.file);
        const Outcome outcome = open(path);
        EXPECT_EQ(std::string(name(outcome)), name(entry.expected)) << entry.file;
        if (!entry.says.empty() && state_->media().error())
            EXPECT_NE(state_->media().error()->errorDescription().find(entry.says), std::string::npos)
                << state_->media().error()->errorDescription();
        if (outcome == Outcome::plays)
            exercise(path);
        inspect();
        watchdog.disarm();
    }

    // The window that saw all of that still opens and plays a good file.
    watchdog.arm("h264_aac_25fps_tc.mp4 after the odd files");
    const std::string good = std::string(LUMIVEX_TEST_MEDIA_DIR) + "/h264_aac_25fps_tc.mp4";
    ASSERT_EQ(std::string(name(open(good))), name(Outcome::plays));
    EXPECT_FALSE(state_->media().error());
    exercise(good);
    EXPECT_FALSE(state_->media().error());
    watchdog.disarm();
}

// The window's transport tried end to end on files that misstate
// themselves: after every action the picture on screen (read from the frame
// number burned into it; for sound, the engine's position), the timecode and
// the read-out name the same frame, or the file ends in the window's error.

constexpr int kActionBoundMs = 15000;        // generous: CI machines are loaded
constexpr int kEndToEndFileBoundMs = 150000; // every action of one file, each within its bound

struct EndToEndFile {
    std::string file;
    Outcome expected;       // plays, or fails at once
    double numberRate;      // frame n is at n / numberRate seconds; 0: sound only
    double content;         // seconds that really decode (the header may claim more)
    double seekTo = -1;     // where the paused seek goes (and the steps start); 0.4 of the content when negative
    std::function<bool(int)> hasFrame = {};  // the numbers that have a picture; all when empty
    std::string says = {};  // part of the error, for a file that fails
    double timeGrain = 0;   // how far a picture's own time may lie before n / numberRate (rounded times)

    bool has(int n) const { return n >= 0 && (!hasFrame || hasFrame(n)); }
    // The frame on screen from `time` until the next one.
    int frameAt(double time) const
    {
        int n = static_cast<int>(std::floor(time * numberRate + 1e-6));
        while (n > 0 && !has(n))
            --n;
        return n;
    }
    int next(int n) const
    {
        do
            ++n;
        while (!has(n));
        return n;
    }
    int previous(int n) const
    {
        do
            --n;
        while (n > 0 && !has(n));
        return n;
    }
};

// A black picture: what the platform route shows where a track claims time
// it holds no pictures for. The numbered pictures are grey below their bars.
bool isBlack(const std::shared_ptr<const platform::video::VideoImage>& image)
{
    const auto& buffer = image ? image->pixelBuffer() : nullptr;
    if (!buffer || buffer->width() < 2 || buffer->height() < 6)
        return false;
    const std::size_t row = static_cast<std::size_t>(buffer->height()) * 5 / 6;
    const int x = buffer->width() / 2;
    if (buffer->pixelFormatType() == platform::media::kPixelFormatBGRA)
        return buffer->baseAddress()[row * buffer->bytesPerRow() + 4 * x + 1] < 30;
    return buffer->baseAddressOfPlane(0)[row * buffer->bytesPerRowOfPlane(0) + x] < 30;
}

// Keeps the last picture the engine hands to the screen.
class ScreenView final : public RenderView {
public:
    using Shown = std::function<void(const std::shared_ptr<const platform::video::VideoImage>&)>;

    void displayImage(std::shared_ptr<const platform::video::VideoImage> image) override
    {
        Shown shown;
        {
            std::lock_guard lock(mutex_);
            last_ = image;
            shown = shown_;
        }
        if (shown)
            shown(image);
    }
    // Called with each picture as it goes on screen.
    void whenShown(Shown shown)
    {
        std::lock_guard lock(mutex_);
        shown_ = std::move(shown);
    }
    std::shared_ptr<const platform::video::VideoImage> last() const
    {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const platform::video::VideoImage> last_;
    Shown shown_;
};

class OddMediaEndToEnd : public OddMediaTest {
protected:
    // What the window shows at one moment.
    struct Seen {
        std::optional<int> frame;      // the number on the picture
        bool black = false;            // a black picture: no frame there
        double shown = std::nan("");   // time of the frame on screen (sound: the engine's position)
        double readOut = 0;
        double enginePosition = std::nan("");
        std::string timecode;
        std::string timecodeOfShown;   // the timecode that names `shown`
        bool windowPlaying = false;
        bool enginePlaying = false;
        std::string error;

        std::string text() const
        {
            std::ostringstream out;
            out << "frame on screen " << (black ? std::string("black") : frame ? std::to_string(*frame) : std::string("none"))
                << " at " << shown
                << " s, read-out " << readOut << " s, timecode " << timecode << " (the shown frame's is "
                << timecodeOfShown << "), engine at " << enginePosition << " s, window "
                << (windowPlaying ? "playing" : "paused") << ", engine " << (enginePlaying ? "playing" : "paused");
            if (!error.empty())
                out << ", error \"" << error << "\"";
            return out.str();
        }
    };

    Seen look()
    {
        Seen seen;
        const auto& engine = state_->engine();
        seen.readOut = state_->currentTime();
        seen.timecode = state_->timecodeViewModel().currentTimecode();
        seen.windowPlaying = state_->isPlaying();
        seen.enginePlaying = engine && engine->isPlaying();
        if (engine)
            seen.enginePosition = engine->currentTime();
        if (state_->media().error())
            seen.error = state_->media().error()->errorDescription();
        if (file_->numberRate > 0) {
            const auto picture = view_->last();
            seen.black = isBlack(picture);
            seen.frame = seen.black ? std::nullopt : scrubtest::frameNumber(picture);
            if (seen.frame)
                seen.shown = *seen.frame / file_->numberRate;
            else if (seen.black)
                seen.shown = seen.enginePosition;
        } else {
            seen.shown = seen.enginePosition;
        }
        if (std::isfinite(seen.shown)) {
            shadow_->updatePlaybackTime(seen.shown);
            seen.timecodeOfShown = shadow_->currentTimecode();
        }
        return seen;
    }

    // The read-out lies within the frame on screen (for sound: is the
    // engine's position), and the timecode names that frame.
    bool agrees(const Seen& seen) const
    {
        if (!std::isfinite(seen.shown) || seen.timecode != seen.timecodeOfShown || seen.windowPlaying
            || seen.enginePlaying)
            return false;
        if (file_->numberRate <= 0)
            return std::abs(seen.readOut - seen.shown) < 1e-6;
        // Black, past every picture: the position it stands for is named.
        if (seen.black)
            return seen.shown > file_->content - 1e-6 && std::abs(seen.readOut - seen.shown) < 1e-6;
        const double end = file_->next(*seen.frame) / file_->numberRate;
        return seen.readOut > seen.shown - file_->timeGrain - 1e-6 && seen.readOut < end - 1e-6;
    }

    // Waits until `done`; false (with what the window shows) when an error
    // appears or the bound passes first.
    bool waitFor(const std::string& action, const std::function<bool(const Seen&)>& done)
    {
        bool errored = false;
        const bool reached = pumpUntil(
            [&] {
                const Seen seen = look();
                errored = !seen.error.empty();
                return errored || done(seen);
            },
            kActionBoundMs);
        if (reached && !errored)
            return true;
        ADD_FAILURE() << file_->file << ", " << action << ": "
                      << (errored ? "the window shows an error" : "never came about") << "; " << look().text();
        return false;
    }

    // After an action made while paused: waits until it has `arrived` with
    // the picture, the timecode and the read-out in agreement, and checks
    // they still agree once the work queued meanwhile has run.
    bool settleOn(const std::string& action, const std::function<bool(const Seen&)>& arrived)
    {
        if (!waitFor(action, [&](const Seen& seen) { return arrived(seen) && agrees(seen); }))
            return false;
        settle();
        const Seen seen = look();
        if (agrees(seen) && arrived(seen))
            return true;
        ADD_FAILURE() << file_->file << ", " << action << ": agreed, then no longer; " << seen.text();
        return false;
    }

    // The frame covering `time` is on screen (sound: the position is `time`).
    std::function<bool(const Seen&)> showing(double time) const
    {
        const EndToEndFile& file = *file_;
        return [time, &file](const Seen& seen) {
            if (file.numberRate <= 0)
                return std::abs(seen.shown - time) < 1e-6;
            return seen.frame == file.frameAt(time);
        };
    }

    // Where the engine is once every transport request made so far has been
    // carried out (`done` then).
    struct TransportDone {
        bool done = false;
        double at = 0;
    };
    static std::shared_ptr<const TransportDone> whereTransportIsDone(const std::shared_ptr<MediaPlayerEngine>& engine)
    {
        auto result = std::make_shared<TransportDone>();
        engine->whenTransportDone([result, engine] {
            result->done = true;
            result->at = engine->currentTime();
        });
        return result;
    }

    // Runs Qt events for a short while: the gap of a user's quick second press.
    static void pumpFor(std::chrono::milliseconds gap)
    {
        const auto until = std::chrono::steady_clock::now() + gap;
        pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, 1000);
    }

    // As the player view does once the engine is there: the engine draws
    // into the screen, and a timecode of our own names the picture on it.
    std::shared_ptr<MediaPlayerEngine> attachScreen()
    {
        view_ = std::make_shared<ScreenView>();
        shadow_ = std::make_unique<TimecodeViewModel>();
        if (const auto& holder = state_->currentHolder())
            shadow_->setHolder(holder);
        else if (const auto& info = state_->media().ffmpegMediaInfo())
            shadow_->setFFmpegMedia(info->duration(), extractStartTimecode(*info));
        auto engine = state_->engine();
        engine->setMetalView(view_);
        engine->displayFirstFrame();
        return engine;
    }

    void runThrough(const EndToEndFile& file)
    {
        file_ = &file;
        const std::string path = std::string(LUMIVEX_ODD_MEDIA_DIR) + "/" + file.file;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        const Outcome outcome = open(path);
        ASSERT_EQ(std::string(name(outcome)), name(file.expected)) << file.file;
        if (outcome == Outcome::fails) {
            EXPECT_NE(state_->media().error()->errorDescription().find(file.says), std::string::npos)
                << state_->media().error()->errorDescription();
            return;
        }

        const auto engine = attachScreen();
        const double duration = state_->duration();
        if (!settleOn("open", showing(0)))
            return;

        // Play, pause, and play again 20 ms after the pause, while the
        // engine may still be pausing: it must play on, not stop.
        state_->play();
        if (!waitFor("play", [](const Seen& s) { return s.windowPlaying && s.enginePlaying && s.enginePosition >= 0.2; }))
            return;
        state_->pause();
        pumpFor(std::chrono::milliseconds(20));
        state_->play();
        // Measured from where the engine is once the pause and the play have
        // both been carried out: until then it may still be ending the run
        // the pause stops, playing and at its old position.
        const auto resumed = whereTransportIsDone(engine);
        if (!waitFor("play again 20 ms after a pause", [&](const Seen& s) {
                return resumed->done && s.windowPlaying && s.enginePlaying && s.enginePosition >= resumed->at + 0.2;
            }))
            return;
        state_->pause();
        if (!settleOn("pause", [](const Seen&) { return true; }))
            return;

        // A seek while paused shows the frame there. Sound steps by frames
        // of 1/24 s on their grid, so it is sought on the grid.
        const double seekAt = file.seekTo >= 0 ? file.seekTo : file.content * 0.4;
        const double seekTarget = file.numberRate > 0
            ? (std::floor(seekAt * file.numberRate) + 0.3) / file.numberRate
            : std::round(seekAt * AppState::defaultFrameRate) / AppState::defaultFrameRate;
        state_->seek(seekTarget);
        if (!settleOn("seek while paused to " + std::to_string(seekTarget) + " s", showing(seekTarget)))
            return;

        // Five steps each way, one decoded frame each (sound: 1/24 s).
        for (int i = 1; i <= 10; ++i) {
            const bool forward = i <= 5;
            const Seen before = look();
            if (forward)
                state_->seekForwardOneFrame();
            else
                state_->seekBackwardOneFrame();
            std::function<bool(const Seen&)> arrived;
            if (file.numberRate > 0) {
                if (!before.frame) {
                    ADD_FAILURE() << file.file << ": no numbered picture to step from; " << before.text();
                    return;
                }
                const int expected = forward ? file.next(*before.frame) : file.previous(*before.frame);
                arrived = [expected](const Seen& s) { return s.frame == expected; };
            } else {
                const double step = (forward ? 1.0 : -1.0) / AppState::defaultFrameRate;
                arrived = showing(before.shown + step);
            }
            if (!settleOn(std::string(forward ? "step forward " : "step back ") + std::to_string(forward ? i : i - 5),
                          arrived))
                return;
        }

        // A drag past the real end, back near the start, and to its last
        // position: the picture there, and the time of that picture.
        const double dragTarget = file.content * 0.6;
        state_->beginScrubbing();
        for (double time : {duration * 0.9, file.content * 0.1, dragTarget}) {
            state_->scrubToTime(time);
            settle();
        }
        state_->endScrubbing();
        // The drag shows the frame nearest its position.
        const auto dragged = [&](const Seen& s) {
            if (file.numberRate <= 0)
                return std::abs(s.shown - dragTarget) < 1e-6;
            const int before = file.frameAt(dragTarget);
            return s.frame == before || s.frame == file.next(before);
        };
        if (!settleOn("drag to " + std::to_string(dragTarget) + " s", dragged))
            return;

        state_->toggleInspector();
        settle();
        EXPECT_TRUE(state_->inspector().isInspectorVisible()) << file.file;
        const bool inspected = settleOn("inspector open", [](const Seen&) { return true; });
        state_->toggleInspector();
        settle();
        if (!inspected)
            return;

        // Near the stated end, which lies past the real one for some: the
        // end is reached and reported, and what is left on screen is named.
        const double nearEnd = std::max(0.0, duration - 0.3);
        state_->seek(nearEnd);
        if (!settleOn("seek near the stated end (" + std::to_string(nearEnd) + " s)",
                      [](const Seen&) { return true; }))
            return;
        state_->play();
        if (!file.says.empty()) {
            // Its data stops short of what its index states: the reading
            // cannot go on, and the window says so, the picture left on
            // screen named. The alert's "OK" leaves it to play again.
            if (!pumpUntil([&] { return !look().error.empty(); }, kActionBoundMs)) {
                ADD_FAILURE() << file.file << ": no error where the reading stops; " << look().text();
                return;
            }
            settle();
            const Seen told = look();
            EXPECT_NE(told.error.find(file.says), std::string::npos) << told.error;
            state_->setError(std::nullopt);
            settleOn("where the reading stopped", [](const Seen&) { return true; });
            EXPECT_TRUE(state_->media().isReadyForPlayback()) << file.file;
            return;
        }
        if (!waitFor("play to the end", [](const Seen& s) { return !s.windowPlaying && !s.enginePlaying; }))
            return;
        settleOn("at the end", [](const Seen&) { return true; });
    }

    const EndToEndFile* file_ = nullptr;
    std::shared_ptr<ScreenView> view_;
    std::unique_ptr<TimecodeViewModel> shadow_;
};

TEST_F(OddMediaEndToEnd, PictureTimecodeAndReadOutAgreeAfterEveryAction)
{
    const std::vector<EndToEndFile> table = {
        {"streamed.wav", Outcome::plays, 0, 2.0},
        {"cut-mid-sample.wav", Outcome::plays, 0, 1.7},
        {"cut-short.mp3", Outcome::plays, 0, 1.15},
        {"vbr-estimated.mp3", Outcome::plays, 0, 3.0},
        // 30 fps, then 15 fps from 1.5 s: the odd numbers from 45 on have no
        // picture. The steps start at frame 43 and cross into the 15 fps part.
        // The platform route hands pictures out on a grid of the shortest
        // frame duration: a picture shown again in the next slot is still
        // named by its own start (frame 44 at 1.467 s, not the slot at 1.5 s).
        {"vfr-30-15.mp4", Outcome::plays, 30, 2.5, 43.5 / 30, [](int n) { return n < 45 || n % 2 == 0; }},
        // The same in Matroska, through the FFmpeg route: its times are kept
        // to the millisecond, so frame 43 is at 1.433 s.
        {"vfr-30-15.mkv", Outcome::plays, 30, 2.5, 43.5 / 30, [](int n) { return n < 45 || n % 2 == 0; }, "",
            0.0005},
        {"colour-58.mkv", Outcome::plays, 25, 2.0},
        // A paused seek past the last picture that decodes (to the claimed
        // end) keeps the picture on screen and names it.
        {"claims-days.mp4", Outcome::plays, 25, 2.0},
        // Frame n is at n / 50 s from the first picture, which comes 0.021 s
        // after the sound's start.
        {"late-start-50p.mkv", Outcome::plays, 50, 2.0},
        // Its data stops at 2.7 s of the 4 s its index states.
        {"first-200k.mp4", Outcome::plays, 25, 2.7, -1, {}, "The file cannot be read past"},
    };
    Watchdog watchdog;
    for (const auto& file : table) {
        SCOPED_TRACE(file.file);
        watchdog.arm(file.file, kEndToEndFileBoundMs);
        runThrough(file);
        watchdog.disarm();
    }
}


// The same window driven as a user drives a good file: a loop over two
// wraps, a quick run of seek presses while playing, the volume raised above
// unity, and one file after another. Each also runs again quitting half-way
// (the window and its state released mid-action), which must end promptly
// and leave no engine behind.

constexpr int kQuitBoundMs = 5000;  // an engine released on quit is gone by then

// What a user does in one run, and after which of its steps the window quits
// (none: the run goes to its end).
enum class Journey { loopMp4, loopMkv, seekPresses, volume, loads, stepsAndSeeksMp4, stepsAndSeeksMkv, stepsAndSeeksTs,
    loopSoundShortMp4, loopSoundShortMkv, loopPictureShortMp4, loopPictureShortMkv, loopZeroTailMkv };

struct JourneyCase {
    Journey journey;
    int quitAfterStep = 0;  // 0: never

    std::string name() const
    {
        static const char* const names[] = {"loop (MP4)", "loop (MKV)", "seek presses", "volume", "loads",
            "steps and seeks (MP4)", "steps and seeks (MKV)", "steps and seeks (MPEG-TS)",
            "loop, sound 2 s short (MP4)", "loop, sound 2 s short (MKV)", "loop, picture 2 s short (MP4)",
            "loop, picture 2 s short (MKV)", "loop, gigabytes of zeros after the data (MKV)"};
        std::string text = names[static_cast<int>(journey)];
        if (quitAfterStep > 0)
            text += ", quit after step " + std::to_string(quitAfterStep);
        return text;
    }
};

// Threads of this process that are not Qt's pooled workers (those come and
// go with the pool's own idle expiry) and open file descriptors, the pool
// idle.
struct ProcessCounts {
    int threads = 0;
    int descriptors = 0;
    int pooled = 0;
    std::string threadNames;
    std::multiset<std::string> descriptorTargets;  // what each descriptor names

    static ProcessCounts now()
    {
        // Each of Qt's pooled workers holds its event dispatcher's eventfd,
        // and the pool keeps its workers as it sees fit: idle ones are let
        // go first, so that what is counted is what the loads keep.
        platform::waitForWorkers(0);
        ProcessCounts counts;
        std::error_code ignored;
        std::map<std::string, int> names;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "Thread (pooled)") {
                ++counts.pooled;
                continue;
            }
            ++counts.threads;
            ++names[name];
        }
        for (const auto& [name, count] : names)
            counts.threadNames += name + " x" + std::to_string(count) + ", ";
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
            ++counts.descriptors;
            counts.descriptorTargets.insert(std::filesystem::read_symlink(fd.path(), ignored).string());
        }
        return counts;
    }
    // The descriptors open now that were not at `before`.
    std::string descriptorsSince(const ProcessCounts& before) const
    {
        std::vector<std::string> added;
        std::set_difference(descriptorTargets.begin(), descriptorTargets.end(), before.descriptorTargets.begin(),
                            before.descriptorTargets.end(), std::back_inserter(added));
        std::string text;
        for (const auto& target : added)
            text += target + ", ";
        return text;
    }
};

// Root mean square of consecutive blocks of samples.
std::vector<double> blockLevels(const std::vector<float>& samples, std::size_t block)
{
    std::vector<double> levels;
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        double sum = 0;
        for (std::size_t i = at; i < at + block; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        levels.push_back(std::sqrt(sum / static_cast<double>(block)));
    }
    return levels;
}

// The sound in the file the disk device writes: 48 kHz, two channels,
// float. Read while the device writes it, it ends at the last whole sample.
constexpr double kPlayedRate = 48000;

std::vector<float> playedSamples(const std::filesystem::path& soundFile)
{
    // In one read: a character at a time, megabytes take the main thread
    // long enough in a sanitizer build to hold the player back.
    std::ifstream in(soundFile, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    samples.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)) / sizeof(float));
    return samples;
}

// Where each beep of `samples` starts, in frames: 1 ms blocks, loud after
// 50 ms without.
std::vector<std::int64_t> beepStarts(const std::vector<float>& samples)
{
    constexpr std::size_t kBlockFrames = 48;
    const auto levels = blockLevels(samples, 2 * kBlockFrames);
    std::vector<std::int64_t> beeps;
    std::optional<std::size_t> lastLoud;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] <= 0.05)
            continue;
        if (!lastLoud || i - *lastLoud >= 50)
            beeps.push_back(static_cast<std::int64_t>(i * kBlockFrames));
        lastLoud = i;
    }
    return beeps;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

class PlayerEndToEnd : public OddMediaEndToEnd {
protected:
    void SetUp() override
    {
        OddMediaEndToEnd::SetUp();
        // What is played is written to a file, in real time as a device would.
        soundFile_ = logDir_ / "played.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", soundFile_.c_str(), 1);
    }

    void TearDown() override
    {
        OddMediaEndToEnd::TearDown();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
    }

    static std::string mediaPath(const std::string& file)
    {
        if (std::filesystem::path(file).is_absolute())
            return file;
        return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + file;
    }

    // The furthest reading position of the files open at `path` (the
    // engine's decoder, the waveform's, ...), from the kernel (0 for a file
    // held open, which is read by position); -1 while none is open.
    static std::int64_t furthestRead(const std::filesystem::path& path)
    {
        std::int64_t furthest = -1;
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(fd.path(), linkError) != path)
                continue;
            std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
            std::string key;
            std::int64_t value = 0;
            while (info >> key >> value)
                if (key == "pos:")
                    furthest = std::max(furthest, value);
        }
        return furthest;
    }

    // Opens a file as the window does and attaches the screen; false (with
    // the failure noted) when it does not open ready to play.
    bool openAndShow(const EndToEndFile& file)
    {
        file_ = &file;
        const std::string path = mediaPath(file.file);
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << path << " is missing";
            return false;
        }
        if (open(path) != Outcome::plays) {
            ADD_FAILURE() << file.file << " does not play";
            return false;
        }
        attachScreen();
        return settleOn("open " + file.file, showing(0));
    }

    // True when the run is to quit after this step; the quit has then been
    // carried out and checked.
    bool quitsAfter(int step)
    {
        if (journey_.quitAfterStep != step)
            return false;
        quit();
        return true;
    }

    // The window closes in the middle of what it is doing: the state and its
    // engine go, the work they started ends, within a bound.
    void quit()
    {
        std::weak_ptr<MediaPlayerEngine> engine = state_ ? state_->engine() : nullptr;
        view_.reset();
        window_.reset();
        state_ = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return engine.expired(); }, kQuitBoundMs))
            << journey_.name() << ": the engine outlived its window";
        EXPECT_TRUE(platform::waitForWorkers(kQuitBoundMs))
            << journey_.name() << ": work started by the window still runs";
        settle();
    }

    // Plays on until the position has wrapped twice and gone on a little,
    // watching how far the picture is from the sound's position (across the
    // wrap too). On a loop the clock and the picture both go back to the
    // start; a picture left behind shows as a distance of seconds. Before the
    // first wrap, between the two and after the second, the typical distance
    // is a frame or two: a loaded machine may hold a single picture back for
    // a moment, but not a whole stretch of them.
    void playTwoWraps(const EndToEndFile& file)
    {
        const double duration = state_->duration();
        const double tolerance = 2.0 / file.numberRate + 1e-3;
        constexpr std::size_t kLooksAfterWraps = 10;
        int wraps = 0;
        double last = -1;
        std::vector<double> apart[3];  // by the wraps before
        std::string worstSeen[3];
        const bool wrapped = pumpUntil(
            [&] {
                const Seen seen = look();
                if (!seen.frame || !std::isfinite(seen.enginePosition) || !seen.enginePlaying)
                    return false;
                if (last >= 0 && seen.enginePosition < last - duration / 2)
                    ++wraps;
                last = seen.enginePosition;
                double distance = std::abs(seen.shown - seen.enginePosition);
                distance = std::min(distance, std::abs(duration - distance));
                auto& phase = apart[std::min(wraps, 2)];
                if (phase.empty() || distance > *std::max_element(phase.begin(), phase.end()))
                    worstSeen[std::min(wraps, 2)] = seen.text();
                phase.push_back(distance);
                // After the second wrap, enough looks that one taken while a
                // loaded machine held the whole process back is not the
                // typical distance.
                return wraps >= 2 && seen.enginePosition >= 0.5 && phase.size() >= kLooksAfterWraps;
            },
            kActionBoundMs * 2);
        EXPECT_TRUE(wrapped) << file.file << ": wrapped " << wraps << " times; " << look().text();
        for (int phase = 0; phase <= std::min(wraps, 2); ++phase)
            EXPECT_LE(median(apart[phase]), tolerance)
                << file.file << " after " << phase << " wraps: the picture was typically " << median(apart[phase])
                << " s from the sound over " << apart[phase].size() << " looks; the farthest: " << worstSeen[phase];
    }

    void loop(const EndToEndFile& file)
    {
        if (!openAndShow(file) || quitsAfter(1))
            return;
        state_->toggleLoop();
        ASSERT_TRUE(state_->isLooping());
        // One second before the end, so the first wrap comes soon.
        const double from = (std::floor((state_->duration() - 1.0) * file.numberRate) + 0.3) / file.numberRate;
        state_->seek(from);
        if (!settleOn("seek to " + std::to_string(from) + " s", showing(from)))
            return;
        state_->play();
        if (!waitFor("play", [](const Seen& s) { return s.windowPlaying && s.enginePlaying; }) || quitsAfter(2))
            return;
        playTwoWraps(file);
        state_->pause();
        settleOn("pause after two wraps", [](const Seen&) { return true; });
    }

    // A file allocated ahead of its download: its data, then gigabytes of
    // zeros (sparse, no room on the disk). Looped, the data's end is the
    // end: the loop wraps picture and sound together as for the file alone,
    // with the bound on a run read without packets lowered so that the test
    // reads little. A quit while the player reads the zeros ends the reads
    // there: none reads on towards the bound.
    void loopZeroTail(const EndToEndFile& source)
    {
        const std::filesystem::path path = logDir_ / ("zeros-" + source.file);
        std::filesystem::copy_file(mediaPath(source.file), path, std::filesystem::copy_options::overwrite_existing);
        const auto dataBytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(dataBytes + (std::int64_t {8} << 30))), 0);
        constexpr std::int64_t kBound = std::int64_t {48} << 20;
        struct Lowered {
            Lowered() { qvr_ffmpeg_core::decoder::FFmpegContext::set_default_read_gap_bound(kBound); }
            ~Lowered()
            {
                qvr_ffmpeg_core::decoder::FFmpegContext::set_default_read_gap_bound(
                    qvr_ffmpeg_core::decoder::FFmpegContext::kScanGapBytes);
            }
        } lowered;
        EndToEndFile file = source;
        file.file = path.string();
        if (journey_.quitAfterStep == 0) {
            loop(file);
            return;
        }
        if (!openAndShow(file))
            return;
        // The waveform's own pass over the file first, so that the reads in
        // the zeros below are playback's.
        if (!waitFor("waveform", [this](const Seen&) { return !state_->isGeneratingWaveform(); }))
            return;
        state_->toggleLoop();
        const double from = std::max(0.0, state_->duration() - 0.5);
        state_->seek(from);
        if (!settleOn("seek to " + std::to_string(from) + " s", showing(from)))
            return;
        state_->play();
        // The engine holds the file open and reads it by position, which
        // leaves no reading position to watch: the bytes read say how far.
        const std::int64_t playFrom = testsupport::bytesRead();
        const bool inZeros = pumpUntil(
            [&] { return testsupport::bytesRead() - playFrom > dataBytes + (std::int64_t {1} << 20); }, kActionBoundMs);
        ASSERT_TRUE(inZeros) << "playback never read past the data; " << look().text();
        const std::int64_t atQuit = testsupport::bytesRead();
        // Watched from a thread of its own: the window's teardown holds the
        // main thread while it waits for the engine's work to end.
        std::atomic<std::int64_t> furthest {atQuit};
        std::atomic<bool> watching {true};
        std::thread watcher([&] {
            while (watching.load()) {
                const std::int64_t at = testsupport::bytesRead();
                if (at > furthest.load())
                    furthest.store(at);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::weak_ptr<MediaPlayerEngine> engine = state_->engine();
        view_.reset();
        window_.reset();
        state_ = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return engine.expired() && furthestRead(path) < 0; }, kQuitBoundMs))
            << "the engine or a read of the file outlived the window";
        watching.store(false);
        watcher.join();
        EXPECT_LT(furthest.load() - atQuit, kBound / 4) << "the reads went on after the quit";
        settle();
    }

    // A file whose sound and picture end 2 s apart, looped from its start:
    // a pass ends at the end of the longer track, and both start again
    // together. The sound's second 0 (a beep; silence after it) is written
    // to the device when the picture wraps to frame 0, at every wrap.
    void loopApart(const EndToEndFile& file)
    {
        if (!openAndShow(file))
            return;
        // Each picture put on screen: its number, the sound written to the
        // device by then, and the loop pass it belongs to (the screen's thread).
        struct Shown {
            int frame;
            std::int64_t written;
            int pass;
        };
        struct Record {
            std::mutex mutex;
            std::vector<Shown> shown;
            int pass = 0;
        };
        const auto record = std::make_shared<Record>();
        view_->whenShown([record, soundFile = soundFile_](const std::shared_ptr<const platform::video::VideoImage>& image) {
            const auto frame = scrubtest::frameNumber(image);
            std::error_code failed;
            const auto bytes = std::filesystem::file_size(soundFile, failed);
            if (!frame || failed)
                return;
            std::lock_guard lock(record->mutex);
            if (!record->shown.empty() && *frame < record->shown.back().frame)
                ++record->pass;
            record->shown.push_back({*frame, static_cast<std::int64_t>(bytes / (2 * sizeof(float))), record->pass});
        });
        state_->toggleLoop();
        ASSERT_TRUE(state_->isLooping());
        state_->play();
        if (!waitFor("play", [](const Seen& s) { return s.windowPlaying && s.enginePlaying; }))
            return;
        const auto wraps = [record] {
            std::lock_guard lock(record->mutex);
            return record->pass;
        };
        // Twice round, and on until the first pictures after the second wrap
        // (half a second of them; a frame may be skipped) have been shown and
        // the sound of that wrap has been written, however long a loaded
        // machine takes over either. The sound written so far is read a
        // tenth of a second apart, not in a tight loop that would hold the
        // player back.
        const bool twice = pumpUntil([&] { return wraps() >= 2; }, kActionBoundMs * 2);
        const auto pastTheSecondWrap = [record] {
            std::lock_guard lock(record->mutex);
            return std::any_of(record->shown.begin(), record->shown.end(),
                               [](const Shown& s) { return s.pass >= 2 && s.frame >= 12; });
        };
        auto nextRead = std::chrono::steady_clock::now();
        const bool written = twice && pumpUntil([&] {
            if (!pastTheSecondWrap() || std::chrono::steady_clock::now() < nextRead)
                return false;
            nextRead = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            return beepStarts(playedSamples(soundFile_)).size() >= 3;
        }, kActionBoundMs);
        view_->whenShown({});
        state_->pause();
        settleOn("pause after two wraps", [](const Seen&) { return true; });
        ASSERT_TRUE(twice) << file.file << ": the picture wrapped " << wraps() << " times; " << look().text();

        // The device (and the file it writes) closes with the engine.
        quit();
        const std::vector<float> samples = playedSamples(soundFile_);
        const std::vector<std::int64_t> beeps = beepStarts(samples);
        ASSERT_TRUE(written && beeps.size() >= 3)
            << file.file << ": " << beeps.size() << " beeps in " << static_cast<double>(samples.size()) / 2 / kPlayedRate
            << " s of sound; the pictures after the second wrap " << (pastTheSecondWrap() ? "" : "not ") << "shown";
        std::lock_guard lock(record->mutex);
        for (int pass = 1; pass <= 2; ++pass) {
            // The first ten pictures of the pass, each the first time it was
            // shown: how long before its time on the sound's clock (second 0
            // at the beep nearest the pass's first picture) it went on
            // screen. Their median stands for the pass: a loaded machine may
            // hold one picture back, not ten. (A device writes its sound a
            // buffer before it is heard.)
            std::vector<const Shown*> first;
            for (const auto& s : record->shown)
                if (s.pass == pass && s.frame < 10 && (first.empty() || s.frame > first.back()->frame))
                    first.push_back(&s);
            ASSERT_FALSE(first.empty()) << file.file << ": no picture of pass " << pass << " seen";
            const std::int64_t at = first.front()->written;
            const std::int64_t beep = *std::min_element(beeps.begin(), beeps.end(), [at](std::int64_t a, std::int64_t b) {
                return std::llabs(a - at) < std::llabs(b - at);
            });
            std::vector<double> early;
            for (const Shown* s : first)
                early.push_back(static_cast<double>(s->written - beep) / kPlayedRate - s->frame / file.numberRate);
            const double typical = median(early);
            EXPECT_LE(std::abs(typical), 0.060)
                << file.file << ", wrap " << pass << ": second 0 of the sound was written " << typical
                << " s before the picture went back to frame 0 (over " << early.size() << " pictures)";
        }
    }

    // Right, Right, Left, Right, Left, Left, Right, Right, 60 ms apart while
    // playing: +10 s in all. Each press counts from the target of the one
    // before, even before that one has landed.
    void seekPresses(const EndToEndFile& file)
    {
        if (!openAndShow(file))
            return;
        state_->play();
        if (!waitFor("play", [](const Seen& s) { return s.windowPlaying && s.enginePlaying && s.readOut >= 0.3; }))
            return;
        const double from = state_->currentTime();
        const auto started = std::chrono::steady_clock::now();
        const bool presses[] = {true, true, false, true, false, false, true, true};
        int step = 0;
        for (const bool right : presses) {
            if (step > 0)
                pumpFor(std::chrono::milliseconds(60));
            if (right)
                state_->seekForward(5);
            else
                state_->seekBackward(5);
            if (quitsAfter(++step))
                return;
        }
        const double target = from + 10;
        // The presses reach the engine through the window's queue; once that
        // has run, the engine's transport holds them all. Where it is when it
        // has carried them out is where they took it.
        settle();
        const auto landed = whereTransportIsDone(state_->engine());
        if (!waitFor("the last seek lands", [&](const Seen& s) { return landed->done && s.enginePlaying; }))
            return;
        // A press lost on the way lands 5 s short.
        EXPECT_GE(landed->at, target - 1.0 / file.numberRate)
            << "from " << from << " s the presses landed at " << landed->at << " s; " << look().text();
        state_->pause();
        const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!settleOn("pause after the seeks", [](const Seen&) { return true; }))
            return;
        // From the sum of the presses it has only played on since.
        const Seen seen = look();
        EXPECT_GE(seen.shown, target - 1.0 / file.numberRate) << "from " << from << " s; " << seen.text();
        EXPECT_LE(seen.shown, target + played) << "from " << from << " s, " << played << " s since; " << seen.text();
    }

    // Paused, a frame step and a 5 s seek (125 frames) pressed 30 ms apart,
    // the second before the first has landed: each counts from where the one
    // before lands, whichever comes first.
    void stepsAndSeeks(const EndToEndFile& file)
    {
        if (!openAndShow(file))
            return;
        int frame = 125;
        state_->seek((frame + 0.3) / file.numberRate);
        if (!settleOn("seek to frame 125", showing((frame + 0.3) / file.numberRate)))
            return;
        const struct {
            const char* keys;
            int moves;
        } presses[] = {{".R", 126}, {"R.", 126}, {"L,", -126}, {",L", -126}};
        int step = 0;
        for (const auto& p : presses) {
            for (const char* key = p.keys; *key; ++key) {
                if (key != p.keys)
                    pumpFor(std::chrono::milliseconds(30));
                switch (*key) {
                case '.': state_->seekForwardOneFrame(); break;
                case ',': state_->seekBackwardOneFrame(); break;
                case 'R': state_->seekForward(5); break;
                case 'L': state_->seekBackward(5); break;
                }
            }
            if (quitsAfter(++step))
                return;
            frame += p.moves;
            const int expected = frame;
            if (!settleOn(std::string(p.keys) + " to frame " + std::to_string(expected),
                          [expected](const Seen& s) { return s.frame == expected; }))
                return;
        }
    }

    // Raised from 0 to +10 dB while playing a steady tone: what is played is
    // 10 dB louder, the meters (which read the programme) stay where they were.
    void volume(const EndToEndFile& file)
    {
        if (!openAndShow(file))
            return;
        ASSERT_FLOAT_EQ(state_->volumeDisplayDB(), 0.0f);
        state_->play();
        if (!waitFor("play at 0 dB", [](const Seen& s) { return s.enginePlaying && s.enginePosition >= 1.0; }))
            return;
        const auto before = state_->audioMeterLevels();
        while (state_->volumeDisplayDB() < VolumeState::maximumDB)
            state_->volumeUp();
        EXPECT_FLOAT_EQ(state_->volumeDisplayDB(), 10.0f);
        if (quitsAfter(1))
            return;
        const double raisedAt = state_->engine()->currentTime();
        if (!waitFor("play at +10 dB", [&](const Seen& s) { return s.enginePosition >= raisedAt + 1.2; }))
            return;
        const auto after = state_->audioMeterLevels();
        state_->pause();
        if (!settleOn("pause at +10 dB", [](const Seen&) { return true; }))
            return;
        const auto same = [](double a, double b) { return std::abs(a - b) <= 0.1 * std::max(std::abs(a), std::abs(b)) + 1e-3; };
        EXPECT_TRUE(same(before.left, after.left) && same(before.right, after.right))
            << "meters at 0 dB " << before.left << "/" << before.right << ", at +10 dB " << after.left << "/"
            << after.right;
        EXPECT_NE(before.left, 0.0) << "the meters never read the tone";

        // The device (and the file it writes) closes with the engine.
        quit();
        std::ifstream in(soundFile_, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        // 10 ms blocks (48 kHz, two channels); the tone starts at the first
        // sound and ends, faded, where playing paused.
        const std::size_t block = 960;
        const auto levels = blockLevels(samples, block);
        const auto first = std::find_if(levels.begin(), levels.end(), [](double l) { return l > 1e-4; });
        const auto last = std::find_if(levels.rbegin(), levels.rend(), [](double l) { return l > 1e-4; });
        ASSERT_TRUE(first != levels.end()) << "nothing was played (" << samples.size() << " samples)";
        const auto start = static_cast<std::size_t>(first - levels.begin());
        const auto end = levels.size() - static_cast<std::size_t>(last - levels.rbegin());
        ASSERT_GE(end, start + 200) << "less than two seconds were played";
        // 0.3 s to 0.8 s into the sound, at 0 dB; the 0.5 s before the last 0.2 s, at +10 dB.
        const double quiet = median({levels.begin() + static_cast<std::ptrdiff_t>(start + 30),
                                     levels.begin() + static_cast<std::ptrdiff_t>(start + 80)});
        const double loud = median({levels.begin() + static_cast<std::ptrdiff_t>(end - 70),
                                    levels.begin() + static_cast<std::ptrdiff_t>(end - 20)});
        const double gain = 20 * std::log10(loud / quiet);
        EXPECT_NEAR(gain, 10.0, 0.5) << "played at " << quiet << " RMS, then " << loud << " RMS";
    }

    // Two files in turn, 20 loads: each load lets the previous engine go,
    // and from the third on the process holds no more threads or files than
    // after it.
    void loads()
    {
        static const EndToEndFile files[] = {{"e2e_numbered_3s.mp4", Outcome::plays, 25, 3.0},
                                             {"e2e_numbered_3s.mkv", Outcome::plays, 25, 3.0}};
        std::weak_ptr<MediaPlayerEngine> previous;
        // Each file's own counts: the two routes run different threads.
        std::optional<ProcessCounts> settled[2];
        for (int i = 1; i <= 20; ++i) {
            const EndToEndFile& file = files[(i - 1) % 2];
            if (i == 2 && journey_.quitAfterStep == 2) {
                // Quit while the second load is still under way.
                file_ = &file;
                auto task = state_->loadMedia(platform::Url::fromFilePath(mediaPath(file.file)));
                quit();
                return;
            }
            if (!openAndShow(file) || quitsAfter(i))
                return;
            SCOPED_TRACE("load " + std::to_string(i) + " (" + file.file + ")");
            EXPECT_TRUE(pumpUntil([&] { return previous.expired(); }, kQuitBoundMs))
                << "the engine of the file before is still there";
            previous = state_->engine();
            if (i < 3)
                continue;
            auto& counts = settled[(i - 1) % 2];
            const auto flat = [&] {
                const auto now = ProcessCounts::now();
                return now.threads <= counts->threads && now.descriptors <= counts->descriptors;
            };
            if (!counts) {
                // Taken once nothing of the load runs on Qt's pool any more
                // (its engine set up, its sound read for the waveform): taken
                // earlier, they miss what the file keeps.
                EXPECT_TRUE(pumpUntil([] { return platform::waitForWorkers(0); }, kActionBoundMs))
                    << "the load's work on the pool did not end";
                settle();
                counts = ProcessCounts::now();
            } else if (!pumpUntil(flat, kActionBoundMs)) {
                const auto now = ProcessCounts::now();
                ADD_FAILURE() << "after the first loads of this file: " << counts->threads << " threads ("
                              << counts->threadNames << ") and " << counts->descriptors << " descriptors; now "
                              << now.threads << " threads (" << now.threadNames << ") and " << now.descriptors
                              << " descriptors (more: " << now.descriptorsSince(*counts) << "); pooled " << counts->pooled
                              << " then, " << now.pooled << " now";
            }
        }
    }

    void run(const JourneyCase& journey)
    {
        journey_ = journey;
        static const EndToEndFile loopMp4 {"e2e_numbered_3s.mp4", Outcome::plays, 25, 3.0};
        static const EndToEndFile loopMkv {"e2e_numbered_3s.mkv", Outcome::plays, 25, 3.0};
        static const EndToEndFile longer {"e2e_numbered_16s.mp4", Outcome::plays, 25, 16.0};
        static const EndToEndFile longerMkv {"e2e_numbered_16s.mkv", Outcome::plays, 25, 16.0};
        static const EndToEndFile longerTs {"e2e_numbered_16s.ts", Outcome::plays, 25, 16.0};
        // 3 s of pictures with 1 s of sound, and 1 s of pictures with 3 s of sound.
        static const EndToEndFile soundShortMp4 {"e2e_sound_short.mp4", Outcome::plays, 25, 3.0};
        static const EndToEndFile soundShortMkv {"e2e_sound_short.mkv", Outcome::plays, 25, 3.0};
        static const EndToEndFile pictureShortMp4 {"e2e_picture_short.mp4", Outcome::plays, 25, 1.0};
        static const EndToEndFile pictureShortMkv {"e2e_picture_short.mkv", Outcome::plays, 25, 1.0};
        switch (journey.journey) {
        case Journey::loopMp4: loop(loopMp4); break;
        case Journey::loopMkv: loop(loopMkv); break;
        case Journey::seekPresses: seekPresses(longer); break;
        case Journey::volume: volume(longer); break;
        case Journey::loads: loads(); break;
        case Journey::stepsAndSeeksMp4: stepsAndSeeks(longer); break;
        case Journey::stepsAndSeeksMkv: stepsAndSeeks(longerMkv); break;
        case Journey::stepsAndSeeksTs: stepsAndSeeks(longerTs); break;
        case Journey::loopSoundShortMp4: loopApart(soundShortMp4); break;
        case Journey::loopSoundShortMkv: loopApart(soundShortMkv); break;
        case Journey::loopPictureShortMp4: loopApart(pictureShortMp4); break;
        case Journey::loopPictureShortMkv: loopApart(pictureShortMkv); break;
        case Journey::loopZeroTailMkv: loopZeroTail(loopMkv); break;
        }
        // The next journey starts in a new window.
        if (window_)
            quit();
        window_ = std::make_unique<QWidget>();
        AppState::Environment env;
        env.debugLogPath = (logDir_ / "debug.log").string();
        state_ = new AppState(std::move(env), window_.get());
    }

    void runAll(const std::vector<JourneyCase>& table)
    {
        Watchdog watchdog;
        for (const auto& journey : table) {
            SCOPED_TRACE(journey.name());
            watchdog.arm(journey.name(), kEndToEndFileBoundMs);
            run(journey);
            watchdog.disarm();
        }
    }

    JourneyCase journey_ {Journey::loopMp4};
    std::filesystem::path soundFile_;
};

TEST_F(PlayerEndToEnd, LoopWrapsPictureAndSoundTogether)
{
    // Quit as the loop starts playing.
    runAll({{Journey::loopMp4}, {Journey::loopMkv}, {Journey::loopMp4, 2}, {Journey::loopMkv, 2}});
    // Tracks that end 2 s apart, on both routes.
    runAll({{Journey::loopSoundShortMp4}, {Journey::loopSoundShortMkv}, {Journey::loopPictureShortMp4},
        {Journey::loopPictureShortMkv}});
}

TEST_F(PlayerEndToEnd, ZerosAfterTheDataEndThePlayingAsTheDataDoes)
{
    // Twice round, and a quit while playback reads the zeros.
    runAll({{Journey::loopZeroTailMkv}, {Journey::loopZeroTailMkv, 3}});
}

TEST_F(PlayerEndToEnd, SeekPressesWhilePlayingLandOnTheirSum)
{
    runAll({{Journey::seekPresses}, {Journey::seekPresses, 4}});  // quit after half the presses
}

TEST_F(PlayerEndToEnd, StepAndSeekPressedTogetherBothCount)
{
    runAll({{Journey::stepsAndSeeksMp4}, {Journey::stepsAndSeeksMkv}, {Journey::stepsAndSeeksTs},
        {Journey::stepsAndSeeksTs, 1}});  // quit with a step and a seek under way
}

TEST_F(PlayerEndToEnd, VolumeAboveUnityIsPlayedButNotMetered)
{
    runAll({{Journey::volume}, {Journey::volume, 1}});  // quit with the volume just raised
}

TEST_F(PlayerEndToEnd, LoadsInTurnLeaveNothingBehind)
{
    runAll({{Journey::loads}, {Journey::loads, 2}});  // quit with a load under way
}

} // namespace
