// Plays a video file through the engine's video path on the threaded display
// link into a render view for a while, then reports the frames shown, dropped
// and late. Run by hand (see run-demo.sh):
//
//   lumivex_video_playback_demo <file> [seconds] [--screenshot out.png]
//
// A frame is late when it reaches the screen more than one refresh period
// after the cadence the frame before it set; a frame is skipped when the
// shown sequence misses it. "Behind" is how far the whole run fell behind the
// media clock.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QTimer>

#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/MediaPlayerEngineVideo.h"
#include "LumivexFeature/Views/PlayerView.h"
#include "Platform/Media/Asset.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

using namespace LumivexFeature;

namespace {

std::shared_ptr<const QVRMediaHolder::MediaHolder> videoHolder(const std::string& path)
{
    using namespace QVRMediaHolder;
    auto asset = platform::media::Asset::make(path);
    MediaDescriptor descriptor(MediaType::video,
                               ContainerInfo("MPEG-4", platform::Url::fromFilePath(path).pathExtension(), std::nullopt,
                                             false),
                               asset->duration(), 600, {}, {}, KeyframeHint::unknown, std::nullopt, std::nullopt,
                               std::nullopt, platform::Url::fromFilePath(path).lastPathComponent(), "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

struct FrameLog final : MediaPlayerEngineDelegate {
    struct Entry {
        double wall;
        double pts;
    };
    std::vector<Entry> entries;
    int finished = 0;

    void engineDidFinishPlaying(MediaPlayerEngine&) override { ++finished; }
    void engineDidUpdateTime(MediaPlayerEngine&, double time) override
    {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        entries.push_back({wall, time});
    }
    void engineDidEncounterError(MediaPlayerEngine&, const MediaError& error) override
    {
        std::fprintf(stderr, "engine error: %s\n", error.localizedDescription().c_str());
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file> [seconds] [--screenshot out.png]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    double seconds = 10;
    std::string screenshot;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--screenshot" && i + 1 < argc)
            screenshot = argv[++i];
        else
            seconds = std::atof(argv[i]);
    }

    std::shared_ptr<MediaPlayerEngineVideo> video;
    VideoPath::setFactory([&video](const std::weak_ptr<MediaPlayerEngine>& engine) {
        video = std::make_shared<MediaPlayerEngineVideo>(engine);
        return video;
    });

    // Engines are made off the main thread, as the window does.
    std::shared_ptr<MediaPlayerEngine> engine;
    std::thread maker([&] {
        try {
            engine = MediaPlayerEngine::make(videoHolder(path), EngineConfiguration::defaultConfiguration());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine creation failed: %s\n", e.what());
        }
    });
    maker.join();
    if (!engine)
        return 1;
    auto log = std::make_shared<FrameLog>();
    engine->setDelegate(log);

    PlayerView player(engine);
    player.resize(960, 600);  // wider than 16:9: the frame is pillarboxed a little
    player.setWindowTitle(QStringLiteral("Video path demo"));
    player.show();

    const double period = engine->displayLink()->nominalRefreshPeriod().seconds();
    QTimer::singleShot(300, [&] { engine->play(); });
    QTimer::singleShot(static_cast<int>(300 + seconds * 1000), [&] {
        if (!screenshot.empty()) {
            const QImage shot = player.grab().toImage();
            const bool saved = shot.save(QString::fromStdString(screenshot));
            std::printf("screenshot %s: %s (%dx%d)\n", screenshot.c_str(), saved ? "saved" : "FAILED", shot.width(),
                        shot.height());
        }
        engine->stop();
        app.quit();
    });
    app.exec();

    const auto& e = log->entries;
    const double frameDuration = engine->frameDuration().seconds();
    std::int64_t late = 0;
    std::int64_t skipped = 0;
    double worst = 0;
    for (std::size_t i = 1; i < e.size(); ++i) {
        // Late: the frame came more than one refresh after the cadence set by
        // the frame before it (a visible hitch).
        const double delay = (e[i].wall - e[i - 1].wall) - (e[i].pts - e[i - 1].pts);
        worst = std::max(worst, delay);
        if (delay > period)
            ++late;
        const double gap = e[i].pts - e[i - 1].pts;
        if (gap > frameDuration * 1.5)
            skipped += static_cast<std::int64_t>(std::llround(gap / frameDuration)) - 1;
    }
    const double wallSpan = e.size() > 1 ? e.back().wall - e.front().wall : 0;
    const double mediaSpan = e.size() > 1 ? e.back().pts - e.front().pts : 0;
    const auto stats = video->statistics();
    std::printf("file %s, %.3f fps media, refresh %.3f Hz, %s\n", path.c_str(), 1 / frameDuration, 1 / period,
                player.metalView()->usesOpenGL() ? "OpenGL" : "QPainter");
    std::printf("frames shown %zu: %.2f s of media in %.2f s (behind by %.0f ms); taken %lld; dropped by the clock "
                "%lld; skipped in sequence %lld; late (> one refresh after its cadence) %lld; worst %.1f ms; "
                "renders %llu\n",
                e.size(), mediaSpan, wallSpan, (wallSpan - mediaSpan) * 1000, static_cast<long long>(stats.framesTaken),
                static_cast<long long>(stats.framesDropped), static_cast<long long>(skipped),
                static_cast<long long>(late), worst * 1000,
                static_cast<unsigned long long>(player.metalView()->renderCount()));
    VideoPath::setFactory({});
    return 0;
}
