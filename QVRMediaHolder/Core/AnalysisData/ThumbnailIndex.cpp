/*
 * Maps a media time to a thumbnail path by dividing it by the interval.
 */
#include "QVRMediaHolder/Core/AnalysisData/ThumbnailIndex.h"

#include <cmath>

#include "Platform/Foundation/CheckedInt.h"

namespace QVRMediaHolder {

std::optional<std::string> ThumbnailIndex::thumbnailPath(double time) const
{
    if (std::isnan(time) || time < 0)
        return std::nullopt;
    if (std::isnan(intervalSeconds_) || intervalSeconds_ <= 0)
        return std::nullopt;
    // An infinite or huge quotient has no index.
    const auto index = platform::checkedInt64(time / intervalSeconds_);
    // The checks above rule out a negative index, so the unsigned cast keeps its value. Interval
    // 10 and time 25 select index 2.
    if (!index || static_cast<std::uint64_t>(*index) >= thumbnailPaths_.size())
        return std::nullopt;
    return thumbnailPaths_[static_cast<std::size_t>(*index)];
}

} // namespace QVRMediaHolder
