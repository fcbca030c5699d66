/*
 * Creates the meter and waveform states as QObject children of the forwarding object, and passes
 * waveform requests and resets on to them.
 */
#include "LumivexFeature/Models/DozFeatures/DozFeaturesImpl.h"

namespace LumivexFeature {

// Delegates so that both states are created in one constructor; the waveform state gets null
// sources here.
DozFeaturesImpl::DozFeaturesImpl(QObject* parent)
    : DozFeaturesImpl(nullptr, nullptr, platform::mainExecutor(), parent)
{
}

DozFeaturesImpl::DozFeaturesImpl(std::shared_ptr<WaveformAnalysisSource> analysis,
                                 std::shared_ptr<FFmpegWaveformSource> ffmpeg, platform::Executor& mainExecutor,
                                 QObject* parent)
    : QObject(parent)
    , dozAudioMeter_(new DozAudioMeterState(this))
    , waveform_(new WaveformState(std::move(analysis), std::move(ffmpeg), mainExecutor, this))
{
}

QCoro::Task<> DozFeaturesImpl::generateWaveform(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, MediaMode mode)
{
    // Awaited, not just started, so the caller's task completes only after the waveform state's
    // own task has.
    co_await waveform_->generateWaveform(std::move(holder), mode);
}

QCoro::Task<> DozFeaturesImpl::generateWaveformFFmpeg(platform::Url url, MediaMode mode)
{
    co_await waveform_->generateWaveformFFmpeg(std::move(url), mode);
}

void DozFeaturesImpl::reset()
{
    dozAudioMeter_->reset();
    waveform_->reset();
}

} // namespace LumivexFeature
