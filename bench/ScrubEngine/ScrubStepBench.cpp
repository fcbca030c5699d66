// Frame steps as the window makes them, on screen (a player view under the
// display the run gives it), through the engine on the platform route.
//
//   lumivex_scrub_step_bench steps <file> <keyframe seconds> <frames per second>
//     A cold engine (its opening picture on screen, nothing of the stepped
//     GOP decoded) positioned 125 frames after the keyframe: the first step
//     forward into the middle of the GOP, then 40 steps forward and 40 back.
//     Another cold engine 2 frames after the keyframe: 40 steps back, across
//     it. Each press waits for its picture, then 100 ms (a quick hand) before
//     the next. Reference in the same run: the ffmpeg tool decoding from the
//     keyframe to the same picture (-ss <keyframe> -frames:v 127), median of 3.
//
//   lumivex_scrub_step_bench retrace <file> <keyframe seconds> <frames per second>
//     A walk forward and back over the same frames, as a hand retraces its
//     steps: from 8 frames before the keyframe, 12 steps forward across it,
//     then 12 back; and the same 12 and 12 in the middle of the GOP after it.
//     Each round on a cold engine, each press waiting for its picture, then
//     100 ms. MP4 goes the platform route, Matroska the FFmpeg route.
//     Reference in the same run: the forward steps the walk back retraces,
//     and the ffmpeg tool decoding the GOP before the keyframe (what a back
//     step across it costs when nothing is kept), median of 3.
//
//   lumivex_scrub_step_bench held <file> <keyframe seconds> <frames per second>
//     "," held for 2 s (a press every 40 ms, as the X server repeats it) on a
//     cold engine 158 frames after the keyframe: the time to the first
//     picture, the longest wait for the picture to move after that, the
//     largest move of one picture, and the frame it ends on. Reference: the
//     ffmpeg tool decoding from the keyframe to the first step's frame.
//
//   lumivex_scrub_step_bench turn <file> <keyframe seconds> <frames per second>
//     A walk back that turns round: from the keyframe, 10 steps back and 14
//     forward (over the frames the walk back passed, on across the keyframe);
//     and from 4 frames after it, 12 back and 14 forward. Each round on a
//     cold engine, each press waiting for its picture, then 100 ms. Reference
//     in the same run: the steps of a fresh walk forward over the same
//     frames (a cold engine 10 frames before the keyframe, 14 steps forward).
//
//   lumivex_scrub_step_bench pauseback <file> <keyframe seconds> <frames per second>
//     The first step back after a pause: a cold engine plays from a second
//     before the pause point and pauses about 4 and about 200 pictures after
//     the keyframe, waits 0 to 3 s, then "," is pressed; its time from the
//     press to the picture, and the 4 steps back after it. 8 rounds at each
//     point, each on a cold engine. MP4 goes the platform route, Matroska the
//     FFmpeg route (the reference, run beside it by bench/run.sh).
//
//   lumivex_scrub_step_bench paced <file> <start seconds>
//     Forward steps at a hand's pace, as the window makes them: a cold
//     engine played up to the start time (deep in a GOP) and paused there,
//     then 21 presses of ".", the first 0.3 s after the pause, each next one
//     0.7 s after the picture before it came, with
//     the window's clean-up of the step machinery half a second after each
//     picture. The time from each press to its picture (the first apart), and
//     the presses that did not land on the next picture of the file (its
//     pictures' own times, read with ffprobe). Meant for a variable-rate file
//     (30 and 60 fps stretches in a 1/600 s time scale) beside a constant-rate
//     one of the same size; MP4 goes the platform route, Matroska the FFmpeg
//     route.
//
//   lumivex_scrub_step_bench stepplay <file> <start seconds>
//     Play pressed straight after a step's picture lands: a cold engine
//     brought to the start time (deep in a GOP) by a paused seek, or by
//     playing up to it and pausing; then "." (or ",") and play at once. The
//     time from play to the first new picture on screen, 3 rounds each, each
//     on a cold engine. MP4 goes the platform route, Matroska the FFmpeg
//     route.
//
//   lumivex_scrub_step_bench memory <file>
//     Plays 10 s, then 40 steps back, then 6 seeks, then quits: run under
//     /usr/bin/time -v for the peak resident memory.
//
// Prints RESULT lines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "LumivexFeature/Views/PlayerView.h"
#include "Platform/Media/Asset.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

