/*
 * Stores the simple panel's live values, writing each new value before signalling so that a slot
 * reading it back sees it.
 */
#include "QVRAudioMeter/QVRAudioBindings.h"

#include <cmath>

namespace QVRAudioMeter {

QVRAudioBindings::QVRAudioBindings(QObject* parent)
    : QObject(parent)
{
}

void QVRAudioBindings::setVolumeLevel(float value)
{
    // NaN never equals itself, so without the second test a repeated NaN would signal each time.
    if (value == volumeLevel_ || (std::isnan(value) && std::isnan(volumeLevel_)))
        return;
    volumeLevel_ = value;
    Q_EMIT changed();
}

void QVRAudioBindings::setLeftRightVolumePercents(const LeftRightVolumePercents& value)
{
    if (value == percents_)
        return;
    percents_ = value;
    Q_EMIT changed();
}

void QVRAudioBindings::setIsMuted(bool value)
{
    if (value == isMuted_)
        return;
    isMuted_ = value;
    Q_EMIT changed();
}

} // namespace QVRAudioMeter
