#pragma once

namespace LumivexFeature::avprobe {

// A diagnostic for measuring how the picture keeps with the sound from
// outside the player (the playback benchmark reads it). With the
// environment variable LUMIVEX_AV_PROBE set to any value, every picture
// shown while the picture follows the sound logs two lines in the "Video"
// category, at info level:
//   "A/V probe: picture=<s> sound=<s> steady=<s>" as the frame clock takes it,
//   "A/V shown: picture=<s> sound=<s> steady=<s> repeated=<0|1>" as it goes
//   on screen,
// in seconds: the picture's time on the play's clock (loop passes add up)
// or its media time, the sound's played position (-1: none), and the steady
// clock; `repeated` is 1 for a picture standing in for one not decoded.
// The variable is read once; while it is unset each call costs one load.

// Whether LUMIVEX_AV_PROBE is set.
bool enabled();
// The frame clock's line (nothing when the probe is off).
void pictureTaken(double picture, double sound);
// The main thread's line (nothing when the probe is off).
void pictureShown(double picture, double sound, bool repeated);

} // namespace LumivexFeature::avprobe
