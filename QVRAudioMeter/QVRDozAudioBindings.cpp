/*
 * Holds the professional panel's live values and signals when one of them really changes. The
 * single setters and the bulk update share one compare-and-store helper, which leaves signalling
 * to its caller. That split lets a whole meter reading be stored first and announced once.
 */
#include "QVRAudioMeter/QVRDozAudioBindings.h"

#include <cmath>
#include <type_traits>

namespace QVRAudioMeter {

QVRDozAudioBindings::QVRDozAudioBindings(QObject* parent)
    : QObject(parent)
{
}

// Stores the value and returns true only if it differs from the field. T is deduced from both
// arguments, so the field and the value must have exactly the same type.
template <typename T>
bool QVRDozAudioBindings::assign(T& field, T value)
{
    // Only floating-point fields need the NaN test: NaN is unequal to itself and would otherwise
    // count as a change each time.
    if constexpr (std::is_floating_point_v<T>) {
        if (field == value || (std::isnan(field) && std::isnan(value)))
            return false;
    } else {
        if (field == value)
            return false;
    }
    field = value;
    return true;
}

#define LUMIVEX_BINDING_SETTER(Name, field, Type)      \
    void QVRDozAudioBindings::set##Name(Type value)    \
    {                                                  \
        if (assign(field, value))                      \
            Q_EMIT changed();                          \
    }

LUMIVEX_BINDING_SETTER(VolumeLevel, volumeLevel_, float)
LUMIVEX_BINDING_SETTER(LeftPeakDB, leftPeakDB_, float)
LUMIVEX_BINDING_SETTER(RightPeakDB, rightPeakDB_, float)
LUMIVEX_BINDING_SETTER(LeftPeakHoldDB, leftPeakHoldDB_, float)
LUMIVEX_BINDING_SETTER(RightPeakHoldDB, rightPeakHoldDB_, float)
LUMIVEX_BINDING_SETTER(LeftRmsDB, leftRmsDB_, float)
LUMIVEX_BINDING_SETTER(RightRmsDB, rightRmsDB_, float)
LUMIVEX_BINDING_SETTER(LeftClipping, leftClipping_, bool)
LUMIVEX_BINDING_SETTER(RightClipping, rightClipping_, bool)
LUMIVEX_BINDING_SETTER(LeftClipCount, leftClipCount_, std::int64_t)
LUMIVEX_BINDING_SETTER(RightClipCount, rightClipCount_, std::int64_t)
LUMIVEX_BINDING_SETTER(StereoCorrelation, stereoCorrelation_, float)
LUMIVEX_BINDING_SETTER(LufsIntegrated, lufsIntegrated_, float)
LUMIVEX_BINDING_SETTER(LufsShortTerm, lufsShortTerm_, float)
LUMIVEX_BINDING_SETTER(LufsMomentary, lufsMomentary_, float)
LUMIVEX_BINDING_SETTER(LoudnessRange, loudnessRange_, float)
LUMIVEX_BINDING_SETTER(IsMuted, isMuted_, bool)

#undef LUMIVEX_BINDING_SETTER

void QVRDozAudioBindings::setReadings(const MeterReadings& r)
{
    // The |= operator evaluates assign for each field; a short-circuiting || would skip the
    // remaining fields after the first change.
    bool any = false;
    any |= assign(leftPeakDB_, r.left.peakLevel);
    any |= assign(rightPeakDB_, r.right.peakLevel);
    any |= assign(leftPeakHoldDB_, r.left.peakHold);
    any |= assign(rightPeakHoldDB_, r.right.peakHold);
    any |= assign(leftRmsDB_, r.left.rmsLevel);
    any |= assign(rightRmsDB_, r.right.rmsLevel);
    any |= assign(leftClipping_, r.left.isClipping);
    any |= assign(rightClipping_, r.right.isClipping);
    any |= assign(leftClipCount_, r.left.clipCount);
    any |= assign(rightClipCount_, r.right.clipCount);
    any |= assign(stereoCorrelation_, r.stereoCorrelation);
    any |= assign(lufsIntegrated_, r.lufsIntegrated);
    any |= assign(lufsShortTerm_, r.lufsShortTerm);
    any |= assign(lufsMomentary_, r.lufsMomentary);
    any |= assign(loudnessRange_, r.loudnessRange);
    // Signalling last means slots see the complete reading, never a mix of old and new fields. If
    // both the left peak and the integrated loudness change, they run once, not twice.
    if (any)
        Q_EMIT changed();
}

} // namespace QVRAudioMeter
