/*
 * Holds the meter state that threads share and computes simple levels straight from a buffer.
 * Readings put in by storeReadings() stay until the next ones replace them, and
 * getReadingsIfReady() hands them on at a limited rate. Each accessor takes the lock itself and
 * returns a copy or an owning pointer, so callers use the result after the lock is released. Two
 * calls in a row are therefore not one atomic step. legacyAudioLevels() touches none of this
 * state.
 */
#include "LumivexFeature/Engine/AudioMeterState.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Audio/DSP.h"

namespace LumivexFeature {

bool AudioMeterState::isInstalled() const
{
    std::lock_guard lock(lock_);
    return isInstalled_;
}

void AudioMeterState::setIsInstalled(bool value)
{
    std::lock_guard lock(lock_);
    isInstalled_ = value;
}

std::shared_ptr<AudioMeterDelegate> AudioMeterState::delegate() const
{
    std::lock_guard lock(lock_);
    // The weak reference becomes an owning one, so the delegate stays alive while the caller uses
    // it; the result is null once the delegate is gone.
    return delegate_.lock();
}

void AudioMeterState::setDelegate(const std::shared_ptr<AudioMeterDelegate>& delegate)
{
    std::lock_guard lock(lock_);
    delegate_ = delegate;
}

std::shared_ptr<DozAudioMeterDelegate> AudioMeterState::dozDelegate() const
{
    std::lock_guard lock(lock_);
    return dozDelegate_.lock();
}

void AudioMeterState::setDozDelegate(const std::shared_ptr<DozAudioMeterDelegate>& delegate)
{
    std::lock_guard lock(lock_);
    dozDelegate_ = delegate;
}

std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> AudioMeterState::processor() const
{
    std::lock_guard lock(lock_);
    return processor_;
}

void AudioMeterState::setProcessor(std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> processor)
{
    // Declared outside the inner block so that it outlives the lock guard. The stored mode and
    // scale are not applied to the new processor here.
    std::shared_ptr<QVRAudioMeter::AudioMeterProcessor> previous;
    {
        std::lock_guard lock(lock_);
        previous = std::exchange(processor_, std::move(processor));
    }
    // A processor that is dropped is released outside the lock.
}

QVRAudioMeter::MeterMode AudioMeterState::mode() const
{
    std::lock_guard lock(lock_);
    return mode_;
}

void AudioMeterState::setMode(QVRAudioMeter::MeterMode mode)
{
    std::lock_guard lock(lock_);
    mode_ = mode;
    // The processor is updated under the same lock, so two threads setting different modes cannot
    // leave the field and the processor disagreeing.
    if (processor_)
        processor_->setMode(mode);
}

QVRAudioMeter::MeterScale AudioMeterState::scale() const
{
    std::lock_guard lock(lock_);
    return scale_;
}

void AudioMeterState::setScale(QVRAudioMeter::MeterScale scale)
{
    std::lock_guard lock(lock_);
    scale_ = scale;
    if (processor_)
        processor_->setScale(scale);
}

void AudioMeterState::storeReadings(const QVRAudioMeter::MeterReadings& readings)
{
    std::lock_guard lock(lock_);
    latestReadings_ = readings;
}

std::optional<QVRAudioMeter::MeterReadings> AudioMeterState::getReadingsIfReady(double now)
{
    std::lock_guard lock(lock_);
    // With a last hand-over at 10.00 s, a call at 10.02 gets nothing and one at 10.04 gets the
    // readings. Without readings the time is not marked, so the wait does not restart.
    if (now - lastUpdateTime_ >= updateInterval && latestReadings_) {
        lastUpdateTime_ = now;
        return latestReadings_;
    }
    return std::nullopt;
}

std::optional<QVRAudioMeter::MeterReadings> AudioMeterState::latestReadings() const
{
    std::lock_guard lock(lock_);
    return latestReadings_;
}

namespace {

float levelPercent(float rms)
{
    // The floor keeps log10 away from zero: silence gives -120 dB, which clamps to 0 percent. An
    // RMS of 0.1 is -20 dB, so (40 / 60) * 100 gives about 66.7.
    const float dB = 20.0f * std::log10(std::max(rms, 0.000001f));
    return std::clamp((dB + 60.0f) / 60.0f * 100.0f, 0.0f, 100.0f);
}

float channelRMS(const platform::audio::PCMBuffer& buffer, std::size_t channel)
{
    const std::size_t n = buffer.frameLength();
    if (n == 0)
        return 0;
    if (!buffer.format().isInterleaved())
        return std::sqrt(platform::audio::dsp::sumOfSquares(buffer.floatChannelData()[channel], n)
                         / static_cast<float>(n));
    // Interleaved channels share the first pointer: with a stride of 2, frame 3 of channel 1 is
    // sample 3 * 2 + 1 = 7.
    const float* samples = buffer.floatChannelData()[0];
    const std::size_t stride = buffer.stride();
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float s = samples[i * stride + channel];
        sum += s * s;
    }
    return std::sqrt(sum / static_cast<float>(n));
}

} // namespace

std::optional<AudioMeterData> legacyAudioLevels(const platform::audio::PCMBuffer& buffer)
{
    if (buffer.floatChannelData() == nullptr)
        return std::nullopt;
    const std::uint32_t channels = buffer.format().channelCount();
    float left = 0;
    float right = 0;
    // A format with no channels leaves both levels at zero and still returns data.
    if (channels > 0) {
        left = channelRMS(buffer, 0);
        right = channels > 1 ? channelRMS(buffer, 1) : left;
    }
    return AudioMeterData {static_cast<double>(levelPercent(left)), static_cast<double>(levelPercent(right))};
}

} // namespace LumivexFeature
