#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <QRectF>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QWidget;

// Helpers for tests that render widgets off screen (QT_QPA_PLATFORM=offscreen)
// and read pixels, or drive them with synthetic pointer events.
namespace platform::ui::testing {

// Lays the widget out at `size` as a hidden top-level window, delivers pending
// events and renders it (children included) to an ARGB image at device pixel
// ratio 1; pixel coordinates equal points.
QImage render(QWidget& widget, QSize size);

// The colour of the pixel at a point (rounded down), or an invalid colour
// outside the image.
QColor pixel(const QImage& image, QPointF point);

// Whether each of red, green, blue and alpha differ by at most `tolerance`.
bool near(const QColor& a, const QColor& b, int tolerance = 8);

// Number of pixels inside `area` for which `test` holds.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& test);
// Number of pixels inside `area` near `color`.
int countNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 8);

// The colour a translucent `color` shows over an opaque `background`.
QColor composite(const QColor& color, const QColor& background);

// Pointer input in the widget's own coordinates, delivered synchronously.
void press(QWidget& widget, QPointF point);
void move(QWidget& widget, QPointF point);
void release(QWidget& widget, QPointF point);
// Press and release at one point.
void click(QWidget& widget, QPointF point);
// Press at `from`, `steps` moves to `to`, release at `to`.
void drag(QWidget& widget, QPointF from, QPointF to, int steps = 4);

// Runs Qt events (the main executor and the system timers live there) until
// `done` holds; false when `timeoutMs` passed first.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the events queued so far and what they queue in turn, a few rounds deep.
void processQueuedEvents();

// One run of text a widget tree draws, as the painter hands it to the paint
// engine: its line box (ascent to descent, as wide as the text) in the
// coordinates of the widget it was rendered from.
struct ShownText {
    QString text;
    QRectF rect;    // the part the clip leaves visible
    bool isCutOff;  // the clip hides part of the line box
};

// Every text that rendering `widget` (children included) at its current
// size draws: labels, buttons and views that paint their own text alike,
// recorded from the painting itself rather than from the widgets' geometry.
std::vector<ShownText> shownTexts(QWidget& widget);

// The pairs of texts whose boxes overlap by more than `tolerance` points in
// both directions (boxes that merely touch do not count).
std::vector<std::pair<ShownText, ShownText>> overlappingTexts(const std::vector<ShownText>& texts,
                                                              double tolerance = 0.5);

} // namespace platform::ui::testing
