#include "QVRAudioWaveform/Views/DBScaleView.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Text.h"

namespace QVRAudioWaveform {

DBScaleView::DBScaleView(const WaveformTheme& theme, QWidget* parent)
    : QWidget(parent)
    , theme_(theme)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void DBScaleView::setTheme(const WaveformTheme& theme)
{
    theme_ = theme;
    update();
}

std::vector<float> DBScaleView::filterOverlappingMarkers(const std::vector<float>& markers, double usableHeight)
{
    std::vector<float> kept;
    if (markers.empty())
        return kept;
    kept.push_back(markers.front());
    // Single-precision amplitude, widened for the geometry.
    double lastDistance = static_cast<double>(dbToAmplitude(markers.front())) * usableHeight;
    for (std::size_t i = 1; i < markers.size(); ++i) {
        const double distance = static_cast<double>(dbToAmplitude(markers[i])) * usableHeight;
        if (lastDistance - distance < minimumLabelSpacing)
            continue;
        // A label below 0 dB is drawn on both sides of the centre line: so
        // near the line, the label and its mirror image would run together.
        if (markers[i] != 0.0f && 2 * distance < minimumLabelSpacing)
            continue;
        kept.push_back(markers[i]);
        lastDistance = distance;
    }
    return kept;
}

QString DBScaleView::formatDB(float db)
{
    if (db == 0.0f)
        return QStringLiteral("0");
    return platform::text::toQString(platform::format("%.0f", db));
}

std::vector<DBScaleView::Label> DBScaleView::labels(const WaveformTheme& theme, double width, double height)
{
    const double centre = height * 0.5;
    const double usable = centre * 0.85;
    const double x = width * 0.5;
    std::vector<Label> result;
    for (const float db : filterOverlappingMarkers(theme.dbScale.markers, usable)) {
        const QString text = formatDB(db);
        const QColor color = db == 0.0f ? theme.dbScale.zeroDBColor : theme.colors.secondaryText;
        const double distance = static_cast<double>(dbToAmplitude(db)) * usable;
        result.push_back(Label{text, color, QPointF(x, centre - distance)});
        if (db != 0.0f)
            result.push_back(Label{text, color, QPointF(x, centre + distance)});
    }
    return result;
}

void DBScaleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(theme_.dbScale.font);
    // Labels are placed by their centres; the box around each is only there
    // to centre the text. In a low column the top label would reach past the
    // edge and be cut: it is moved just inside instead.
    constexpr double box = 200;
    const double half = QFontMetricsF(painter.font()).height() / 2;
    for (const Label& label : labels(theme_, width(), height())) {
        const double y = height() >= 2 * half ? std::clamp(label.center.y(), half, height() - half) : label.center.y();
        painter.setPen(label.color);
        painter.drawText(QRectF(label.center.x() - box / 2, y - box / 2, box, box), Qt::AlignCenter, label.text);
    }
}

} // namespace QVRAudioWaveform
