#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QWidget>

#include "QVRAudioWaveform/Theme/WaveformTheme.h"
#include "QVRAudioWaveform/Views/WaveformBarColumns.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

namespace QVRAudioWaveform {

// Draws a waveform as one vertical bar per min/max pair, played bars before
// the playhead and unplayed bars from it on, with optional dB grid lines, the
// playhead and a centre line; transparent elsewhere. A press or drag with the
// left button scrubs: the callbacks receive times in seconds.
class WaveformCanvas : public QWidget {
    Q_OBJECT
public:
    using ScrubStart = std::function<void()>;
    using Scrub = std::function<void(double seconds)>;
    using ScrubEnd = std::function<void()>;

    WaveformCanvas(std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData, double playheadPosition,
                   double duration, bool isScrubbingEnabled, const WaveformTheme& theme, ScrubStart onScrubStart,
                   Scrub onScrub, ScrubEnd onScrubEnd, QWidget* parent = nullptr);

    const std::shared_ptr<const QVRMediaHolder::WaveformData>& waveformData() const { return waveformData_; }
    void setWaveformData(std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData);
    // Fraction of the duration, 0 = start, 1 = end; not clamped.
    double playheadPosition() const { return playheadPosition_; }
    void setPlayheadPosition(double position);
    double duration() const { return duration_; }
    void setDuration(double seconds);
    bool isScrubbingEnabled() const { return isScrubbingEnabled_; }
    void setScrubbingEnabled(bool enabled);
    const WaveformTheme& theme() const { return theme_; }
    void setTheme(const WaveformTheme& theme);
    void setOnScrubStart(ScrubStart callback) { onScrubStart_ = std::move(callback); }
    void setOnScrub(Scrub callback) { onScrub_ = std::move(callback); }
    void setOnScrubEnd(ScrubEnd callback) { onScrubEnd_ = std::move(callback); }

    bool isScrubbing() const { return isScrubbing_; }
    double scrubPosition() const { return scrubPosition_; }
    // The drag position while scrubbing, else the caller's playhead position:
    // the canvas draws with this one.
    double effectivePlayheadPosition() const { return isScrubbing_ ? scrubPosition_ : playheadPosition_; }

    // Pure parts of the drawing and the drag.

    // Pairs left of the playhead: position × count truncated toward zero,
    // within 0 … count (a position that is not a number counts as 0).
    static std::int64_t playedCount(double position, std::int64_t count);
    // Distance between bar centres: width ÷ max(count, 1).
    static double barStep(double width, std::int64_t count);
    // Pointer x as a fraction of the width, clamped to 0 … 1; not a number
    // gives 0.
    static double scrubFraction(double x, double width);
    // The part of a canvas `width` × `height` points with `count` pairs that
    // draws differently when the playhead moves from `before` to `after`
    // (fractions of the duration): the bars passing between played and
    // unplayed and the playhead line where it was and where it goes, with
    // the pixels their edges touch. Empty when nothing moves; the whole
    // canvas for a position that is not finite.
    static QRect playheadChangedRect(double before, double after, double width, double height, std::int64_t count);

    // The drag handlers of the gesture, also used by the mouse events.
    void dragChanged(double x);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::int64_t pairCount() const;
    // Repaints what a move of the drawn playhead from `before` changed.
    void playheadMoved(double before);
    const WaveformBarColumns& columnsFor(double width, double devicePixelRatio);

    std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData_;
    double playheadPosition_;
    double duration_;
    bool isScrubbingEnabled_;
    WaveformTheme theme_;
    ScrubStart onScrubStart_;
    Scrub onScrub_;
    ScrubEnd onScrubEnd_;
    bool isScrubbing_ = false;
    double scrubPosition_ = 0;
    bool leftButtonDown_ = false;

    // Bars reduced to columns for the current data and size.
    WaveformBarColumns columns_;
    const QVRMediaHolder::WaveformData* columnsData_ = nullptr;
    std::vector<WaveformBarColumns::Bar> played_;
    std::vector<WaveformBarColumns::Bar> unplayed_;
};

} // namespace QVRAudioWaveform
