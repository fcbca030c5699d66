/*
 * Turns seconds into clock text and a volume into a symbol name, keeping no state between calls.
 */
#include "LumivexFeature/Views/TransportFormatting.h"

#include <cmath>

#include "Platform/Foundation/CheckedInt.h"

namespace LumivexFeature {

std::string formatTime(double seconds)
{
    // Written as a negation so that NaN is rejected too.
    if (!(std::isfinite(seconds) && seconds >= 0))
        return "0:00";
    const auto whole = platform::checkedInt64(std::trunc(seconds));
    if (!whole)
        return "0:00";
    // From 65 whole seconds 5 remain, padded to "1:05".
    const std::int64_t rest = *whole % 60;
    return std::to_string(*whole / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

const char* volumeIcon(float volume)
{
    if (volume == 0)
        return "speaker.slash.fill";
    if (volume < 1)
        return "speaker.wave.1.fill";
    return "speaker.wave.2.fill";
}

} // namespace LumivexFeature
