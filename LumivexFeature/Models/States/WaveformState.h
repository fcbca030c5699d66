#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "LumivexFeature/Models/MediaError.h"
#include "LumivexFeature/Models/MediaMode.h"
#include "LumivexFeature/Models/States/WaveformSources.h"
#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/Logger.h"

namespace LumivexFeature {

// The waveform of the window's current file, whether one is being generated
// and how far that has come.
//
// Every generation carries the load it belongs to: reset() (a new file) stops
// the running generation and drops any result or progress that still arrives
// for it, so a waveform never lands on the wrong file.
class WaveformState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double waveformProgress READ waveformProgress NOTIFY waveformProgressChanged)
    Q_PROPERTY(bool isGeneratingWaveform READ isGeneratingWaveform NOTIFY isGeneratingWaveformChanged)

public:
    explicit WaveformState(std::shared_ptr<WaveformAnalysisSource> analysis = nullptr,
                           std::shared_ptr<FFmpegWaveformSource> ffmpeg = nullptr,
                           platform::Executor& mainExecutor = platform::mainExecutor(), QObject* parent = nullptr);
    ~WaveformState() override;

    // The sources every new WaveformState uses when none are given; the
    // application installs the analysis service and the FFmpeg generator.
    static void setDefaultSources(std::shared_ptr<WaveformAnalysisSource> analysis,
                                  std::shared_ptr<FFmpegWaveformSource> ffmpeg);

    const std::optional<QVRMediaHolder::WaveformData>& waveformData() const { return waveformData_; }
    double waveformProgress() const { return waveformProgress_; }
    bool isGeneratingWaveform() const { return isGeneratingWaveform_; }
    MediaMode mediaMode() const { return mediaMode_; }
    // Why the last generation for the current file made no waveform
    // (MediaError::waveformGenerationFailed with the generator's error), so
    // the waveform area can say so; none while generating, after a success,
    // after reset() and when the generation was stopped.
    const std::optional<MediaError>& waveformError() const { return waveformError_; }
    // 100 buckets per second for audio-only media, 20 otherwise.
    int waveformSamplesPerSecond() const { return mediaMode_ == MediaMode::audioOnly ? 100 : 20; }

    void setWaveformData(std::optional<QVRMediaHolder::WaveformData> data);
    void setWaveformProgress(double value);
    void setIsGeneratingWaveform(bool value);
    void setMediaMode(MediaMode mode);

    // Stored waveform of the item, else the analysis service's.
    QCoro::Task<> generateWaveform(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, MediaMode mode);
    // The FFmpeg generator's waveform of the file.
    QCoro::Task<> generateWaveformFFmpeg(platform::Url url, MediaMode mode);

    void reset();

Q_SIGNALS:
    void waveformDataChanged();
    void waveformProgressChanged();
    void isGeneratingWaveformChanged();
    void mediaModeChanged();
    void waveformErrorChanged();

private:
    // Starts a new generation: stops the previous one and returns its number.
    std::uint64_t beginGeneration(std::stop_token& stop);
    WaveformProgress progressReporter(std::uint64_t generation);
    void setWaveformError(std::optional<MediaError> error);
    // The end of a generation: its waveform, or none with its failure.
    void finishGeneration(std::optional<QVRMediaHolder::WaveformData> data, const std::exception_ptr& error);

    std::shared_ptr<WaveformAnalysisSource> analysis_;
    std::shared_ptr<FFmpegWaveformSource> ffmpeg_;
    platform::Executor& mainExecutor_;
    platform::Logger logger_;

    std::optional<QVRMediaHolder::WaveformData> waveformData_;
    double waveformProgress_ = 0;
    bool isGeneratingWaveform_ = false;
    MediaMode mediaMode_ = MediaMode::empty;
    std::optional<MediaError> waveformError_;

    std::uint64_t generation_ = 0;
    std::stop_source stopSource_;
    // Lets queued progress reports find out the state is gone.
    std::shared_ptr<WaveformState*> alive_;
};

} // namespace LumivexFeature
