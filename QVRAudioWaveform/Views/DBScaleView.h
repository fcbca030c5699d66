#pragma once

#include <vector>

#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>

#include "QVRAudioWaveform/Theme/WaveformTheme.h"

namespace QVRAudioWaveform {

// The column of decibel labels at the left of the waveform. Labels are
// mirrored about the centre line (0 dB only once, at the top) and thinned out
// so that they keep 12 points apart where the column is low. Draws nothing
// but the labels.
class DBScaleView : public QWidget {
    Q_OBJECT
public:
    explicit DBScaleView(const WaveformTheme& theme, QWidget* parent = nullptr);

    const WaveformTheme& theme() const { return theme_; }
    void setTheme(const WaveformTheme& theme);

    // Closest distance two kept labels may have, in points.
    static constexpr double minimumLabelSpacing = 12.0;

    // The markers that keep at least minimumLabelSpacing to the one kept
    // before them, in list order, and (below 0 dB, where a label is mirrored)
    // to their own mirror image across the centre line; the first is always
    // kept. usableHeight is the distance of full scale from the centre line.
    static std::vector<float> filterOverlappingMarkers(const std::vector<float>& markers, double usableHeight);

    // "0" for a level equal to 0, else the level without decimals or sign for
    // positive values ("-6", "3").
    static QString formatDB(float db);

    struct Label {
        QString text;
        QColor color;
        QPointF center;
        friend bool operator==(const Label&, const Label&) = default;
    };
    // Every label the column shows at a size of width × height, by its centre.
    static std::vector<Label> labels(const WaveformTheme& theme, double width, double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WaveformTheme theme_;
};

} // namespace QVRAudioWaveform
