/*
 * Implements a volume fader as a model, which holds the knob's travel, the drag state and the
 * adopted height, and a widget that feeds it events and paints from it. Mouse moves and taps yield
 * a level that write() stores and announces through valueChanged. Levels from outside enter
 * through setValue, which emits nothing and reaches the model only once the widget has been shown;
 * the first show hands over the stored value and the height. The model ignores outside levels and
 * new heights while a drag runs.
 */
#include "QVRAudioMeter/Components/QVRVerticalSlider.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "QVRAudioMeter/Color_Extension.h"

namespace QVRAudioMeter {

using platform::ui::SystemColors;
using Model = QVRVerticalSliderModel;

std::vector<Model::ScaleLabel> Model::scaleLabels(double trackHeight, double labelHeight)
{
    // Neighbouring labels lie a quarter of the travel apart (+10 to 0, 0 to -10).
    if (trackHeight * 0.25 >= labelHeight + 1)
        return {{maxDB, "10"}, {0.0f, "0"}, {midDB, "-10"}};
    return {{0.0f, "0"}};
}

double Model::dbToNormalized(float db)
{
    if (db > maxDB)
        db = maxDB;
    // The negated test also catches NaN, which lands at the bottom of the travel.
    if (!(db >= minDB))
        db = minDB;
    // 0 dB gives 10 / 20 * 0.5 = 0.25, a quarter of the way down.
    if (db >= midDB)
        return static_cast<double>((maxDB - db) / (maxDB - midDB)) * 0.5;
    const float quotient = (midDB - db) / (midDB - minDB);
    // The root undoes the square in normalizedToValue, so the two must change together: -22.5 dB
    // gives a quotient of 0.25, a root of 0.5 and a travel of 0.75, which maps back to -22.5.
    return 0.5 + 0.5 * std::sqrt(static_cast<double>(quotient));
}

float Model::normalizedToValue(double travel)
{
    const double t0 = std::isnan(travel) ? 0.0 : std::clamp(travel, 0.0, 1.0);
    if (t0 <= 0.5)
        return maxDB - (maxDB - midDB) * static_cast<float>(2 * t0);
    const float t = static_cast<float>(2 * (t0 - 0.5));
    return midDB - (midDB - minDB) * (t * t);
}

double Model::effectiveHeight() const
{
    // A nonzero frozen height wins, so the scale of a running drag cannot shift; zero in either
    // field means not set.
    if (frozenHeight_ > 0)
        return frozenHeight_;
    if (stableHeight_ > 0)
        return stableHeight_;
    return fallbackHeight;
}

double Model::dbToY(float db, double trackHeight) const
{
    return trackTopOffset + dbToNormalized(db) * trackHeight;
}

double Model::knobTop() const
{
    // The knob's middle sits on the travel. At a height of 200 the track is 158, so the knob's top
    // runs from 0 to 158 and its lower edge ends at 200.
    return trackTopOffset + trackHeight() * normalizedPosition_ - knobHeight * 0.5;
}

void Model::appear(float value, double height)
{
    stableHeight_ = height;
    normalizedPosition_ = dbToNormalized(value);
    lastExternalValue_ = value;
}

void Model::heightChanged(double height)
{
    if (isDragging_)
        return;
    // The comparison is with the adopted height, not the last one seen, so small changes add up:
    // after 200, a height of 210 is ignored and 211 is taken.
    if (std::abs(height - stableHeight_) > 10)
        stableHeight_ = height;
}

void Model::externalValueChanged(float value)
{
    if (isDragging_)
        return;
    // Not-a-number fails the test and leaves the knob where it is.
    if (std::abs(value - lastExternalValue_) > 0.001f) {
        normalizedPosition_ = dbToNormalized(value);
        lastExternalValue_ = value;
    }
}

std::optional<float> Model::dragChanged(double startY, double currentY)
{
    // The first move fixes the starting travel, pointer position and height; later moves are
    // measured from these, so the knob does not jump to the pointer.
    if (!isDragging_) {
        isDragging_ = true;
        dragStartPosition_ = normalizedPosition_;
        dragStartY_ = startY;
        frozenHeight_ = stableHeight_;
    }
    const double track = frozenHeight_ - knobHeight;
    if (!(track > 0))
        return std::nullopt;
    // On a track of 158, dragging down 39.5 from travel 0.25 gives 0.5, which is -10 dB. A pointer
    // that overshoots an end must come back past it before the knob moves again.
    const double travel = std::clamp(dragStartPosition_ + (currentY - dragStartY_) / track, 0.0, 1.0);
    normalizedPosition_ = travel;
    const float db = normalizedToValue(travel);
    // Remembered so that the same level coming back from outside does not count as a change.
    lastExternalValue_ = db;
    return db;
}

void Model::dragEnded()
{
    isDragging_ = false;
    frozenHeight_ = 0;
}

std::optional<float> Model::tap(double x)
{
    // Right of the knob's column means the gap or the scale; a tap on the knob's own column
    // changes nothing.
    if (x > sliderWidth)
        return setValueDirectly(0);
    return std::nullopt;
}

float Model::setValueDirectly(float db)
{
    normalizedPosition_ = dbToNormalized(db);
    lastExternalValue_ = db;
    return db;
}

QVRVerticalSlider::QVRVerticalSlider(float value, QWidget* parent)
    : QWidget(parent)
    , value_(value)
    , throttle_(this)
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void QVRVerticalSlider::setValue(float value)
{
    if (value == value_ || (std::isnan(value) && std::isnan(value_)))
        return;
    value_ = value;
    // Before the first show the value is only stored; showEvent passes it to the model.
    if (shown_)
        model_.externalValueChanged(value);
    throttle_.request();
}

void QVRVerticalSlider::write(std::optional<float> value)
{
    if (!value)
        return;
    // Stored before the signal goes out, so a slot that calls setValue with the same level returns
    // at once.
    value_ = *value;
    update();
    Q_EMIT valueChanged(*value);
}

void QVRVerticalSlider::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_.appear(value_, height());
    shown_ = true;
}

