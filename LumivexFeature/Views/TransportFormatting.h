#pragma once

#include <string>

namespace LumivexFeature {

// A playback time as minutes and seconds, "62:05" for 3725.9 s: minutes are
// not folded into hours. A negative or non-finite time, or one beyond the
// 64-bit range of whole seconds, reads "0:00".
std::string formatTime(double seconds);

// The speaker symbol for a linear volume: "speaker.slash.fill" at exactly 0,
// "speaker.wave.1.fill" below 1, "speaker.wave.2.fill" from 1 (unity gain) up.
const char* volumeIcon(float volume);

} // namespace LumivexFeature