using namespace LumivexFeature;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<const QVRMediaHolder::MediaHolder> videoHolder(const std::string& path)
{
    using namespace QVRMediaHolder;
    auto asset = platform::media::Asset::make(path);
    MediaDescriptor descriptor(MediaType::video,
        ContainerInfo("MPEG-4", platform::Url::fromFilePath(path).pathExtension(), std::nullopt, false),
        asset->duration(), 600, {}, {}, KeyframeHint::unknown, std::nullopt, std::nullopt, std::nullopt,
        platform::Url::fromFilePath(path).lastPathComponent(), "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

// Runs the event loop until the condition holds (false after `seconds`).
// The loop sleeps between events, as the application's own does: a timer
// wakes it every 5 ms to look at the condition. (Polling with a time limit
// returns at once when nothing is pending, and would keep a core busy beside
// the decoding being measured.)
bool runUntil(const std::function<bool()>& condition, double seconds = 60)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void runFor(double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    runUntil([&] { return Clock::now() >= end; }, seconds + 1);
}

struct Player {
    std::shared_ptr<MediaPlayerEngine> engine;
    std::unique_ptr<PlayerView> view;

    explicit Player(const std::string& path)
    {
        // Engines are made off the main thread, as the window does; Matroska
        // goes the FFmpeg route, as the window sends it.
        const bool ffmpeg = path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0;
        std::thread maker([&] {
            engine = ffmpeg ? MediaPlayerEngine::makeWithFFmpeg(
                                  platform::Url::fromFilePath(path), EngineConfiguration::defaultConfiguration())
                            : MediaPlayerEngine::make(videoHolder(path), EngineConfiguration::defaultConfiguration());
        });
        maker.join();
        view = std::make_unique<PlayerView>(engine);
        view->resize(960, 540);
        view->show();
        engine->buildKeyframeIndex();
        // Cold means no picture of the stepped GOP decoded: the opening's
        // own first picture is on screen before the first press, so the press
        // does not wait behind it on a loaded machine.
        runUntil([&] { return view->metalView() && view->metalView()->currentFrame() != nullptr; }, 30);
        runFor(0.8);
    }
    ~Player()
    {
        engine->stop();
        view.reset();
        engine.reset();
    }
    // One press: milliseconds to its picture and the time it shows.
    std::pair<double, std::optional<double>> step(int count)
    {
        bool done = false;
        std::optional<double> shown;
        const auto start = Clock::now();
        engine->stepFrames(count, [&](std::optional<platform::MediaTime> time) {
            done = true;
            if (time)
                shown = time->seconds();
        });
        runUntil([&] { return done; });
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return {ms, shown};
    }
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(p * v.size())) - 1);
    return v[i];
}

struct Walk {
    double first = NAN;
    std::vector<double> after;
    int wrong = 0;
    std::vector<double> later;  // steps that follow the measured ones, where a mode keeps them apart
};

// `presses` presses of `count` from frame `from`; the first is reported apart.
Walk walk(Player& player, int from, int count, int presses, double fps)
{
    Walk w;
    int at = from;
    for (int i = 0; i < presses; ++i) {
        auto [ms, shown] = player.step(count);
        at += count;
        if (!shown || std::llround(*shown * fps) != at)
            ++w.wrong;
        if (std::isnan(w.first))
            w.first = ms;
        else
            w.after.push_back(ms);
        runFor(0.1);
    }
    return w;
}

void report(const char* name, const Walk& w)
{
    // Every step's time, for reading where a slow one falls.
    std::fprintf(stderr, "%s: first %.1f ms; after:", name, w.first);
    for (const double ms : w.after)
        std::fprintf(stderr, " %.0f", ms);
    std::fprintf(stderr, "\n");
    std::printf("RESULT %s_first_ms %.1f\n", name, w.first);
    std::printf("RESULT %s_p50_ms %.1f\n", name, percentile(w.after, 0.5));
    std::printf("RESULT %s_p95_ms %.1f\n", name, percentile(w.after, 0.95));
    std::printf("RESULT %s_max_ms %.1f\n", name, percentile(w.after, 1.0));
    std::printf("RESULT %s_wrong_frames %d\n", name, w.wrong);
}

double ffmpegToFrame(const std::string& path, double keyframe, int frames)
{
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -ss " + std::to_string(keyframe) + " -i '"
        + path + "' -frames:v " + std::to_string(frames) + " -f null -";
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return NAN;
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return percentile(runs, 0.5);
}

