#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <cmath>
#include <utility>

#include <QPaintEvent>
#include <QWidget>

#include "Platform/Foundation/Clock.h"
#include "Platform/UI/DoubleSlider.h"
#include "Platform/UI/RedrawThrottle.h"
#include "Platform/UI/Spinner.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/ThinProgressBar.h"
#include "Platform/UI/WidgetTesting.h"

namespace {

using namespace platform::ui;
namespace t = platform::ui::testing;

// Runs the event loop until `done` holds or a generous limit passes.
template <typename F>
bool waitFor(F done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(Spinner, FrozenPhaseGivesRepeatableImagesWithTheBrightestSpokeOnTop)
{
    Spinner::setFrozenPhaseForTesting(0);
    Spinner a;
    Spinner b;
    a.setColor(Qt::white);
    b.setColor(Qt::white);
    const QImage first = t::render(a, {40, 40});
    const QImage second = t::render(b, {40, 40});
    EXPECT_EQ(first, second);
    EXPECT_EQ(a.phase(), 0);
    // Spoke 0 points up and is brightest; spoke 1, just ahead of it, is the faintest.
    const int top = t::pixel(first, {20, 5}).alpha();
    const int ahead = t::pixel(first, {27.5, 7}).alpha();
    EXPECT_GT(top, 200);
    EXPECT_LT(ahead, 64);

    Spinner::setFrozenPhaseForTesting(6);
    const QImage turned = t::render(a, {40, 40});
    EXPECT_GT(t::pixel(turned, {20, 36}).alpha(), 200);
    Spinner::setFrozenPhaseForTesting(std::nullopt);

    EXPECT_DOUBLE_EQ(Spinner::spokeOpacity(3, 3), 1.0);
    EXPECT_LT(Spinner::spokeOpacity(2, 3), 1.0);
    EXPECT_DOUBLE_EQ(Spinner::spokeOpacity(4, 3), 0.15); // the one ahead is the faintest
}

TEST(Spinner, TurnsWhileShownWhenNotFrozen)
{
    Spinner::setFrozenPhaseForTesting(std::nullopt);
    Spinner s;
    t::render(s, {20, 20});
    const int start = s.phase();
    EXPECT_TRUE(waitFor([&] { return s.phase() != start; }));
}

TEST(ThinProgressBar, FillsItsFractionInTheTint)
{
    EXPECT_DOUBLE_EQ(ThinProgressBar::filledWidth(0.25, 200), 50);
    EXPECT_DOUBLE_EQ(ThinProgressBar::filledWidth(2, 200), 200);
    EXPECT_DOUBLE_EQ(ThinProgressBar::filledWidth(std::nan(""), 200), 0);
    ThinProgressBar bar;
    bar.setTint(QColor(255, 149, 0));
    bar.setValue(0.5);
    const QImage image = t::render(bar, {100, 4});
    EXPECT_TRUE(t::near(t::pixel(image, {25, 2}), QColor(255, 149, 0)));
    EXPECT_FALSE(t::near(t::pixel(image, {75, 2}), QColor(255, 149, 0), 40));
    EXPECT_GT(t::pixel(image, {75, 2}).alpha(), 0); // the track shows
}

TEST(DoubleSlider, PressEditsMovesSetTheValueReleaseEnds)
{
    DoubleSlider slider;
    slider.setRange(0, 100);
    slider.setValue(0);
    t::render(slider, {112, 16}); // usable travel 100 points from x 6 to x 106
    QSignalSpy edited(&slider, &DoubleSlider::valueEdited);
    QSignalSpy editing(&slider, &DoubleSlider::editingChanged);

    // A press on the track jumps there.
    t::press(slider, {56, 8});
    EXPECT_TRUE(slider.isEditing());
    ASSERT_EQ(editing.count(), 1);
    EXPECT_TRUE(editing.at(0).at(0).toBool());
    ASSERT_EQ(edited.count(), 1);
    EXPECT_DOUBLE_EQ(edited.at(0).at(0).toDouble(), 50);
    // The owner's value does not fight the pointer while editing.
    slider.setValue(10);
    EXPECT_DOUBLE_EQ(slider.value(), 50);
    t::move(slider, {81, 8});
    EXPECT_DOUBLE_EQ(slider.value(), 75);
    t::move(slider, {500, 8});
    EXPECT_DOUBLE_EQ(slider.value(), 100);
    t::release(slider, {500, 8});
    EXPECT_FALSE(slider.isEditing());
    ASSERT_EQ(editing.count(), 2);
    EXPECT_FALSE(editing.at(1).at(0).toBool());

    // A press on the knob keeps the grab point: no jump, moves are relative.
    slider.setValue(50);
    edited.clear();
    t::press(slider, {59, 8}); // knob centre at 56, grabbed 3 points right of it
    EXPECT_EQ(edited.count(), 0);
    t::move(slider, {69, 8});
    EXPECT_DOUBLE_EQ(slider.value(), 60);
    t::release(slider, {69, 8});
}

TEST(DoubleSlider, GeometryMapsBothWaysAndRefusesBadRanges)
{
    EXPECT_DOUBLE_EQ(DoubleSlider::valueForX(6, 112, 0, 10), 0);
    EXPECT_DOUBLE_EQ(DoubleSlider::valueForX(106, 112, 0, 10), 10);
    EXPECT_DOUBLE_EQ(DoubleSlider::xForValue(5, 112, 0, 10), 56);
    EXPECT_DOUBLE_EQ(DoubleSlider::valueForX(50, 8, 0, 10), 0); // no room to move
    DoubleSlider slider;
    slider.setRange(5, 1);
    EXPECT_DOUBLE_EQ(slider.maximum(), 5);
    slider.setRange(0, std::nan(""));
    EXPECT_DOUBLE_EQ(slider.minimum(), 5);
}

TEST(RedrawThrottle, HoldsRequestsInsideTheIntervalAndCollapsesThem)
{
    EXPECT_DOUBLE_EQ(RedrawThrottle::delayFor(10, std::nullopt, 0.1), 0);
    EXPECT_NEAR(RedrawThrottle::delayFor(10.03, 10.0, 0.1), 0.07, 1e-12);
    EXPECT_DOUBLE_EQ(RedrawThrottle::delayFor(10.2, 10.0, 0.1), 0);
    EXPECT_DOUBLE_EQ(RedrawThrottle::delayFor(9, 10.0, 0.1), 0); // clock went backwards

    platform::ManualClock clock(100);
    QWidget widget;
    RedrawThrottle throttle(&widget, 1.0 / 30, clock);
    throttle.request(); // the first repaint goes at once
    EXPECT_FALSE(throttle.isPending());
    clock.advance(0.01);
    throttle.request();
    EXPECT_TRUE(throttle.isPending());
    throttle.request(); // collapses into the pending one
    EXPECT_TRUE(throttle.isPending());
    EXPECT_TRUE(waitFor([&] { return !throttle.isPending(); }));
    clock.advance(1);
    throttle.request();
    EXPECT_FALSE(throttle.isPending());
}

// Requests that name a part of the widget repaint the parts named since the
// last repaint, together; one that names none repaints the whole widget.
TEST(RedrawThrottle, RepaintsThePartsNamedTogether)
{
    struct Recorder final : QWidget {
        QRegion painted;
        void paintEvent(QPaintEvent* event) override { painted += event->region(); }
    } widget;
    widget.resize(100, 50);
    widget.show();
    ASSERT_TRUE(waitFor([&] { return !widget.painted.isEmpty(); }));
    widget.painted = QRegion();

    platform::ManualClock clock(100);
    RedrawThrottle throttle(&widget, 1.0 / 30, clock);
    const auto next = [&] {
        EXPECT_TRUE(waitFor([&] { return !throttle.isPending() && !widget.painted.isEmpty(); }));
        QCoreApplication::processEvents();
        return std::exchange(widget.painted, QRegion());
    };
    throttle.request(QRect(0, 0, 10, 10));  // at once
    EXPECT_EQ(next(), QRegion(0, 0, 10, 10));
    throttle.request(QRect(20, 0, 10, 10));  // held, and joined by the next
    throttle.request(QRect(40, 0, 10, 10));
    throttle.request(QRect());                // names nothing
    EXPECT_TRUE(throttle.isPending());
    EXPECT_EQ(next(), QRegion(20, 0, 10, 10) + QRegion(40, 0, 10, 10));
    throttle.request(QRect(20, 0, 10, 10));
    throttle.request();
    EXPECT_EQ(next(), QRegion(0, 0, 100, 50));
}

TEST(WidgetTesting, CompositeAndNear)
{
    EXPECT_EQ(t::composite(SystemColors::withOpacity(Qt::white, 0.5), Qt::black), QColor(128, 128, 128));
    EXPECT_TRUE(t::near(QColor(10, 10, 10), QColor(14, 6, 10), 4));
    EXPECT_FALSE(t::near(QColor(10, 10, 10), QColor(15, 10, 10), 4));
    EXPECT_FALSE(t::near(QColor(), QColor(0, 0, 0)));
    EXPECT_FALSE(t::pixel(QImage(2, 2, QImage::Format_ARGB32), {3, 0}).isValid());
}

} // namespace
