// Damaged and unusual files opened in one player window exactly as the Open
// dialog opens them, with the real engine, decoders, scrubbing and inspector:
// every file either plays (or shows) or ends in a clear error, nothing crashes
// or hangs, and the window still opens a good file afterwards.

#include <gtest/gtest.h>

#include <functional>

#include "Platform/UI/WidgetTesting.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Inspector/InspectorPanelController.h"
#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Models/MediaError.h"
#include "LumivexFeature/Models/MediaPlayerEngineAdapter.h"

// SDL keeps its audio subsystem's bookkeeping until SDL_Quit, which a
// process that may still open devices never calls.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2\n";
}

namespace {

using namespace LumivexFeature;

constexpr int kFileBoundMs = 20000;

// Ends the whole program, naming the file, when one file takes longer than
// its bound: a hang on the main thread cannot be noticed from there.
class Watchdog {
public:
    Watchdog()
        : thread_([this] { run(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void arm(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        name_ = name;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFileBoundMs);
        armed_ = true;
        cv_.notify_all();
    }
    void disarm()
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        cv_.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!armed_) {
                cv_.wait(lock);
                continue;
            }
            if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_
                && std::chrono::steady_clock::now() >= deadline_) {
                std::fprintf(stderr, "FAILED: \"%s\" did not finish within %d ms (hang)\n", name_.c_str(),
                             kFileBoundMs);
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::string name_;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false;
    bool quit_ = false;
    std::thread thread_;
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
        QThreadPool::globalInstance()->waitForDone();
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

} // namespace
