/*
 * Keeps three display switches in step with the user defaults: the constructor loads them, and
 * each setter updates the field through assignNotifying and then stores it under the same key.
 */
#include "LumivexFeature/Models/States/DisplayPreferencesState.h"

#include "LumivexFeature/Models/States/ObservedValue.h"
#include "Platform/Foundation/UserDefaults.h"

namespace LumivexFeature {

namespace {

// Each key is both read and written here; renaming one would leave the user's stored choice unread
// and the switch back at true.
constexpr const char* kShowTimecodeOverlay = "showTimecodeOverlay";
constexpr const char* kShowAudioWaveform = "showAudioWaveform";
constexpr const char* kShowAudioMeter = "showAudioMeter";

} // namespace

DisplayPreferencesState::DisplayPreferencesState(QObject* parent)
    : DisplayPreferencesState(platform::UserDefaults::standard(), parent)
{
}

DisplayPreferencesState::DisplayPreferencesState(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
{
    // A missing key or one holding another kind of value leaves the switch on.
    showTimecodeOverlay_ = defaults_.boolValue(kShowTimecodeOverlay).value_or(true);
    showAudioWaveform_ = defaults_.boolValue(kShowAudioWaveform).value_or(true);
    showAudioMeter_ = defaults_.boolValue(kShowAudioMeter).value_or(true);
}

void DisplayPreferencesState::setShowTimecodeOverlay(bool value)
{
    assignNotifying(this, showTimecodeOverlay_, value, &DisplayPreferencesState::showTimecodeOverlayChanged);
    // Stores the field, not the argument: if a slot of the change signal sets the switch again,
    // the later value is the one that stays stored.
    defaults_.setBool(kShowTimecodeOverlay, showTimecodeOverlay_);
}

void DisplayPreferencesState::setShowAudioWaveform(bool value)
{
    assignNotifying(this, showAudioWaveform_, value, &DisplayPreferencesState::showAudioWaveformChanged);
    defaults_.setBool(kShowAudioWaveform, showAudioWaveform_);
}

void DisplayPreferencesState::setShowAudioMeter(bool value)
{
    assignNotifying(this, showAudioMeter_, value, &DisplayPreferencesState::showAudioMeterChanged);
    defaults_.setBool(kShowAudioMeter, showAudioMeter_);
}

} // namespace LumivexFeature
