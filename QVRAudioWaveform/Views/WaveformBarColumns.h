#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace QVRAudioWaveform {

// The waveform's bars reduced to device-pixel columns.
//
// Every min/max pair i is a bar centred at x = S*0.5 + S*i (S = width / n),
// max(S - 1, 1) points wide, reaching the larger magnitude of its pair above
// and below the centre. Bars are drawn snapped to device pixels: a bar fills
// the pixels whose centres lie within its edges (left and top inclusive,
// right and bottom exclusive), so the picture does not depend on how the
// rasteriser treats fractional edges. All bars in a column share their centre
// line, so the column shows the tallest of them: one bar per column draws the
// same picture as every pair drawn on its own, and a repaint costs the width,
// not the number of pairs. The reduction is built once per data and size;
// only the columns where played and unplayed bars meet are looked at again
// for a new playhead.
class WaveformBarColumns {
public:
    struct Column {
        std::int64_t first = 0; // first pair covering the column
        std::int64_t last = 0;  // one past the last covering pair (first == last: none)
        float level = 0;        // tallest magnitude among them
    };

    struct Bar {
        std::int64_t column; // device-pixel column
        float level;         // magnitude, 0 … (full scale 1)
    };

    WaveformBarColumns() = default;

    // Pairs beyond the shorter of the two lists are ignored. width is in
    // points, devicePixelRatio in device pixels per point.
    static WaveformBarColumns build(std::span<const float> mins, std::span<const float> maxs, double width,
                                    double devicePixelRatio);

    // The first device pixel at or after an edge (in device pixels): the
    // pixel whose centre the edge does not pass.
    static double snapToPixel(double edge);

    // The bar of one pair: the larger magnitude; a value that is not a number
    // counts as silence.
    static float pairLevel(float min, float max);

    // Played bars (pairs below playedCount) and unplayed bars, at most one of
    // each per column, left to right. A column where both kinds meet gets
    // one of each: drawn played first, unplayed on top, as the pairs would be.
    void bars(std::span<const float> mins, std::span<const float> maxs, std::int64_t playedCount,
              std::vector<Bar>& played, std::vector<Bar>& unplayed) const;

    const std::vector<Column>& columns() const { return columns_; }
    std::int64_t pairCount() const { return pairCount_; }
    double width() const { return width_; }
    double devicePixelRatio() const { return devicePixelRatio_; }

private:
    std::vector<Column> columns_;
    std::int64_t pairCount_ = 0;
    double width_ = 0;
    double devicePixelRatio_ = 1;
};

} // namespace QVRAudioWaveform
