/*
 * Gives views and the playback code one object to talk to for metering and waveforms. Meter
 * readings come in through updateMeter and are read back through the level, loudness and clip
 * getters; waveform runs are started as coroutines, and their result and progress are read from
 * the waveform state. The two halves share no data here, and only reset touches both.
 */
#pragma once

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

#include "LumivexFeature/Models/States/DozAudioMeterState.h"
#include "LumivexFeature/Models/States/WaveformState.h"

namespace LumivexFeature {

// The window's professional meter and waveform behind one object. It holds
// no state of its own: every member forwards, so a view reading through it is
// notified by the underlying state's own signals.
class DozFeaturesImpl final : public QObject {
    Q_OBJECT

public:
    explicit DozFeaturesImpl(QObject* parent = nullptr);
    // With the waveform state's sources and executor given (tests).
    DozFeaturesImpl(std::shared_ptr<WaveformAnalysisSource> analysis, std::shared_ptr<FFmpegWaveformSource> ffmpeg,
                    platform::Executor& mainExecutor, QObject* parent = nullptr);

    // Both references point at children of this object, so they must not be used after it is
    // destroyed, and the caller must not delete what they refer to.
    DozAudioMeterState& dozAudioMeter() { return *dozAudioMeter_; }
    WaveformState& waveform() { return *waveform_; }

    float leftPeakDB() const { return dozAudioMeter_->leftPeakDB(); }
    float rightPeakDB() const { return dozAudioMeter_->rightPeakDB(); }
    float leftPeakHoldDB() const { return dozAudioMeter_->leftPeakHoldDB(); }
    float rightPeakHoldDB() const { return dozAudioMeter_->rightPeakHoldDB(); }
    float leftRmsDB() const { return dozAudioMeter_->leftRmsDB(); }
    float rightRmsDB() const { return dozAudioMeter_->rightRmsDB(); }
    bool leftClipping() const { return dozAudioMeter_->leftClipping(); }
    bool rightClipping() const { return dozAudioMeter_->rightClipping(); }
    qint64 leftClipCount() const { return dozAudioMeter_->leftClipCount(); }
    qint64 rightClipCount() const { return dozAudioMeter_->rightClipCount(); }
    float stereoCorrelation() const { return dozAudioMeter_->stereoCorrelation(); }
    float lufsIntegrated() const { return dozAudioMeter_->lufsIntegrated(); }
    float lufsShortTerm() const { return dozAudioMeter_->lufsShortTerm(); }
    float lufsMomentary() const { return dozAudioMeter_->lufsMomentary(); }
    float loudnessRange() const { return dozAudioMeter_->loudnessRange(); }

    // Hands out a reference to an optional: check that it holds a value before reading it, and
    // copy it if it is needed beyond a later change of the waveform.
    const std::optional<QVRMediaHolder::WaveformData>& waveformData() const { return waveform_->waveformData(); }
    double waveformProgress() const { return waveform_->waveformProgress(); }
    bool isGeneratingWaveform() const { return waveform_->isGeneratingWaveform(); }

    const DozAudioMeterState::Callback& onResetPeakHold() const { return dozAudioMeter_->onResetPeakHold(); }
    const DozAudioMeterState::Callback& onResetClipCount() const { return dozAudioMeter_->onResetClipCount(); }
    void setOnResetPeakHold(DozAudioMeterState::Callback callback) { dozAudioMeter_->setOnResetPeakHold(std::move(callback)); }
    void setOnResetClipCount(DozAudioMeterState::Callback callback) { dozAudioMeter_->setOnResetClipCount(std::move(callback)); }

    void resetPeakHold() { dozAudioMeter_->resetPeakHold(); }
    void resetClipCount() { dozAudioMeter_->resetClipCount(); }
    // Does not check where a reading comes from: AppState::handleDidUpdateDozAudioMeter drops
    // those of an engine that is no longer current before it calls updateMeter.
    void updateMeter(const DozAudioMeterData& data) { dozAudioMeter_->update(data); }

    QCoro::Task<> generateWaveform(std::shared_ptr<QVRMediaHolder::MediaHolder> holder, MediaMode mode);
    QCoro::Task<> generateWaveformFFmpeg(platform::Url url, MediaMode mode);

    // Meter first, then waveform.
    void reset();

private:
    // Plain pointers, because QObject parentage owns both states: they are created with this
    // object as parent and deleted by its QObject destructor. The constructor sets them and
    // nothing reassigns them, so the forwarding members use them without a null check.
    DozAudioMeterState* dozAudioMeter_;
    WaveformState* waveform_;
};

} // namespace LumivexFeature
