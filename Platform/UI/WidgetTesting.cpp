/*
 * Lets tests draw widgets without showing them, inspect the result and send them mouse input.
 * Pixel checks go through render() and the colour helpers. Text checks render the same way into a
 * paint device whose engine stores text boxes instead of drawing, and overlappingTexts then
 * compares those boxes. Rendering delivers pending events first so that layouts have settled,
 * which means the calls belong on the GUI thread with an application object alive.
 */
#include "Platform/UI/WidgetTesting.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace platform::ui::testing {

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0, and one fulfilled by the last round of events still counts.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Handles events for at most about 5 ms before the condition is looked at again; the yield
        // gives other threads a chance to make it true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::yield();
    }
    return true;
}

void processQueuedEvents()
{
    // An event posted while one round runs may only be delivered in the next, so a single pass
    // could miss follow-up work. The fixed number of rounds ends even if events keep queuing more.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QImage render(QWidget& widget, QSize size)
{
    if (widget.isWindow()) {
        // Must be set before show(): the widget then goes through its normal show and layout steps
        // without appearing on screen. A child widget is only resized below, since its window
        // decides whether it is shown.
        widget.setAttribute(Qt::WA_DontShowOnScreen, true);
        widget.resize(size);
        widget.show();
    } else {
        widget.resize(size);
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background, so areas nobody paints stay
    // transparent in the image.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QColor pixel(const QImage& image, QPointF point)
{
    // Flooring sends -0.5 to -1, which the bounds check rejects; a plain cast would truncate it to
    // 0 and read an edge pixel.
    const int x = static_cast<int>(std::floor(point.x()));
    const int y = static_cast<int>(std::floor(point.y()));
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return {};
    return image.pixelColor(x, y);
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    // pixel() returns an invalid colour outside the image. Its components would otherwise compare
    // like black, and a missed point could pass as a match.
    if (!a.isValid() || !b.isValid())
        return false;
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

int countPixels(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& test)
{
    // Cutting the area to the image keeps all reads in bounds. QRect's bottom and right are
    // inclusive, hence the <= in the loops, and an empty intersection counts 0.
    const QRect r = area.intersected(image.rect());
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y)))
                ++count;
    return count;
}

int countNear(const QImage& image, const QRect& area, const QColor& color, int tolerance)
{
    return countPixels(image, area, [&](const QColor& c) { return near(c, color, tolerance); });
}

QColor composite(const QColor& color, const QColor& background)
{
    const double a = color.alphaF();
    // Each channel is weighted by alpha: white at 0.15 over black gives 255 × 0.15 = 38.25, so 38.
    // The result is opaque.
    auto mix = [a](int fg, int bg) { return static_cast<int>(std::lround(fg * a + bg * (1 - a))); };
    return QColor(mix(color.red(), background.red()), mix(color.green(), background.green()),
                  mix(color.blue(), background.blue()));
}

namespace {
void send(QWidget& widget, QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF global = widget.mapToGlobal(point);
    // A mouse event carries the point in widget, window and global coordinates; all three are
    // derived from the one widget point so that they agree.
    const QPointF scene = widget.window() ? widget.window()->mapFromGlobal(global) : point;
    QMouseEvent event(type, point, scene, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}
} // namespace

void press(QWidget& widget, QPointF point)
{
    send(widget, QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
}

void move(QWidget& widget, QPointF point)
{
    // A move changes no button, so the button is NoButton while the held buttons still include the
    // left one, which is how widgets recognise a drag.
    send(widget, QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton);
}

void release(QWidget& widget, QPointF point)
{
    // The held buttons describe the state after the event, so the left button is no longer among
    // them.
    send(widget, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
}

void click(QWidget& widget, QPointF point)
{
    press(widget, point);
    release(widget, point);
}

void drag(QWidget& widget, QPointF from, QPointF to, int steps)
{
    press(widget, from);
    // At least one move is sent, even for zero or negative steps. From x = 0 to 8 in 4 steps the
    // moves land on 2, 4, 6 and 8, so the last one is already at the release point.
    const int n = std::max(1, steps);
    for (int i = 1; i <= n; ++i)
        move(widget, from + (to - from) * (static_cast<double>(i) / n));
    release(widget, to);
}

namespace {

// A paint engine that draws nothing and writes down where text goes.
class TextRecordingEngine final : public QPaintEngine {
public:
    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }

    std::vector<ShownText> texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override
    {
        // The painter reports only what changed, so the last transform is kept for the text items
        // that follow.
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        const QString text = item.text();
        if (text.trimmed().isEmpty())
            return;
        // The point is on the baseline, so the box starts one ascent above it: baseline 20, ascent
        // 12 and descent 3 give a top of 8 and a height of 15.
        const QRectF box = transform_.mapRect(
            QRectF(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent()));
        QRectF shown = box;
        // The system clip is already in device coordinates, while the painter's own clip is in
        // logical ones and has to be mapped. Both are reduced to bounding rectangles, so a clip of
        // another shape counts as its full box.
        if (!systemClip().isEmpty())
            shown &= QRectF(systemClip().boundingRect());
        if (painter() && painter()->hasClipping())
            shown &= transform_.mapRect(painter()->clipBoundingRect());
        if (shown.isEmpty())
            return;
        // Half a pixel of loss is tolerated: of a box 100 wide, 99.6 visible is not cut off and
        // 99.4 is.
        const bool cut = shown.width() + 0.5 < box.width() || shown.height() + 0.5 < box.height();
        texts.push_back({text, shown, cut});
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}

private:
    QTransform transform_;
};

class TextRecordingDevice final : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size)
        : size_(size)
    {
    }
    QPaintEngine* paintEngine() const override { return &engine; }
    // Mutable because paintEngine() is const yet has to hand out an engine that records.
    mutable TextRecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        // Millimetres at 96 dots per inch, in integers: 960 pixels are 254 mm. Multiplying first
        // keeps the precision.
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
};

} // namespace

std::vector<ShownText> shownTexts(QWidget& widget)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    TextRecordingDevice device(widget.size());
    widget.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    // A member is not moved implicitly on return; the device is discarded right after, so its list
    // can be taken.
    return std::move(device.engine.texts);
}

std::vector<std::pair<ShownText, ShownText>> overlappingTexts(const std::vector<ShownText>& texts, double tolerance)
{
    std::vector<std::pair<ShownText, ShownText>> pairs;
    // Starting j after i reports each pair once and never pairs a text with itself.
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const QRectF both = texts[i].rect & texts[j].rect;
            if (both.width() > tolerance && both.height() > tolerance)
                pairs.emplace_back(texts[i], texts[j]);
        }
    return pairs;
}

} // namespace platform::ui::testing
