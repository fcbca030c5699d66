/*
 * Keeps a linear gain and its dB form in step: setting either one stores it, derives the other and
 * then reports gain and mute flag through the callback. The store functions write one field
 * without deriving anything, which is what keeps the two directions from calling each other. A
 * shared flag also stops a slot or callback that sets a volume from starting a second conversion
 * inside the first.
 */
#include "LumivexFeature/Models/States/VolumeState.h"

#include <algorithm>
#include <cmath>

#include "LumivexFeature/Models/States/ObservedValue.h"

namespace LumivexFeature {

void VolumeState::storeVolume(float value)
{
    assignNotifying(this, volume_, value, &VolumeState::volumeChanged);
}

void VolumeState::storeDisplayDB(float value)
{
    assignNotifying(this, volumeDisplayDB_, value, &VolumeState::volumeDisplayDBChanged);
}

void VolumeState::storeMuted(bool value)
{
    assignNotifying(this, isMuted_, value, &VolumeState::isMutedChanged);
}

void VolumeState::setVolume(float value)
{
    storeVolume(value);
    syncVolumeToDisplayDB();
}

void VolumeState::setVolumeDisplayDB(float value)
{
    storeDisplayDB(value);
    syncDisplayDBToVolume();
}

void VolumeState::setIsMuted(bool value)
{
    storeMuted(value);
    notifyVolumeChanged();
}

void VolumeState::setAudioMeterLevels(Levels levels)
{
    audioMeterLevels_ = levels;
    Q_EMIT audioMeterLevelsChanged();
}

void VolumeState::setOnVolumeChanged(VolumeCallback callback)
{
    onVolumeChanged_ = std::move(callback);
    Q_EMIT onVolumeChangedChanged();
}

void VolumeState::syncVolumeToDisplayDB()
{
    if (isSyncingVolume_) {
        return;
    }
    isSyncingVolume_ = true;
    // Zero, negative and NaN gains have no usable logarithm and show as the minimum.
    float db = minimumDB;
    if (volume_ > 0) { // also false for NaN
        const double exact = 20.0 * std::log10(static_cast<double>(volume_));
        // A gain of 0.5 gives about -6.02 dB; 0.0001 gives -80 and is raised to -60.
        db = static_cast<float>(std::clamp(exact, static_cast<double>(minimumDB), static_cast<double>(maximumDB)));
    }
    storeDisplayDB(db);
    notifyVolumeChanged();
    isSyncingVolume_ = false;
}

void VolumeState::syncDisplayDBToVolume()
{
    if (isSyncingVolume_) {
        return;
    }
    isSyncingVolume_ = true;
    float gain = std::pow(10.0f, volumeDisplayDB_ / 20.0f);
    // NaN is tested apart because clamp would let it through. 6 dB becomes about 1.995.
    gain = std::isnan(gain) ? 0.0f : std::clamp(gain, 0.0f, maximumGain);
    storeVolume(gain);
    notifyVolumeChanged();
    isSyncingVolume_ = false;
}

void VolumeState::notifyVolumeChanged()
{
    if (onVolumeChanged_) {
        auto callback = onVolumeChanged_;
        callback(volume_, isMuted_);
    }
}

void VolumeState::volumeUp()
{
    // Steps are 3 dB: from 9 the sum 12 is cut to 10.
    setVolumeDisplayDB(std::min(volumeDisplayDB_ + 3.0f, maximumDB));
}

void VolumeState::volumeDown()
{
    setVolumeDisplayDB(std::max(volumeDisplayDB_ - 3.0f, minimumDB));
}

void VolumeState::toggleMute()
{
    setIsMuted(!isMuted_);
}

void VolumeState::reset()
{
    isSyncingVolume_ = true;
    storeVolume(1.0f);
    storeDisplayDB(0.0f);
    // Comes after both stores, so the callback gets gain 1 and unmuted together.
    setIsMuted(false);
    setAudioMeterLevels({});
    isSyncingVolume_ = false;
}

} // namespace LumivexFeature
