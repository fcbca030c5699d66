/*
 * Finds the listed keyframe times around a media time: for times 0, 2, 4, a query at 2 gives 2
 * before and 4 after.
 */
#include "QVRMediaHolder/Core/AnalysisData/KeyframeIndex.h"

namespace QVRMediaHolder {

std::optional<double> KeyframeIndex::nearestKeyframeBefore(double time) const
{
    for (auto it = times_.rbegin(); it != times_.rend(); ++it)
        if (*it <= time)
            return *it;
    return std::nullopt;
}

std::optional<double> KeyframeIndex::nearestKeyframeAfter(double time) const
{
    for (double t : times_)
        if (t > time)
            return t;
    return std::nullopt;
}

} // namespace QVRMediaHolder
