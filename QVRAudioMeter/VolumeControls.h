#pragma once

#include <QObject>
#include <QPointer>

#include "QVRAudioMeter/Components/QVRMuteButton.h"
#include "QVRAudioMeter/Components/QVRVerticalSlider.h"

namespace QVRAudioMeter {

// Makes the fader and the mute button of `owner` write through to its
// bindings while they live (a strip without bindings only shows its controls).
template <typename Bindings>
void bindVolumeControls(QObject* owner, QVRVerticalSlider* fader, QVRMuteButton* mute, QPointer<Bindings> bindings)
{
    QObject::connect(fader, &QVRVerticalSlider::valueChanged, owner, [bindings](float value) {
        if (bindings)
            bindings->setVolumeLevel(value);
    });
    QObject::connect(mute, &QVRMuteButton::buttonStateChanged, owner, [bindings](bool muted) {
        if (bindings)
            bindings->setIsMuted(muted);
    });
}

} // namespace QVRAudioMeter
