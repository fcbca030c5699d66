#pragma once

#include <memory>

#include <QRectF>
#include <QString>
#include <QWidget>

#include "QVRAudioWaveform/Theme/WaveformTheme.h"
#include "QVRAudioWaveform/Views/WaveformCanvas.h"
#include "QVRMediaHolder/Core/AnalysisData/WaveformData.h"

class QLabel;

namespace QVRAudioWaveform {

class DBScaleView;

// The waveform as the player embeds it: on the theme's background, the dB
// label column (when the scale is on) beside the canvas; without data, a
// spinner with "Generating waveform... N%" while one is being made, else
// "No waveform data". Data, once present, is shown even while generating.
class WaveformDisplayView : public QWidget {
    Q_OBJECT
public:
    WaveformDisplayView(std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData, double playheadPosition,
                        double duration, bool isGenerating, double progress, const WaveformTheme& theme,
                        WaveformCanvas::ScrubStart onScrubStart, WaveformCanvas::Scrub onScrub,
                        WaveformCanvas::ScrubEnd onScrubEnd, QWidget* parent = nullptr);
    ~WaveformDisplayView() override;

    void setWaveformData(std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData);
    void setPlayheadPosition(double position);
    void setDuration(double seconds);
    void setGenerating(bool isGenerating);
    void setProgress(double progress);
    void setTheme(const WaveformTheme& theme);
    void setOnScrubStart(WaveformCanvas::ScrubStart callback);
    void setOnScrub(WaveformCanvas::Scrub callback);
    void setOnScrubEnd(WaveformCanvas::ScrubEnd callback);

    const std::shared_ptr<const QVRMediaHolder::WaveformData>& waveformData() const { return waveformData_; }
    bool isGenerating() const { return isGenerating_; }
    double progress() const { return progress_; }
    const WaveformTheme& theme() const { return theme_; }

    // The children, for hosts and tests.
    WaveformCanvas* canvas() const { return canvas_; }
    DBScaleView* dbScaleView() const { return dbScaleView_; }

    // Pure parts.

    // "Generating waveform... " with the percentage (progress × 100 truncated
    // toward zero; 0 when that is not a number or out of range) and "%".
    static QString generatingText(double progress);
    static QString noDataText();

    struct Layout {
        QRectF dbScale; // empty when the scale is off
        QRectF canvas;
    };
    // Where the label column and the canvas go in a view of this size.
    static Layout layout(const WaveformTheme& theme, double width, double height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData_;
    bool isGenerating_;
    double progress_;
    WaveformTheme theme_;

    WaveformCanvas* canvas_;
    DBScaleView* dbScaleView_;
    QWidget* generatingColumn_;
    QLabel* generatingLabel_;
    QLabel* noDataLabel_;
};

} // namespace QVRAudioWaveform