void QVRVerticalSlider::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (shown_)
        model_.heightChanged(height());
}

void QVRVerticalSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The drag uses scene coordinates, so its travel does not depend on where the widget lies; the
    // tap needs x within the widget.
    pressY_ = event->scenePosition().y();
    pressX_ = event->position().x();
    event->accept();
}

void QVRVerticalSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressY_) {
        event->ignore();
        return;
    }
    write(model_.dragChanged(*pressY_, event->scenePosition().y()));
    event->accept();
}

void QVRVerticalSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressY_) {
        event->ignore();
        return;
    }
    // A release without any movement is a tap; otherwise it ends the drag.
    if (model_.isDragging())
        model_.dragEnded();
    else
        write(model_.tap(pressX_));
    pressY_.reset();
    update();
    event->accept();
}

void QVRVerticalSlider::paintEvent(QPaintEvent*)
{
    const double track = model_.trackHeight();
    if (!(track > 0))
        return;
    QPainter painter(this);
    // Rectangles snap to whole pixels so the 1-point ticks and the knob's
    // bands stay sharp on a 1x screen; the labels keep antialiased text.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(QRectF(5, Model::trackTopOffset, 3, track), SystemColors::black());

    // The bands add up to knobHeight, 42, and the thin one from 20 to 22 is centred on the current
    // level.
    const double y = model_.knobTop();
    const struct {
        double from;
        double height;
        const QColor& color;
    } bands[] = {{0, 5, audioSliderKnobColor1()},
                 {5, 15, audioSliderKnobColor2()},
                 {20, 2, audioSliderKnobColor1()},
                 {22, 15, audioSliderKnobColor2()},
                 {37, 5, audioSliderKnobColor3()}};
    for (const auto& band : bands)
        painter.fillRect(QRectF(0, y + band.from, Model::sliderWidth, band.height), band.color);

    const double offsetX = Model::sliderWidth + Model::spacing;
    // Half a point up centres each 1-point tick on its level. The tick at minDB has no label.
    for (float db : {Model::maxDB, 0.0f, Model::midDB, Model::minDB})
        painter.fillRect(QRectF(offsetX, model_.dbToY(db, track) - 0.5, Model::scaleWidth, 1), SystemColors::white());
    painter.setFont(platform::ui::systemFont(7.8));
    // Dimmer than the meter's own scale beside it, so that the fader's
    // levels are not read as the meter's.
    painter.setPen(SystemColors::secondaryLabel());
    // Measured after setFont, because the font's line height decides how many labels fit.
    const QFontMetricsF fm(painter.font());
    for (const auto& label : Model::scaleLabels(track, fm.height())) {
        const double top = model_.dbToY(label.db, track) + 5;
        const double centreX = offsetX + Model::scaleWidth * 0.5;
        const QString text = QString::fromLatin1(label.text.data(), static_cast<qsizetype>(label.text.size()));
        const double w = fm.horizontalAdvance(text);
        painter.drawText(QRectF(centreX - w / 2 - 1, top, w + 2, fm.height()), Qt::AlignHCenter | Qt::AlignTop, text);
    }
}

} // namespace QVRAudioMeter
