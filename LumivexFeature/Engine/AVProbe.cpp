/*
 * Logs picture and sound times next to the steady clock, with enabled() checked first in both
 * logging functions.
 */
#include "LumivexFeature/Engine/AVProbe.h"

#include <cstdlib>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Logger.h"

namespace LumivexFeature::avprobe {

namespace {

// Created with the first line logged; C++ initializes it once even if two threads get here
// together.
const platform::Logger& logger()
{
    static const platform::Logger log("Lumivex", "Video");
    return log;
}

} // namespace

bool enabled()
{
    // The only place that reads the variable.
    static const bool on = std::getenv("LUMIVEX_AV_PROBE") != nullptr;
    // Fixed at the first call, so setting the variable later changes nothing.
    return on;
}

void pictureTaken(double picture, double sound)
{
    if (enabled())
        logger().info("A/V probe: picture=%f sound=%f steady=%f", picture, sound, platform::steadyClock().now());
}

void pictureShown(double picture, double sound, bool repeated)
{
    if (enabled())
        logger().info("A/V shown: picture=%f sound=%f steady=%f repeated=%d", picture, sound,
                      platform::steadyClock().now(), repeated ? 1 : 0);
}

} // namespace LumivexFeature::avprobe
