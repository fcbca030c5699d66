/*
 * Lets tests drive a whole player engine over real clips, step by step on one manual executor. A
 * fixture first installs the scrubbing with the caller's dependencies, then opens a clip through
 * the platform or the FFmpeg route, and the shown pictures collect in its recording view. On the
 * FFmpeg route the engine talks to a wrapper that forwards to a real decoder, counts calls and can
 * be told to fail. The factories it installs are shared by the whole process, so the destructor
 * waits for work in flight and then removes them.
 */
#include "ScrubEngineSupport.h"

#include <cstdlib>

#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetTrack.h"

namespace scrubengine {

using namespace LumivexFeature;

// An environment variable that is set but empty counts as not set, and the directory built into
// the tests is used.
std::string mediaPath(const std::string& name)
{
    // The benchmark makes its own larger clips elsewhere.
    if (const char* dir = std::getenv("LUMIVEX_SCRUBENGINE_MEDIA"); dir && *dir)
        return std::string(dir) + "/" + name;
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

std::shared_ptr<const QVRMediaHolder::MediaHolder> holderFor(const std::string& path)
{
    // The descriptor a probe would give: a video item of the file's duration.
    using namespace QVRMediaHolder;
    auto asset = platform::media::Asset::make(path);
    // A file without a video track is described as audio.
    const bool video = !asset->tracks(platform::media::MediaType::video).empty();
    const auto url = platform::Url::fromFilePath(path);
    MediaDescriptor descriptor(video ? MediaType::video : MediaType::audio,
        ContainerInfo("MPEG-4", url.pathExtension(), std::nullopt, false), asset->duration(), 600, {}, {},
        KeyframeHint::unknown, std::nullopt, std::nullopt, std::nullopt, url.lastPathComponent(), "AVFoundation");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

// The condition is tested first, so one that already holds runs nothing, and one that comes true
// late still wins over the deadline. The thread sleeps only when the executor had no work, which
// gives background queues time to post some. A task that blocks inside runAll() is not interrupted
// by the deadline.
bool pumpUntil(platform::ManualExecutor& executor, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (executor.runAll() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

DecoderRoute::DecoderRoute(const platform::Url& url)
    : decoder_(std::make_shared<ZOZEZizaz::FFmpegDecoder>(url))
{
}

// An unknown frame rate is reported as 0. An override of 0 or more replaces the real rate, so a
// test can also make a known rate look unknown; the default of -1 leaves it alone.
std::optional<FFmpegRoute::MediaInfo> DecoderRoute::mediaInfo() const
{
    const auto info = decoder_->mediaInfo();
    if (!info)
        return std::nullopt;
    MediaInfo result;
    result.duration = info->duration();
    result.hasVideo = info->hasVideo();
    result.frameRate = info->frameRate().value_or(0);
    if (frameRateOverride.load() >= 0)
        result.frameRate = frameRateOverride.load();
    if (info->hasVideo())
        result.videoCodec = info->videoTracks().front().codec().name();
    return result;
}

void DecoderRoute::setupFFmpegDecoding()
{
    decoder_->prepare();
    // Set after prepare() returns, so if that throws, isActive() stays false.
    prepared_ = true;
}

std::shared_ptr<platform::media::PixelBuffer> DecoderRoute::getNextFrame()
{
    auto frame = decoder_->getNextFrame();
    return frame ? frame->pixelBuffer() : nullptr;
}

std::shared_ptr<platform::media::PixelBuffer> DecoderRoute::getFrame(double seconds, double tolerance)
{
    // Goes through pictureAt(), so the counter, the recorded tolerance and the failure switch
    // apply here too, and once per call.
    return pictureAt(seconds, tolerance).picture;
}

FFmpegRoute::NextPicture DecoderRoute::pictureAt(double seconds, double tolerance)
{
    // Counted before the failure switch is read, so a call made to fail is still seen by the test.
    ++getFrameCalls;
    lastTolerance = tolerance;
    if (failGetFrame)
        return {};
    auto frame = decoder_->getFrame(seconds, tolerance);
    if (!frame)
        return {};
    return {frame->pixelBuffer(), frame->presentationTime(), false};
}

// Obeys the same failure switch as pictureAt() but is not counted, since it makes no picture.
std::optional<double> DecoderRoute::pictureTimeAt(double seconds, double tolerance)
{
    if (failGetFrame)
        return std::nullopt;
    return decoder_->pictureTimeAt(seconds, tolerance);
}

// This is the counted seek with a failure switch. The route's seek() goes straight to the decoder
// and touches neither.
std::shared_ptr<platform::media::PixelBuffer> DecoderRoute::seekFrame(double seconds)
{
    ++seekCalls;
    if (failSeek)
        return nullptr;
    auto frame = decoder_->seek(seconds);
    return frame ? frame->pixelBuffer() : nullptr;
}

EngineFixture::EngineFixture(ScrubState::Dependencies dependencies)
{
    // Replaces any executor the caller set, because pumpUntil() and step() drive this one. Queue,
    // clock and producer stay the caller's.
    dependencies.mainExecutor = &executor;
    installFrameAccurateScrubbing(std::move(dependencies));
}

EngineFixture::~EngineFixture()
{
    // The weak pointers are taken before the engine is let go, since the state is reached through
    // it. If a test has already dropped the engine, both are empty and the wait below ends at
    // once.
    std::weak_ptr<MediaPlayerEngine> weakEngine = engine;
    std::weak_ptr<ScrubState> weakState;
    if (engine)
        if (auto scrub = std::dynamic_pointer_cast<FrameAccurateScrubbing>(engine->scrubState()))
            weakState = scrub->state();
    engine.reset();
    route.reset();
    // Queued scrub work may hold the state (and post to the executor) a
    // little longer than the engine lives.
    pumpUntil(executor, [&] { return weakEngine.expired() && weakState.expired(); });
    // Runs what was posted while the last owners went away, before the executor member is
    // destroyed.
    executor.runAll();
    EngineScrubbing::setFactory({});
    FFmpegRoute::setFactory({});
}

void EngineFixture::open(const std::string& name)
{
    EngineEnvironment environment;
    environment.mainExecutor = &executor;
    engine = MediaPlayerEngine::make(holderFor(mediaPath(name)), EngineConfiguration::defaultConfiguration(),
        environment);
    engine->setMetalView(view);
}

void EngineFixture::openWithFFmpeg(const std::string& name)
{
    const auto url = platform::Url::fromFilePath(mediaPath(name));
    route = std::make_shared<DecoderRoute>(url);
    auto shared = route;
    // Set before the engine is made, so the engine receives this very route and a test can work
    // its switches through the route member.
    FFmpegRoute::setFactory([shared](const std::weak_ptr<MediaPlayerEngine>&) { return shared; });
    EngineEnvironment environment;
    environment.mainExecutor = &executor;
    engine = MediaPlayerEngine::makeWithFFmpeg(url, EngineConfiguration::defaultConfiguration(), environment);
    engine->setMetalView(view);
}

FrameAccurateScrubbing& EngineFixture::scrubbing()
{
    // Casting a reference throws std::bad_cast if another kind of scrubbing is installed. A clip
    // must be open, as the engine is dereferenced.
    return dynamic_cast<FrameAccurateScrubbing&>(*engine->scrubState());
}

std::optional<int> EngineFixture::step(const platform::MediaTime& target)
{
    // The count before the step tells a new picture from an old one. With three pictures shown
    // before and four after, the number of the fourth is returned; with three still, the answer is
    // none, even if the step reported success.
    const std::size_t before = view->shown.size();
    if (!engine->stepToFrame(target)) {
        // The step gave up waiting (a loaded machine): its frame follows.
        if (!pumpUntil(executor, [&] { return view->shown.size() > before; }))
            return std::nullopt;
    }
    if (view->shown.size() <= before)
        return std::nullopt;
    return scrubtest::frameNumber(view->last());
}

} // namespace scrubengine
