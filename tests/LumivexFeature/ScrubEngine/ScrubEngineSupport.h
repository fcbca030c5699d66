#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LumivexFeature/Engine/FFmpegRoute.h"
#include "LumivexFeature/Engine/MediaPlayerEngine.h"
#include "LumivexFeature/Engine/RenderView.h"
#include "LumivexFeature/Engine/Scrubbing/FrameAccurateScrubbing.h"
#include "NumberedFrame.h"
#include "Platform/Foundation/Executor.h"
#include "ZOZEZizaz/Public/FFmpegDecoder.h"

namespace scrubengine {

std::string mediaPath(const std::string& name);
std::shared_ptr<const QVRMediaHolder::MediaHolder> holderFor(const std::string& path);

// Runs the executor until the condition holds (false after 30 s).
bool pumpUntil(platform::ManualExecutor& executor, const std::function<bool()>& condition);

struct RecordingView final : LumivexFeature::RenderView {
    std::vector<std::shared_ptr<const platform::video::VideoImage>> shown;
    void displayImage(std::shared_ptr<const platform::video::VideoImage> image) override { shown.push_back(image); }
    std::shared_ptr<const platform::video::VideoImage> last() const { return shown.empty() ? nullptr : shown.back(); }
};

// The FFmpeg route over a real decoder of the native core, with switches to
// make its calls fail and counters of the calls.
class DecoderRoute final : public LumivexFeature::FFmpegRoute {
public:
    explicit DecoderRoute(const platform::Url& url);

    bool isActive() const override { return active && prepared_; }
    std::optional<MediaInfo> mediaInfo() const override;
    std::optional<ZOZEZizaz::FFmpegMediaInfo> ffmpegMediaInfo() const override { return decoder_->mediaInfo(); }
    bool hasAudio() const override { return false; }
    void setupFFmpegDecoding() override;
    void setupFFmpegAudioPlayback() override {}
    void seek(double seconds) override { (void)decoder_->seek(seconds); }
    long primeAudioAfterSeek() override { return 0; }
    void startDecoding() override {}
    void stopDecoding() override {}
    void preScheduleFFmpegAudioBuffers() override {}
    std::shared_ptr<platform::media::PixelBuffer> getNextFrame() override;
    double currentTime() const override { return decoder_->currentTime(); }
    void restartVideoForLoop() override { (void)decoder_->seek(0); }
    std::shared_ptr<platform::media::PixelBuffer> getFrame(double seconds, double tolerance) override;
    NextPicture pictureAt(double seconds, double tolerance) override;
    std::optional<double> pictureTimeAt(double seconds, double tolerance) override;
    std::shared_ptr<platform::media::PixelBuffer> seekFrame(double seconds) override;

    std::atomic<bool> active {true};
    std::atomic<bool> failSeek {false};
    std::atomic<bool> failGetFrame {false};
    std::atomic<int> seekCalls {0};
    std::atomic<int> getFrameCalls {0};  // pictures made (pictureAt, getFrame)
    std::atomic<double> lastTolerance {0};
    std::atomic<double> frameRateOverride {-1};

private:
    std::shared_ptr<ZOZEZizaz::FFmpegDecoder> decoder_;
    bool prepared_ = false;
};

// An engine of one clip on a manual main executor, with a recording view and
// the frame-accurate scrubbing installed (with `dependencies`).
struct EngineFixture {
    platform::ManualExecutor executor;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<LumivexFeature::MediaPlayerEngine> engine;
    std::shared_ptr<DecoderRoute> route;

    explicit EngineFixture(LumivexFeature::ScrubState::Dependencies dependencies = {});
    ~EngineFixture();
    void open(const std::string& name);
    void openWithFFmpeg(const std::string& name);
    // Through the FFmpeg route or the platform's.
    void open(const std::string& name, bool ffmpeg) { ffmpeg ? openWithFFmpeg(name) : open(name); }
    LumivexFeature::FrameAccurateScrubbing& scrubbing();
    // A step, waiting for a late frame when the step gave up waiting; the
    // frame number shown (none when nothing was shown).
    std::optional<int> step(const platform::MediaTime& target);
};

} // namespace scrubengine
