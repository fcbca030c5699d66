/*
 * Moves meter readings into observable fields: update() spreads one reading over the setters, and
 * each value setter passes its field, the new value and its signal to assignNotifying. The two
 * partial resets first run an installed callback and then clear their display fields, while
 * reset() only restores the starting values. No lock guards the fields, so calls need to come from
 * one thread.
 */
#include "LumivexFeature/Models/States/DozAudioMeterState.h"

#include "LumivexFeature/Models/States/ObservedValue.h"

namespace LumivexFeature {

void DozAudioMeterState::setLeftPeakDB(float value)
{
    assignNotifying(this, leftPeakDB_, value, &DozAudioMeterState::leftPeakDBChanged);
}

void DozAudioMeterState::setRightPeakDB(float value)
{
    assignNotifying(this, rightPeakDB_, value, &DozAudioMeterState::rightPeakDBChanged);
}

void DozAudioMeterState::setLeftPeakHoldDB(float value)
{
    assignNotifying(this, leftPeakHoldDB_, value, &DozAudioMeterState::leftPeakHoldDBChanged);
}

void DozAudioMeterState::setRightPeakHoldDB(float value)
{
    assignNotifying(this, rightPeakHoldDB_, value, &DozAudioMeterState::rightPeakHoldDBChanged);
}

void DozAudioMeterState::setLeftRmsDB(float value)
{
    assignNotifying(this, leftRmsDB_, value, &DozAudioMeterState::leftRmsDBChanged);
}

void DozAudioMeterState::setRightRmsDB(float value)
{
    assignNotifying(this, rightRmsDB_, value, &DozAudioMeterState::rightRmsDBChanged);
}

void DozAudioMeterState::setLeftClipping(bool value)
{
    assignNotifying(this, leftClipping_, value, &DozAudioMeterState::leftClippingChanged);
}

void DozAudioMeterState::setRightClipping(bool value)
{
    assignNotifying(this, rightClipping_, value, &DozAudioMeterState::rightClippingChanged);
}

void DozAudioMeterState::setLeftClipCount(qint64 value)
{
    assignNotifying(this, leftClipCount_, value, &DozAudioMeterState::leftClipCountChanged);
}

void DozAudioMeterState::setRightClipCount(qint64 value)
{
    assignNotifying(this, rightClipCount_, value, &DozAudioMeterState::rightClipCountChanged);
}

void DozAudioMeterState::setStereoCorrelation(float value)
{
    assignNotifying(this, stereoCorrelation_, value, &DozAudioMeterState::stereoCorrelationChanged);
}

void DozAudioMeterState::setLufsIntegrated(float value)
{
    assignNotifying(this, lufsIntegrated_, value, &DozAudioMeterState::lufsIntegratedChanged);
}

void DozAudioMeterState::setLufsShortTerm(float value)
{
    assignNotifying(this, lufsShortTerm_, value, &DozAudioMeterState::lufsShortTermChanged);
}

void DozAudioMeterState::setLufsMomentary(float value)
{
    assignNotifying(this, lufsMomentary_, value, &DozAudioMeterState::lufsMomentaryChanged);
}

void DozAudioMeterState::setLoudnessRange(float value)
{
    assignNotifying(this, loudnessRange_, value, &DozAudioMeterState::loudnessRangeChanged);
}

void DozAudioMeterState::setOnResetPeakHold(Callback callback)
{
    // An empty callback is accepted and means that resetPeakHold() clears the display alone.
    onResetPeakHold_ = std::move(callback);
    // Sent on every assignment, since std::function objects cannot be compared with each other.
    Q_EMIT onResetPeakHoldChanged();
}

void DozAudioMeterState::setOnResetClipCount(Callback callback)
{
    onResetClipCount_ = std::move(callback);
    Q_EMIT onResetClipCountChanged();
}

void DozAudioMeterState::update(const DozAudioMeterData& data)
{
    // The values arrive one setter at a time, so a slot run directly by an early signal sees a
    // mix: on leftPeakDBChanged the right peak is still that of the previous reading.
    const auto& r = data.readings;
    setLeftPeakDB(r.left.peakLevel);
    setRightPeakDB(r.right.peakLevel);
    setLeftPeakHoldDB(r.left.peakHold);
    setRightPeakHoldDB(r.right.peakHold);
    setLeftRmsDB(r.left.rmsLevel);
    setRightRmsDB(r.right.rmsLevel);
    setLeftClipping(r.left.isClipping);
    setRightClipping(r.right.isClipping);
    setLeftClipCount(r.left.clipCount);
    setRightClipCount(r.right.clipCount);
    setStereoCorrelation(r.stereoCorrelation);
    setLufsIntegrated(r.lufsIntegrated);
    setLufsShortTerm(r.lufsShortTerm);
    setLufsMomentary(r.lufsMomentary);
    setLoudnessRange(r.loudnessRange);
}

void DozAudioMeterState::resetPeakHold()
{
    if (onResetPeakHold_) {
        // Runs a copy, because the callback may replace or clear onResetPeakHold_ through its
        // setter, which would otherwise destroy the function while it runs.
        auto callback = onResetPeakHold_;
        callback();
    }
    // Applies with or without a callback. The hold shows as unmeasured until the next update()
    // writes the reading's own hold value.
    setLeftPeakHoldDB(-std::numeric_limits<float>::infinity());
    setRightPeakHoldDB(-std::numeric_limits<float>::infinity());
}

void DozAudioMeterState::resetClipCount()
{
    if (onResetClipCount_) {
        auto callback = onResetClipCount_;
        // A copy for the same reason as in resetPeakHold().
        callback();
    }
    // Only the counts go to zero; the clipping flags are left as they are.
    setLeftClipCount(0);
    setRightClipCount(0);
}

void DozAudioMeterState::reset()
{
    // The values here repeat the member initialisers in the header; change both together, or a
    // reset meter differs from a new one.
    setLeftPeakDB(-std::numeric_limits<float>::infinity());
    setRightPeakDB(-std::numeric_limits<float>::infinity());
    setLeftPeakHoldDB(-std::numeric_limits<float>::infinity());
    setRightPeakHoldDB(-std::numeric_limits<float>::infinity());
    setLeftRmsDB(-std::numeric_limits<float>::infinity());
    setRightRmsDB(-std::numeric_limits<float>::infinity());
    setLeftClipping(false);
    setRightClipping(false);
    setLeftClipCount(0);
    setRightClipCount(0);
    setStereoCorrelation(1.0f);
    setLufsIntegrated(-std::numeric_limits<float>::infinity());
    setLufsShortTerm(-std::numeric_limits<float>::infinity());
    setLufsMomentary(-std::numeric_limits<float>::infinity());
    setLoudnessRange(0.0f);
}

} // namespace LumivexFeature
