// Plays a file with sound through the engine on the real display link and
// the default sound output (SDL_AUDIODRIVER picks the driver; "disk" writes
// to a file at its own pace) and measures, at every frame shown, the
// distance between the frame's time and the sound's played position. Prints
// the trend of that distance over the run (ms per s) beside the reference:
// the trend of the sound's played position against the steady clock, which
// is how fast the two would drift apart if the picture kept to the steady
// clock.
//
//   lumivex_av_drift_bench <file> [seconds] [--ffmpeg]
//
// --ffmpeg plays the file through the native decoding core (the FFmpeg route).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "LumivexFeature/Engine/FFmpegSupport/FFmpegEngineState.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "Platform/Media/Asset.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

using namespace LumivexFeature;

namespace {

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A media item with the file's video and sound, as a probe would describe it.
std::shared_ptr<const QVRMediaHolder::MediaHolder> holderFor(const std::string& path)
{
    using namespace QVRMediaHolder;
    auto asset = platform::media::Asset::make(path);
    std::vector<AudioTrackDescriptor> audio;
    std::int64_t index = 0;
    for (const auto& track : asset->tracks(platform::media::MediaType::audio)) {
        audio.emplace_back(index, index, CodecInfo("aac", "AAC"), 48000, 2, std::nullopt, std::nullopt, std::nullopt,
                           track->timeRange(), std::nullopt);
        ++index;
    }
    MediaDescriptor descriptor(MediaType::video,
                               ContainerInfo("MPEG-4", platform::Url::fromFilePath(path).pathExtension(), std::nullopt,
                                             false),
                               asset->duration(), 600, {}, std::move(audio), KeyframeHint::unknown, std::nullopt,
                               std::nullopt, std::nullopt, platform::Url::fromFilePath(path).lastPathComponent(),
                               "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

struct Sample {
    double steady;
    double picture;
    double sound;
};

// Shown frames with the sound's position at the moment they reached the
// main thread.
struct Probe final : MediaPlayerEngineDelegate {
    std::mutex mutex;
    std::vector<Sample> samples;
    std::weak_ptr<MediaPlayerEngine> engine;

    void engineDidFinishPlaying(MediaPlayerEngine&) override {}
    void engineDidEncounterError(MediaPlayerEngine&, const MediaError& error) override
    {
        std::fprintf(stderr, "engine error: %s\n", error.localizedDescription().c_str());
    }
    void engineDidUpdateTime(MediaPlayerEngine& e, double time) override
    {
        const auto sound = e.audioClockTime();
        if (!sound)
            return;
        std::lock_guard lock(mutex);
        samples.push_back({steadyNow(), time, *sound});
    }
};

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d != 0 ? (n * sxy - sx * sy) / d : NAN;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file> [seconds] [--ffmpeg]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    double seconds = 60;
    bool ffmpeg = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ffmpeg")
            ffmpeg = true;
        else
            seconds = std::atof(argv[i]);
    }
    installVideoPath();
    installFFmpegRoute();

    std::shared_ptr<MediaPlayerEngine> engine;
    std::thread maker([&] {
        try {
            const auto configuration = EngineConfiguration::defaultConfiguration();
            engine = ffmpeg ? MediaPlayerEngine::makeWithFFmpeg(platform::Url::fromFilePath(path), configuration)
                            : MediaPlayerEngine::make(holderFor(path), configuration);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine creation failed: %s\n", e.what());
        }
    });
    maker.join();
    if (!engine || !engine->audioEngine()) {
        std::fprintf(stderr, "no engine with sound for %s\n", path.c_str());
        return 1;
    }
    auto probe = std::make_shared<Probe>();
    engine->setDelegate(probe);
    // Frames are handed to the delegate only with a render view to draw on.
    struct NullView final : RenderView {
        void displayImage(std::shared_ptr<const platform::video::VideoImage>) override {}
    };
    auto view = std::make_shared<NullView>();
    engine->setMetalView(view);

    // The first second settles the output; the trend is taken after it.
    const double settle = 1.0;
    QTimer::singleShot(100, [&] { engine->play(); });
    QTimer::singleShot(static_cast<int>(100 + (settle + seconds) * 1000), [&] {
        engine->stop();
        app.quit();
    });
    app.exec();

    std::vector<Sample> s;
    {
        std::lock_guard lock(probe->mutex);
        s = probe->samples;
    }
    if (s.size() < 10) {
        std::printf("RESULT frames 0\n");
        return 1;
    }
    const double start = s.front().steady + settle;
    std::vector<double> t, offset, soundAhead;
    double worst = 0;
    for (const auto& x : s) {
        if (x.steady < start)
            continue;
        t.push_back(x.steady - start);
        offset.push_back((x.picture - x.sound) * 1000);
        soundAhead.push_back((x.sound - s.front().sound - (x.steady - s.front().steady)) * 1000);
        worst = std::max(worst, std::abs(x.picture - x.sound) * 1000);
    }
    std::printf("file %s (%s route), %zu frames over %.1f s\n", path.c_str(), ffmpeg ? "FFmpeg" : "platform", t.size(),
                t.empty() ? 0.0 : t.back());
    std::printf("RESULT av_offset_trend_ms_per_s %.3f\n", slope(t, offset));
    std::printf("RESULT sound_vs_steady_ms_per_s %.3f\n", slope(t, soundAhead));
    std::printf("RESULT av_offset_worst_ms %.1f\n", worst);
    return 0;
}