int steps(const std::string& path, double keyframe, double fps)
{
    const int kf = static_cast<int>(std::llround(keyframe * fps));
    {
        Player player(path);
        const int mid = kf + 125;
        player.engine->setLastVideoTimestamp(platform::MediaTime::fromSeconds(mid / fps, 1'000'000'000));
        Walk forward = walk(player, mid, 1, 41, fps);
        report("forward", forward);
        Walk back = walk(player, mid + 41, -1, 41, fps);
        // Every back step here comes after the first step of the walk.
        back.after.insert(back.after.begin(), back.first);
        report("back", back);
        std::fflush(stdout);
    }
    {
        Player player(path);
        player.engine->setLastVideoTimestamp(platform::MediaTime::fromSeconds((kf + 2) / fps, 1'000'000'000));
        report("back_across_keyframe", walk(player, kf + 2, -1, 41, fps));
        std::fflush(stdout);
    }
    std::printf("RESULT ffmpeg_keyframe_to_mid_gop_ms %.1f\n", ffmpegToFrame(path, keyframe, 127));
    return 0;
}

// Forward `count` steps, then back as many, on a cold engine standing at
// frame `from`; the times of both walks after their first step.
void retraceRound(const std::string& path, int from, int count, double fps, Walk& forward, Walk& back)
{
    Player player(path);
    player.engine->setLastVideoTimestamp(platform::MediaTime::fromSeconds(from / fps, 1'000'000'000));
    Walk f = walk(player, from, 1, count, fps);
    Walk b = walk(player, from + count, -1, count, fps);
    // Every back step retraces a forward one, the first too.
    b.after.insert(b.after.begin(), b.first);
    forward.after.insert(forward.after.end(), f.after.begin(), f.after.end());
    back.after.insert(back.after.end(), b.after.begin(), b.after.end());
    forward.wrong += f.wrong;
    back.wrong += b.wrong;
    if (std::isnan(forward.first))
        forward.first = f.first;
    if (std::isnan(back.first))
        back.first = b.after.front();
}

int retrace(const std::string& path, double keyframe, double fps)
{
    const int kf = static_cast<int>(std::llround(keyframe * fps));
    Walk forward, back;
    retraceRound(path, kf - 8, 12, fps, forward, back);
    retraceRound(path, kf + 120, 12, fps, forward, back);
    report("retrace_forward", forward);
    report("retrace_back", back);
    // The GOP before the keyframe, from its own keyframe (frame 0 here).
    const double before = std::max(0.0, keyframe - kf / fps);
    std::printf("RESULT ffmpeg_gop_before_keyframe_ms %.1f\n", ffmpegToFrame(path, before, kf));
    return 0;
}

// On a cold engine at frame `from`: `back` steps back, then `forward` steps
// forward; the forward steps' times, every one (the walk has already begun).
void turnRound(const std::string& path, int from, int back, int forward, double fps, Walk& turned)
{
    Player player(path);
    player.engine->setLastVideoTimestamp(platform::MediaTime::fromSeconds(from / fps, 1'000'000'000));
    Walk b = walk(player, from, -1, back, fps);
    Walk f = walk(player, from - back, 1, forward, fps);
    f.after.insert(f.after.begin(), f.first);
    turned.after.insert(turned.after.end(), f.after.begin(), f.after.end());
    turned.wrong += f.wrong + b.wrong;
    if (std::isnan(turned.first))
        turned.first = b.first;
}

int turn(const std::string& path, double keyframe, double fps)
{
    const int kf = static_cast<int>(std::llround(keyframe * fps));
    Walk fresh, turned;
    {
        Player player(path);
        player.engine->setLastVideoTimestamp(platform::MediaTime::fromSeconds((kf - 10) / fps, 1'000'000'000));
        fresh = walk(player, kf - 10, 1, 15, fps);
    }
    turnRound(path, kf, 10, 14, fps, turned);
    turnRound(path, kf + 4, 12, 14, fps, turned);
    report("fresh_forward", fresh);
    report("turned_forward", turned);
    return 0;
}

int held(const std::string& path, double keyframe, double fps)
{
    const int kf = static_cast<int>(std::llround(keyframe * fps));
    const int from = kf + 158;
    int presses = 0;
    std::vector<std::pair<double, int>> moves;  // ms after the first press, frame shown
    {
        Player player(path);
        player.engine->setLastVideoTimestamp(platform::MediaTime::fromSeconds(from / fps, 1'000'000'000));
        const auto start = Clock::now();
        const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
        QTimer repeat;
        repeat.setInterval(40);
        const auto press = [&] {
            ++presses;
            player.engine->stepFrames(-1, [&](std::optional<platform::MediaTime> time) {
                if (time)
                    moves.emplace_back(since(), static_cast<int>(std::llround(time->seconds() * fps)));
            });
        };
        QObject::connect(&repeat, &QTimer::timeout, press);
        press();
        repeat.start();
        runUntil([&] { return since() >= 2000; }, 5);
        repeat.stop();
        // The presses still on their way land.
        runUntil([&] { return !moves.empty() && moves.back().second == from - presses; }, 30);
    }
    double gap = 0;
    int jump = moves.empty() ? 0 : from - moves.front().second;
    for (std::size_t i = 1; i < moves.size(); ++i) {
        gap = std::max(gap, moves[i].first - moves[i - 1].first);
        jump = std::max(jump, std::abs(moves[i - 1].second - moves[i].second));
    }
    std::fprintf(stderr, "held: %d presses; moves:", presses);
    for (const auto& [ms, frame] : moves)
        std::fprintf(stderr, " %.0f:%d", ms, frame);
    std::fprintf(stderr, "\n");
    std::printf("RESULT held_first_ms %.1f\n", moves.empty() ? NAN : moves.front().first);
    std::printf("RESULT held_longest_wait_ms %.1f\n", gap);
    std::printf("RESULT held_largest_move_frames %d\n", jump);
    std::printf("RESULT held_end_wrong_frames %d\n",
        moves.empty() ? presses : std::abs(moves.back().second - (from - presses)));
    std::printf("RESULT ffmpeg_keyframe_to_held_first_ms %.1f\n", ffmpegToFrame(path, keyframe, 158));
    return 0;
}

// One round of the first step back after a pause: a cold engine plays up to
// frame `pauseAt`, pauses, waits `wait` seconds, then steps back 5 times.
// False when it could not play or pause there.
bool pauseBackRound(const std::string& path, int pauseAt, double wait, double fps, int& paused, Walk& walked)
{
    Player player(path);
    bool done = false;
    player.engine->seek(std::max(0.0, pauseAt / fps - 1.0), [&] { done = true; });
    if (!runUntil([&] { return done; }, 30))
        return false;
    runFor(0.3);
    done = false;
    player.engine->play([&] { done = true; });
    if (!runUntil([&] { return done; }, 30))
        return false;
    // Paused as a hand would, on the picture on screen once it is there.
    if (!runUntil([&] { return player.engine->currentTime() >= (pauseAt - 0.5) / fps; }, 30))
        return false;
    done = false;
    player.engine->pause([&] { done = true; });
    if (!runUntil([&] { return done; }, 30))
        return false;
    paused = static_cast<int>(std::llround(player.engine->lastVideoTimestamp().seconds() * fps));
    runFor(wait);
    walked = walk(player, paused, -1, 5, fps);
    return true;
}

int pauseBack(const std::string& path, double keyframe, double fps)
{
    const int kf = static_cast<int>(std::llround(keyframe * fps));
    const double waits[] = {0, 0.25, 0.5, 1, 1.5, 2, 2.5, 3};
    for (const int after : {4, 200}) {
        Walk all;
        std::vector<int> distances;
        int failed = 0;
        for (const double wait : waits) {
            int paused = 0;
            Walk round;
            if (!pauseBackRound(path, kf + after, wait, fps, paused, round)) {
                ++failed;
                continue;
            }
            distances.push_back(paused - kf);
            // The first press of each round is the one measured.
            all.after.push_back(round.first);
            all.wrong += round.wrong;
            all.first = std::isnan(all.first) ? round.first : all.first;
            for (const double ms : round.after)
                all.later.push_back(ms);
        }
        const std::string name = "pauseback_" + std::to_string(after);
        std::fprintf(stderr, "%s: paused at", name.c_str());
        for (const int d : distances)
            std::fprintf(stderr, " %d", d);
        std::fprintf(stderr, " pictures after the keyframe; first steps:");
        for (const double ms : all.after)
            std::fprintf(stderr, " %.0f", ms);
        std::fprintf(stderr, "; the steps after them:");
        for (const double ms : all.later)
            std::fprintf(stderr, " %.0f", ms);
        std::fprintf(stderr, "\n");
        std::printf("RESULT %s_first_p50_ms %.1f\n", name.c_str(), percentile(all.after, 0.5));
        std::printf("RESULT %s_first_p95_ms %.1f\n", name.c_str(), percentile(all.after, 0.95));
        std::printf("RESULT %s_first_max_ms %.1f\n", name.c_str(), percentile(all.after, 1.0));
        std::printf("RESULT %s_later_p50_ms %.1f\n", name.c_str(), percentile(all.later, 0.5));
        std::printf("RESULT %s_later_p95_ms %.1f\n", name.c_str(), percentile(all.later, 0.95));
        std::printf("RESULT %s_wrong_frames %d\n", name.c_str(), all.wrong);
        std::printf("RESULT %s_failed_rounds %d\n", name.c_str(), failed);
        std::fflush(stdout);
    }
    return 0;
}

// The presentation times of the file's video pictures, in order (ffprobe).
std::vector<double> pictureTimes(const std::string& path)
{
    std::vector<double> times;
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '"
        + path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return times;
    char line[128];
    while (std::fgets(line, sizeof line, pipe))
        if (line[0] != '\n' && line[0] != 'N')
            times.push_back(std::atof(line));
    pclose(pipe);
    std::sort(times.begin(), times.end());
    // Matroska names them from its first one's time.
    if (!times.empty() && times.front() != 0) {
        const double origin = times.front();
        for (double& t : times)
            t -= origin;
    }
    return times;
}

int paced(const std::string& path, double start)
{
    const auto times = pictureTimes(path);
    if (times.size() < 30) {
        std::fprintf(stderr, "paced: cannot read the pictures' times of %s\n", path.c_str());
        return 1;
    }
    // The picture on screen at the start: the last one not after it.
    std::size_t at = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), start) - times.begin());
    at = at > 0 ? at - 1 : 0;
    Walk w;
    {
        Player player(path);
        // Played up to the start and paused there, as a hand would: the first
        // press comes right after the pause.
        bool done = false;
        player.engine->seek(std::max(0.0, start - 1.0), [&] { done = true; });
        if (!runUntil([&] { return done; }, 30))
            return 1;
        runFor(0.3);
        done = false;
        player.engine->play([&] { done = true; });
        if (!runUntil([&] { return done; }, 30)
            || !runUntil([&] { return player.engine->currentTime() >= start; }, 30))
            return 1;
        done = false;
        player.engine->pause([&] { done = true; });
        if (!runUntil([&] { return done; }, 30))
            return 1;
        // The picture on screen at the pause: the last one not after it.
        const double paused = player.engine->lastVideoTimestamp().seconds();
        at = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), paused + 0.0005) - times.begin());
        at = at > 0 ? at - 1 : 0;
        runFor(0.3);
        for (int i = 0; i < 21 && at + 1 < times.size(); ++i) {
            auto [ms, shown] = player.step(1);
            ++at;
            if (!shown || std::abs(*shown - times[at]) > 0.0011)
                ++w.wrong;
            if (std::isnan(w.first))
                w.first = ms;
            else
                w.after.push_back(ms);
            // The window lets the step machinery go half a second after the
            // last picture; the next press comes a little later.
            runFor(0.5);
            player.engine->cleanupScrubbing();
            runFor(0.2);
        }
        std::fflush(stdout);
    }
    report("paced_forward", w);
    return 0;
}

// One round of play straight after a step: milliseconds from play to the
// first picture after the step's; NAN when it did not get there.
double stepPlayRound(const std::string& path, double start, bool playFirst, int count)
{
    Player player(path);
    bool done = false;
    player.engine->seek(playFirst ? std::max(0.0, start - 1.0) : start, [&] { done = true; });
    if (!runUntil([&] { return done; }, 30))
        return NAN;
    runFor(0.3);
    if (playFirst) {
        done = false;
        player.engine->play([&] { done = true; });
        if (!runUntil([&] { return done; }, 30)
            || !runUntil([&] { return player.engine->currentTime() >= start; }, 30))
            return NAN;
        done = false;
        player.engine->pause([&] { done = true; });
        if (!runUntil([&] { return done; }, 30))
            return NAN;
        runFor(0.3);
    }
    auto [stepMs, shown] = player.step(count);
    if (!shown)
        return NAN;
    const auto stepped = player.view->metalView()->currentFrame();
    const auto pressed = Clock::now();
    player.engine->play([] {});
    if (!runUntil([&] { return player.view->metalView()->currentFrame() != stepped; }, 60))
        return NAN;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
    std::fprintf(stderr, "stepplay %s %s: step %.0f ms to %.3f s, play to the next picture %.0f ms\n",
        playFirst ? "pause" : "seek", count > 0 ? "." : ",", stepMs, *shown, ms);
    done = false;
    player.engine->pause([&] { done = true; });
    runUntil([&] { return done; }, 30);
    return ms;
}

int stepPlay(const std::string& path, double start)
{
    const struct {
        const char* name;
        bool playFirst;
        int count;
    } cases[] = {{"seek_forward", false, 1}, {"pause_forward", true, 1}, {"seek_back", false, -1},
        {"pause_back", true, -1}};
    for (const auto& c : cases) {
        std::vector<double> ms;
        for (int round = 0; round < 3; ++round)
            ms.push_back(stepPlayRound(path, start, c.playFirst, c.count));
        std::printf("RESULT stepplay_%s_p50_ms %.1f\n", c.name, percentile(ms, 0.5));
        std::printf("RESULT stepplay_%s_max_ms %.1f\n", c.name, percentile(ms, 1.0));
        std::fflush(stdout);
    }
    return 0;
}

// Resident memory now and at its peak so far (MB), from /proc/self/status.
void printMemory(const char* phase)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return;
    char line[256];
    double rss = NAN, peak = NAN;
    while (std::fgets(line, sizeof line, status)) {
        long kb = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            rss = kb / 1024.0;
        else if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            peak = kb / 1024.0;
    }
    std::fclose(status);
    std::printf("RESULT memory_after_%s_rss_mb %.0f\nRESULT memory_after_%s_peak_mb %.0f\n", phase, rss, phase, peak);
    // Where it lies: in use through malloc (all its heaps), free in its
    // heaps (resident until given back), and malloc's own large mappings;
    // the rest is mapped by other means (pictures with mappings of their
    // own, libraries, GL).
    const struct mallinfo2 info = mallinfo2();
    const double mb = 1024.0 * 1024.0;
    std::fprintf(stderr, "memory after %s: malloc in use %.0f MB, free in its heaps %.0f MB, mapped %.0f MB\n", phase,
        info.uordblks / mb, info.fordblks / mb, info.hblkhd / mb);
}

int memory(const std::string& path)
{
    Player player(path);
    bool played = false;
    player.engine->play([&] { played = true; });
    runUntil([&] { return played; });
    runFor(10);
    bool paused = false;
    player.engine->pause([&] { paused = true; });
    runUntil([&] { return paused; });
    printMemory("play");
    int wrong = 0;
    for (int i = 0; i < 40; ++i) {
        if (!player.step(-1).second)
            ++wrong;
        runFor(0.1);
    }
    printMemory("steps");
    // The window cleans the scrubbing up half a second after the last step.
    runFor(0.5);
    player.engine->cleanupScrubbing();
    runFor(0.2);
    printMemory("cleanup");
    const double duration = player.engine->duration();
    for (int i = 0; i < 6; ++i) {
        bool sought = false;
        player.engine->seek(duration * (i + 1) / 8, [&] { sought = true; });
        runUntil([&] { return sought; });
        runFor(0.3);
    }
    printMemory("seeks");
    std::printf("RESULT memory_scenario_failed_steps %d\n", wrong);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installVideoPath();
    installFFmpegRoute();
    installFrameAccurateScrubbing();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "steps" && argc >= 5)
        return steps(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (mode == "retrace" && argc >= 5)
        return retrace(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (mode == "turn" && argc >= 5)
        return turn(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (mode == "held" && argc >= 5)
        return held(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (mode == "pauseback" && argc >= 5)
        return pauseBack(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (mode == "paced" && argc >= 4)
        return paced(argv[2], std::atof(argv[3]));
    if (mode == "stepplay" && argc >= 4)
        return stepPlay(argv[2], std::atof(argv[3]));
    if (mode == "memory" && argc >= 3)
        return memory(argv[2]);
    std::fprintf(stderr, "usage: %s steps|retrace|turn|held|pauseback <file> <keyframe seconds> <fps> | paced <file> <start seconds> | memory <file>\n", argv[0]);
    return 2;
}
