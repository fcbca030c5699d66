#include "QVRAudioWaveform/Views/WaveformBarColumns.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/CheckedInt.h"

namespace QVRAudioWaveform {

namespace {

// Widths beyond any screen are not drawn column by column.
constexpr double maxDeviceWidth = 1 << 16;

// The tallest bar among pairs first … last-1. std::max keeps its first
// operand when the second is not a number, so unreadable samples count as
// silence, as in pairLevel().
float maxLevel(std::span<const float> mins, std::span<const float> maxs, std::int64_t first, std::int64_t last)
{
    const float* lo = mins.data();
    const float* hi = maxs.data();
    float level = 0;
    for (std::int64_t i = first; i < last; ++i) {
        level = std::max(level, std::fabs(lo[i]));
        level = std::max(level, std::fabs(hi[i]));
    }
    return level;
}

// The smallest i in 0 … n at which a condition that turns from false to true
// along i holds (n when it never does), starting from an estimate.
template <typename Condition>
std::int64_t firstWhere(Condition holds, double estimate, std::int64_t n)
{
    std::int64_t i = platform::checkedInt64(std::clamp(estimate, 0.0, static_cast<double>(n))).value_or(0);
    while (i > 0 && holds(i - 1))
        --i;
    while (i < n && !holds(i))
        ++i;
    return i;
}

} // namespace

double WaveformBarColumns::snapToPixel(double edge)
{
    return std::ceil(edge - 0.5);
}

float WaveformBarColumns::pairLevel(float min, float max)
{
    return maxLevel(std::span<const float>(&min, 1), std::span<const float>(&max, 1), 0, 1);
}

WaveformBarColumns WaveformBarColumns::build(std::span<const float> mins, std::span<const float> maxs, double width,
                                             double devicePixelRatio)
{
    WaveformBarColumns result;
    const auto n = static_cast<std::int64_t>(std::min(mins.size(), maxs.size()));
    result.pairCount_ = n;
    result.width_ = width;
    result.devicePixelRatio_ = devicePixelRatio;
    if (n == 0 || !(width > 0) || !(devicePixelRatio > 0))
        return result;
    const double deviceWidth = std::ceil(width * devicePixelRatio);
    if (!(deviceWidth <= maxDeviceWidth))
        return result;
    const auto columnCount = platform::checkedInt64(deviceWidth).value_or(0);

    // The same expressions as a bar drawn on its own.
    const double step = width / static_cast<double>(n);
    const double lineWidth = std::max(step - 1.0, 1.0);
    const auto left = [&](std::int64_t i) {
        const double x = step * 0.5 + step * static_cast<double>(i);
        return (x - lineWidth / 2) * devicePixelRatio;
    };
    const auto right = [&](std::int64_t i) {
        const double x = step * 0.5 + step * static_cast<double>(i);
        return (x - lineWidth / 2 + lineWidth) * devicePixelRatio;
    };

    const auto snap = [](double edge) { return WaveformBarColumns::snapToPixel(edge); };

    result.columns_.resize(static_cast<std::size_t>(columnCount));
    // Column c shows the pairs whose snapped right edge lies beyond it and
    // whose snapped left edge does not. Both edges grow with i, so each bound
    // is found from its linear estimate in a few steps, and the pairs are
    // read once (twice where bars are wider than a pixel).
    const double pairsPerPixel = 1.0 / (step * devicePixelRatio);
    const double halfBar = lineWidth / (2 * step);
    for (std::int64_t c = 0; c < columnCount; ++c) {
        const auto column = static_cast<double>(c);
        const double estimate = (column + 0.5) * pairsPerPixel - 0.5;
        const std::int64_t first = firstWhere([&](std::int64_t i) { return snap(right(i)) > column; },
                                              estimate - halfBar, n);
        const std::int64_t last = std::max(
            first, firstWhere([&](std::int64_t i) { return snap(left(i)) > column; }, estimate + halfBar, n));
        Column& entry = result.columns_[static_cast<std::size_t>(c)];
        entry.first = first;
        entry.last = last;
        entry.level = maxLevel(mins, maxs, first, last);
    }
    return result;
}

void WaveformBarColumns::bars(std::span<const float> mins, std::span<const float> maxs, std::int64_t playedCount,
                              std::vector<Bar>& played, std::vector<Bar>& unplayed) const
{
    played.clear();
    unplayed.clear();
    if (std::min(mins.size(), maxs.size()) < static_cast<std::size_t>(pairCount_))
        return;
    const std::int64_t p = std::clamp<std::int64_t>(playedCount, 0, pairCount_);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const Column& column = columns_[c];
        if (column.first == column.last)
            continue;
        const auto x = static_cast<std::int64_t>(c);
        if (column.last <= p) {
            played.push_back(Bar{x, column.level});
        } else if (column.first >= p) {
            unplayed.push_back(Bar{x, column.level});
        } else {
            played.push_back(Bar{x, maxLevel(mins, maxs, column.first, p)});
            unplayed.push_back(Bar{x, maxLevel(mins, maxs, p, column.last)});
        }
    }
}

} // namespace QVRAudioWaveform
