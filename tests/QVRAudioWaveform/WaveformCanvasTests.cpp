/*
 * Checks the waveform canvas from three sides: its arithmetic, the pixels it paints, and the
 * callbacks a drag sends. Synthetic sample pairs go into a canvas, which is rendered to an image
 * and compared either at chosen pixels or with a slow reference that draws each pair separately.
 * That reference guards WaveformBarColumns, which reduces many pairs to few bars, and a similar
 * comparison guards partial repaints after a playhead move. Drag tests record callbacks in order
 * and compare the whole sequence. Widgets, painting and event delivery need a running Qt
 * application.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "QVRAudioWaveform/Theme/WaveformTheme.h"
#include "QVRAudioWaveform/Views/WaveformBarColumns.h"
#include "QVRAudioWaveform/Views/WaveformCanvas.h"

using QVRAudioWaveform::WaveformBarColumns;
using QVRAudioWaveform::WaveformCanvas;
using QVRAudioWaveform::WaveformTheme;
using QVRMediaHolder::WaveformData;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Gives pairs of (-level, level), so the bars are equally tall and a pixel's expected colour
// depends on position alone. A count of 0 makes a valid but empty waveform.
std::shared_ptr<const WaveformData> constantWaveform(std::size_t count, float level)
{
    return std::make_shared<const WaveformData>(100, std::vector<float>(count, -level),
                                                std::vector<float>(count, level), 1, platform::Date(0));
}

// The seed fixes the sequence, so a failing comparison can be repeated with the same samples.
std::shared_ptr<const WaveformData> randomWaveform(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::vector<float> mins(count), maxs(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Mostly quiet with loud spikes, so tall bars hide among short ones.
        const float scale = (random() % 50 == 0) ? 1.0f : 0.3f;
        // Negating the first draw keeps min <= 0 <= max for each pair, as in real audio peaks.
        mins[i] = -level(random) * scale;
        maxs[i] = level(random) * scale;
    }
    return std::make_shared<const WaveformData>(100, std::move(mins), std::move(maxs), 1, platform::Date(0));
}

// Fills in what most tests don't care about: a duration of 10, scrubbing allowed and no callbacks.
// The canvas has no useful size yet, so callers resize it before rendering.
std::unique_ptr<WaveformCanvas> makeCanvas(std::shared_ptr<const WaveformData> data, double position,
                                           const WaveformTheme& theme = WaveformTheme::defaultTheme())
{
    return std::make_unique<WaveformCanvas>(std::move(data), position, 10.0, true, theme, nullptr, nullptr, nullptr);
}

// The canvas rendered on a transparent image (no window background).
QImage renderCanvas(WaveformCanvas& canvas, double devicePixelRatio = 1.0)
{
    // The image is measured in device pixels, the widget in logical ones. Setting the ratio before
    // rendering makes the painter scale between them: a 150 point wide canvas at ratio 2 fills 300
    // pixels.
    QImage image(QSize(static_cast<int>(canvas.width() * devicePixelRatio),
                       static_cast<int>(canvas.height() * devicePixelRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    canvas.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Every pair drawn on its own, played ones first, each filling the device
// pixels whose centres it covers: the picture the column reduction must
// reproduce.
QImage renderEveryPair(const WaveformData& data, double position, QSize size, const WaveformTheme& theme,
                       double devicePixelRatio = 1.0)
{
    QImage image(QSize(static_cast<int>(size.width() * devicePixelRatio),
                       static_cast<int>(size.height() * devicePixelRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    const double w = size.width(), h = size.height();
    const std::int64_t n = data.count();
    // The max keeps empty data from dividing by zero; the loops below then have nothing to draw.
    const double step = w / static_cast<double>(std::max<std::int64_t>(n, 1));
    // Bars leave a one point gap while there is room: a step of 20 gives a width of 19. With 1000
    // pairs on 200 points the step is 0.2 and the width stays at 1, so neighbouring bars overlap.
    const double lineWidth = std::max(step - 1, 1.0);
    // Full level reaches 85 % of the half height: on a canvas 100 high the centre is 50 and the
    // reach 42.5, which leaves 7.5 points free above and below.
    const double centre = h * 0.5, amplitude = centre * 0.85;
    const std::int64_t played = WaveformCanvas::playedCount(position, n);
    // The order of the passes matters: where played and unplayed bars share a pixel, the unplayed
    // colour is painted last and wins.
    for (int pass = 0; pass < 2; ++pass) {
        painter.setBrush(pass == 0 ? theme.colors.played : theme.colors.unplayed);
        for (std::int64_t i = pass == 0 ? 0 : played; i < (pass == 0 ? played : n); ++i) {
            const auto pair = data[i];
            // A bar is symmetrical about the centre line, so the larger of the two magnitudes sets
            // both ends.
            const double v = std::max(std::fabs(pair.min), std::fabs(pair.max));
            const double x = step * 0.5 + step * static_cast<double>(i);
            // Pixels whose centres lie inside the bar's edges.
            const auto pixel = [&](double edge) { return std::ceil(edge * devicePixelRatio - 0.5); };
            // Pixel k has its centre at k + 0.5, so ceil(edge - 0.5) is the first pixel whose
            // centre is at or past the edge. The first of ten bars on 200 points runs from 0.5 to
            // 19.5, which gives 0 and 19: columns 0 to 18 are filled and 19 is left as the gap.
            const double left = pixel(x - lineWidth / 2), right = pixel(x - lineWidth / 2 + lineWidth);
            const double top = pixel(centre - amplitude * v), bottom = pixel(centre + amplitude * v);
            // Back to logical units, because the painter multiplies by the device pixel ratio
            // again.
            painter.drawRect(QRectF(left / devicePixelRatio, top / devicePixelRatio,
                                    (right - left) / devicePixelRatio, (bottom - top) / devicePixelRatio));
        }
    }
    return image;
}

// A theme that shows only the bars: no grid, invisible playhead and centre line.
WaveformTheme barsOnly()
{
    // The reference picture has neither a playhead nor a centre line, so both must disappear here
    // before the two images can match pixel for pixel.
    WaveformTheme theme = WaveformTheme::defaultTheme();
    theme.colors.playhead = Qt::transparent;
    theme.colors.secondaryText = Qt::transparent;
    return theme;
}

// Runs Qt events until `done` holds, for at most five seconds.
bool waitUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asks once more, so a condition met by the last batch of events still counts even if the time
    // has run out.
    return done();
}

int differingPixels(const QImage& a, const QImage& b)
{
    // -1 can't be mistaken for a match when callers expect 0, and leaving here avoids reading
    // pixels outside the smaller image.
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++count;
    return count;
}

TEST(WaveformCanvas, PlayedCountTruncatesAndStaysInRange)
{
    struct Case {
        double position;
        std::int64_t count;
        std::int64_t played;
    };
    const std::vector<Case> cases = {
        {0.5, 10, 5}, {0.55, 10, 5}, {0.59999, 10, 5}, {0.6, 10, 6}, {0, 10, 0}, {1, 10, 10},
        {1.5, 10, 10}, {-0.2, 10, 0}, {nan, 10, 0}, {inf, 10, 10}, {-inf, 10, 0}, {1e300, 10, 10},
        {0.5, 0, 0}, {0.999999, 1000000, 999999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaveformCanvas::playedCount(c.position, c.count), c.played) << c.position << " " << c.count;
}

TEST(WaveformCanvas, BarStepAndScrubFraction)
{
    // The step is the width shared among the pairs, 200 / 10 = 20. Without pairs it is the full
    // width, which avoids a division by zero.
    EXPECT_DOUBLE_EQ(WaveformCanvas::barStep(200, 10), 20);
    EXPECT_DOUBLE_EQ(WaveformCanvas::barStep(200, 0), 200);
    EXPECT_DOUBLE_EQ(WaveformCanvas::barStep(1200, 1000000), 0.0012);

    struct Case {
        double x, width, fraction;
    };
    // The zero width rows follow from floating point division: 10 / 0 is infinity and becomes 1,
    // -10 / 0 is minus infinity and becomes 0, and 0 / 0 is NaN, which counts as 0.
    const std::vector<Case> cases = {
        {50, 200, 0.25}, {-10, 200, 0}, {250, 200, 1}, {200, 200, 1}, {0, 200, 0},
        {nan, 200, 0}, {10, 0, 1}, {0, 0, 0}, {-10, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WaveformCanvas::scrubFraction(c.x, c.width), c.fraction) << c.x << " / " << c.width;
}

// 10 pairs at half way on a 200 × 100 canvas: five played bars, five
// unplayed, a white playhead at x = 100.
TEST(WaveformCanvas, DrawsPlayedAndUnplayedBarsWithThePlayhead)
{
    auto canvas = makeCanvas(constantWaveform(10, 0.8f), 0.5);
    canvas->resize(200, 100);
    const QImage image = canvas->grab().toImage();
    ASSERT_EQ(image.size(), QSize(200, 100));
    const QColor orange(0xFF, 0x95, 0x00), grey(0x63, 0x63, 0x66);
    for (int i = 0; i < 10; ++i) {
        // Bars reach 0.8 × 42.5 = 34 points from the centre: rows 16 … 83.
        for (const int y : {17, 30, 70, 82}) {
            // The middle of bar i. For bars 4 and 5 that is 90 and 110, well clear of the playhead
            // at 100.
            const int x = 20 * i + 10;
            EXPECT_EQ(image.pixelColor(x, y), i < 5 ? orange : grey) << "bar " << i << " y " << y;
        }
        // The step is 20 and bars are 19 wide: the last column of each step is a gap.
        EXPECT_NE(image.pixelColor(20 * i + 19, 30), i < 5 ? orange : grey) << "gap after bar " << i;
        // Row 10 lies above the bars' top at row 16, so the bar colour there would mean a wrong
        // amplitude.
        EXPECT_NE(image.pixelColor(20 * i + 10, 10), i < 5 ? orange : grey) << "above bar " << i;
    }
    // The line is centred on x = 100 and covers columns 99 and 100 at full height, including rows
    // where no bar is. Column 102 must already be free of it.
    for (const int y : {0, 10, 30, 99}) {
        EXPECT_EQ(image.pixelColor(100, y), QColor(Qt::white)) << y;
        EXPECT_EQ(image.pixelColor(99, y), QColor(Qt::white)) << y;
    }
    EXPECT_NE(image.pixelColor(102, 30), QColor(Qt::white));

    // 0.55 still plays five bars (truncation).
    canvas->setPlayheadPosition(0.55);
    // The playhead is now at 110, but 5.5 pairs count as 5, so bar 5, which covers columns 100 to
    // 118, stays grey although the line stands in its middle.
    const QImage later = canvas->grab().toImage();
    EXPECT_EQ(later.pixelColor(90, 30), orange);
    EXPECT_EQ(later.pixelColor(105, 30), grey);
}

TEST(WaveformCanvas, PositionsOutsideTheRangeColourAllOrNothing)
{
    const QColor orange(0xFF, 0x95, 0x00), grey(0x63, 0x63, 0x66);
    // NaN > 1 is false, so the NaN row expects grey bars, just like the negative position.
    for (const double position : {1.5, -0.5, nan}) {
        auto canvas = makeCanvas(constantWaveform(10, 0.8f), position);
        canvas->resize(200, 100);
        const QImage image = canvas->grab().toImage();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(image.pixelColor(20 * i + 10, 30), position > 1 ? orange : grey) << position << " bar " << i;
        // Row 5 is above the bars, so white there could come only from the playhead, which would
        // lie at x = 300 or x = -100 and must not be pulled back to an edge.
        for (int x = 0; x < 200; ++x)
            EXPECT_NE(image.pixelColor(x, 5), QColor(Qt::white)) << "playhead shown inside at " << x;
    }
}

TEST(WaveformCanvas, EmptyDataDrawsPlayheadCentreLineAndGridOnly)
{
    auto canvas = makeCanvas(constantWaveform(0, 0), 0.25, WaveformTheme::professional());
    canvas->resize(200, 100);
    // Rendered on a transparent image, so the alpha value alone tells whether something was
    // painted at a pixel. The playhead is at 0.25 × 200 = 50, far from the probes at column 150.
    const QImage image = renderCanvas(*canvas);
    EXPECT_EQ(image.pixelColor(50, 20), QColor(Qt::white));
    EXPECT_GT(image.pixelColor(150, 50).alpha(), 0); // centre line
    // The 0 dB grid lines at 50 ∓ 42.5, in red.
    const QColor top = image.pixelColor(150, 7);
    const QColor bottom = image.pixelColor(150, 92);
    EXPECT_GT(top.alpha(), 0);
    EXPECT_GT(top.red(), top.green());
    EXPECT_GT(bottom.alpha(), 0);
    EXPECT_EQ(image.pixelColor(150, 3).alpha(), 0);

    // The default theme has no grid.
    canvas->setTheme(WaveformTheme::defaultTheme());
    const QImage plain = renderCanvas(*canvas);
    EXPECT_EQ(plain.pixelColor(150, 7).alpha(), 0);
    EXPECT_EQ(plain.pixelColor(150, 92).alpha(), 0);
}

TEST(WaveformCanvas, ColumnsMatchEveryPairOnItsOwn)
{
    struct Case {
        std::size_t pairs;
        int width;
        double position;
        double devicePixelRatio;
    };
    // The rows cover wide bars with gaps, pair counts just below and above the width, many pairs
    // per column, a device pixel ratio of 2 and no pairs at all. Uneven widths such as 97 and 301
    // put bar edges at fractions of a pixel, where rounding errors would show.
    const std::vector<Case> cases = {
        {10, 200, 0.5, 1},   {7, 200, 0.3, 1},      {199, 200, 0.5, 1},   {201, 200, 0.5, 1},
        {333, 97, 0.42, 1},  {1000, 200, 0.377, 1}, {5000, 301, 0.9, 1},  {100000, 640, 0.5, 1},
        {37, 150, 0.61, 2},  {1000, 200, 0.377, 2}, {20000, 160, 0.2, 2}, {0, 200, 0.5, 1},
    };
    const WaveformTheme theme = barsOnly();
    for (const Case& c : cases) {
        // Using the pair count as the seed gives a repeatable waveform for each size.
        const auto data = randomWaveform(c.pairs, static_cast<unsigned>(c.pairs));
        auto canvas = makeCanvas(data, c.position, theme);
        canvas->resize(c.width, 80);
        const QImage reduced = renderCanvas(*canvas, c.devicePixelRatio);
        const QImage reference = renderEveryPair(*data, c.position, QSize(c.width, 80), theme, c.devicePixelRatio);
        // No tolerance: the reduction is meant to be exact, so a single differing pixel is a
        // failure.
        EXPECT_EQ(differingPixels(reduced, reference), 0)
            << c.pairs << " pairs, width " << c.width << ", dpr " << c.devicePixelRatio;
    }
}

// Where played and unplayed pairs share a column, a loud played pair shows
// above the quieter unplayed ones drawn over it.
TEST(WaveformCanvas, ColumnShowsBothKindsWherePlayedMeetsUnplayed)
{
    std::vector<float> mins(1000, -0.2f), maxs(1000, 0.2f);
    maxs[503] = 1.0f; // column 50 holds pairs 500 … 509
    const auto data = std::make_shared<const WaveformData>(100, mins, maxs, 1, platform::Date(0));
    const WaveformTheme theme = barsOnly();
    // 0.505 of 1000 plays 505 pairs, so column 50 holds played pairs 500 to 504, with the loud 503
    // among them, and unplayed pairs 505 to 509.
    auto canvas = makeCanvas(data, 0.505, theme);
    canvas->resize(100, 100);
    const QImage image = renderCanvas(*canvas);
    // The loud bar reaches up to 50 - 42.5 = 7.5, the quiet ones to 50 - 8.5 = 41.5. Row 15
    // therefore shows only the loud played bar, while at row 50 the unplayed colour lies on top.
    EXPECT_EQ(image.pixelColor(50, 15), QColor(0xFF, 0x95, 0x00));
    EXPECT_EQ(image.pixelColor(50, 50), QColor(0x63, 0x63, 0x66));
    EXPECT_EQ(image.pixelColor(51, 15).alpha(), 0);
    EXPECT_EQ(differingPixels(image, renderEveryPair(*data, 0.505, QSize(100, 100), theme)), 0);
}

TEST(WaveformBarColumns, AtMostOneBarOfEachKindPerColumn)
{
    const auto data = randomWaveform(1000000, 7);
    const auto columns = WaveformBarColumns::build(data->minSamples(), data->maxSamples(), 1200, 1);
    ASSERT_EQ(columns.columns().size(), 1200u);
    std::vector<WaveformBarColumns::Bar> played, unplayed;
    columns.bars(data->minSamples(), data->maxSamples(), 500000, played, unplayed);
    // One bar for each of the 1200 columns, plus one more for a column where played and unplayed
    // pairs meet and both kinds are needed.
    EXPECT_LE(played.size() + unplayed.size(), 1201u);
    // Every pair lies in some column, and the column levels are the maxima.
    float loudest = 0;
    for (std::int64_t i = 0; i < data->count(); ++i)
        loudest = std::max(loudest, WaveformBarColumns::pairLevel((*data)[i].min, (*data)[i].max));
    float columnLoudest = 0;
    for (const auto& column : columns.columns())
        columnLoudest = std::max(columnLoudest, column.level);
    // Taking a maximum picks an existing value without arithmetic, so exact equality can be
    // demanded.
    EXPECT_EQ(columnLoudest, loudest);
    // The columns run from the first pair to the end of the data. The end of a column is
    // exclusive: the highest index is 999999 and last is 1000000.
    EXPECT_EQ(columns.columns().front().first, 0);
    EXPECT_EQ(columns.columns().back().last, 1000000);
}

TEST(WaveformBarColumns, UnreadableSamplesDrawNothingAndUnequalListsAreCut)
{
    // The level is the larger magnitude of the two. A NaN sample counts as silence, so it can't
    // hide a readable partner.
    EXPECT_EQ(WaveformBarColumns::pairLevel(-0.5f, 0.25f), 0.5f);
    EXPECT_EQ(WaveformBarColumns::pairLevel(std::nanf(""), 0.25f), 0.25f);
    EXPECT_EQ(WaveformBarColumns::pairLevel(std::nanf(""), std::nanf("")), 0.0f);

    // A record whose lists differ in length is not valid; the canvas draws the
    // pairs both lists hold instead of failing.
    auto uneven = std::make_shared<const WaveformData>(100, std::vector<float>(20, -0.5f),
                                                       std::vector<float>(10, 0.5f), 1, platform::Date(0));
    auto canvas = makeCanvas(uneven, 0.0);
    canvas->resize(200, 100);
    const QImage image = renderCanvas(*canvas);
    // Ten pairs are left after the cut, so the step is 20 and bar 0 is centred on x = 10. Its
    // level of 0.5 reaches 21.25 points from the centre, which includes row 40, and at position 0
    // it is unplayed.
    EXPECT_EQ(image.pixelColor(10, 40), QColor(0x63, 0x63, 0x66));

    // An infinite level must still give a drawable bar: it fills the full height, rows 0 to 99,
    // instead of stopping at the usual 85 %. With two pairs the step is 100, so x = 50 is the
    // middle of the infinite one.
    std::vector<float> mins = {-std::numeric_limits<float>::infinity(), -0.5f},
                       maxs = {std::numeric_limits<float>::infinity(), 0.5f};
    auto infinite = std::make_shared<const WaveformData>(100, mins, maxs, 1, platform::Date(0));
    auto loud = makeCanvas(infinite, 0.0);
    loud->resize(200, 100);
    const QImage tall = renderCanvas(*loud);
    EXPECT_EQ(tall.pixelColor(50, 0), QColor(0x63, 0x63, 0x66));
    EXPECT_EQ(tall.pixelColor(50, 99), QColor(0x63, 0x63, 0x66));
}

// Collects the callbacks as text in the order they arrive. The lambdas keep a pointer to the
// recorder, so it must stay in place and outlive the canvas; the tests declare it first for that
// reason.
struct Recorder {
    std::vector<std::string> events;
    WaveformCanvas::ScrubStart start() { return [this] { events.push_back("start"); }; }
    WaveformCanvas::Scrub scrub()
    {
        return [this](double t) { events.push_back("scrub " + std::to_string(t)); };
    }
    WaveformCanvas::ScrubEnd end() { return [this] { events.push_back("end"); }; }
};

// Builds events as Qt does: a move names no button of its own but lists the held ones, and a
// release no longer lists the button let go. sendEvent delivers at once, so the caller can check
// the result on the next line.
void sendMouse(QWidget& widget, QEvent::Type type, double x, Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF local(x, 10);
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, local, widget.mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST(WaveformCanvas, DragScrubsWithClampedFractions)
{
    Recorder recorder;
    WaveformCanvas canvas(constantWaveform(10, 0.5f), 0.1, 20.0, true, WaveformTheme::defaultTheme(),
                          recorder.start(), recorder.scrub(), recorder.end());
    canvas.resize(200, 100);

    // Time is the clamped fraction of the width times the duration of 20: x = 50 of 200 gives 0.25
    // and 5 seconds. The later moves to -30 and 260 give 0 and 20.
    sendMouse(canvas, QEvent::MouseButtonPress, 50);
    EXPECT_TRUE(canvas.isScrubbing());
    EXPECT_DOUBLE_EQ(canvas.effectivePlayheadPosition(), 0.25);
    sendMouse(canvas, QEvent::MouseMove, 150);
    sendMouse(canvas, QEvent::MouseMove, -30);
    sendMouse(canvas, QEvent::MouseMove, 260);
    EXPECT_DOUBLE_EQ(canvas.scrubPosition(), 1.0);
    sendMouse(canvas, QEvent::MouseButtonRelease, 260);
    EXPECT_FALSE(canvas.isScrubbing());
    // After the release the canvas goes back to the position its owner set, while scrubPosition()
    // keeps the last value of the drag.
    EXPECT_DOUBLE_EQ(canvas.effectivePlayheadPosition(), 0.1);
    EXPECT_DOUBLE_EQ(canvas.scrubPosition(), 1.0);

    const std::vector<std::string> expected = {"start", "scrub " + std::to_string(5.0), "scrub " + std::to_string(15.0),
                                               "scrub " + std::to_string(0.0), "scrub " + std::to_string(20.0), "end"};
    EXPECT_EQ(recorder.events, expected);

    // A second drag starts again; moves without a pressed button do nothing.
    recorder.events.clear();
    // sendMouse marks the left button as held in this move too, so what keeps the canvas quiet is
    // that no press came before it.
    sendMouse(canvas, QEvent::MouseMove, 100);
    EXPECT_TRUE(recorder.events.empty());
    sendMouse(canvas, QEvent::MouseButtonPress, 100, Qt::RightButton);
    EXPECT_TRUE(recorder.events.empty());
    sendMouse(canvas, QEvent::MouseButtonPress, 100);
    sendMouse(canvas, QEvent::MouseButtonRelease, 100);
    // A press alone both starts the drag and reports its first position, so a click without
    // movement still seeks. The release adds no further scrub.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start", "scrub " + std::to_string(10.0), "end"}));
}

TEST(WaveformCanvas, NoScrubWithoutDurationOrPermission)
{
    for (const double duration : {0.0, -5.0, nan}) {
        Recorder recorder;
        WaveformCanvas canvas(constantWaveform(10, 0.5f), 0.1, duration, true, WaveformTheme::defaultTheme(),
                              recorder.start(), recorder.scrub(), recorder.end());
        canvas.resize(200, 100);
        // Calls the drag functions directly, so the checks don't depend on how mouse events are
        // handled.
        canvas.dragChanged(50);
        canvas.dragChanged(80);
        EXPECT_FALSE(canvas.isScrubbing());
        canvas.dragEnded();
        // The end still comes: it does not look at the duration.
        EXPECT_EQ(recorder.events, std::vector<std::string>{"end"}) << duration;
    }
    // With scrubbing switched off not even the end is reported, unlike the case of an unusable
    // duration above.
    Recorder recorder;
    WaveformCanvas canvas(constantWaveform(10, 0.5f), 0.1, 10, false, WaveformTheme::defaultTheme(),
                          recorder.start(), recorder.scrub(), recorder.end());
    canvas.resize(200, 100);
    canvas.dragChanged(50);
    canvas.dragEnded();
    EXPECT_TRUE(recorder.events.empty());
}

TEST(WaveformCanvas, DuringADragThePictureFollowsThePointer)
{
    auto canvas = makeCanvas(constantWaveform(10, 0.8f), 0.0);
    canvas->resize(200, 100);
    canvas->dragChanged(150);
    const QImage image = canvas->grab().toImage();
    // x = 150 is a position of 0.75, which plays 7 of 10 bars. Column 130 is the middle of bar 6,
    // the last played one.
    EXPECT_EQ(image.pixelColor(130, 30), QColor(0xFF, 0x95, 0x00));
    EXPECT_EQ(image.pixelColor(150, 30), QColor(Qt::white));
    // The caller's position does not move the playhead while dragging.
    canvas->setPlayheadPosition(0.1);
    EXPECT_EQ(canvas->grab().toImage().pixelColor(130, 30), QColor(0xFF, 0x95, 0x00));
    canvas->dragEnded();
    // The position set during the drag takes effect now: 0.1 plays one bar, so bar 6 is grey
    // again.
    EXPECT_EQ(canvas->grab().toImage().pixelColor(130, 30), QColor(0x63, 0x63, 0x66));
}

// A new playhead position repaints the bars that change side and the
// playhead's old and new places, and nothing else; repainting only that part
// gives the picture a full repaint gives, grid lines included.
TEST(WaveformCanvas, APlayheadMoveRepaintsOnlyWhatItChanged)
{
    // The expected areas reach one step plus 3 points beyond the old and new line, rounded
    // outwards and cut to the canvas. From 0.25 to 0.35 with 10 pairs the lines are at 100 and 140
    // and the step is 40, so the area runs from 57 to 183, 126 wide. With 1000 pairs the margin is
    // 3.4: 96.6 to 143.4 becomes 96 to 144.
    const struct {
        double before, after;
        std::int64_t count;
        QRect changed;  // in a 400 × 100 canvas
    } cases[] = {
        {0.5, 0.5, 1000, QRect()},                        // no move
        {0.5, 0.5001, 1000, QRect(196, 0, 8, 100)},       // within one pair: the line moves
        {0.25, 0.35, 1000, QRect(96, 0, 48, 100)},        // step 0.4: 3.4 points each side
        {0.25, 0.35, 10, QRect(57, 0, 126, 100)},         // step 40: wide bars change colour
        {0.35, 0.25, 10, QRect(57, 0, 126, 100)},         // backwards, the same
        {-0.5, 0.01, 1000, QRect(0, 0, 8, 100)},          // cut at the canvas's edges
        {1.2, 1.5, 1000, QRect()},                        // outside: nothing to see moves
        {nan, 0.5, 1000, QRect(0, 0, 400, 100)},          // not a number: everything
        {0.5, inf, 1000, QRect(0, 0, 400, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after) + " of " + std::to_string(c.count));
        EXPECT_EQ(WaveformCanvas::playheadChangedRect(c.before, c.after, 400, 100, c.count), c.changed);
    }

    // A shown canvas asks for exactly that part.
    {
        // Declared before the canvas it watches, so it outlives it. Returning false lets the paint
        // event go on to the canvas.
        struct Recorder final : QObject {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } recorder;
        auto canvas = makeCanvas(randomWaveform(1000, 3), 0.1, WaveformTheme::professional());
        canvas->installEventFilter(&recorder);
        canvas->resize(400, 100);
        canvas->show();
        ASSERT_TRUE(waitUntil([&] { return !recorder.painted.isEmpty(); }));
        // A first move takes whatever painting the showing still had queued.
        canvas->setPlayheadPosition(0.2);
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitUntil([&] { return !recorder.painted.isEmpty(); }));
        // Cleared only after the pending events have run; otherwise the full paint from showing
        // the window would mix with the area measured next.
        recorder.painted = QRegion();
        canvas->setPlayheadPosition(0.35);
        ASSERT_TRUE(waitUntil([&] { return !recorder.painted.isEmpty(); }));
        // Equality, not containment: a repaint that is too large fails here just like one that is
        // too small.
        EXPECT_EQ(recorder.painted, QRegion(WaveformCanvas::playheadChangedRect(0.2, 0.35, 400, 100, 1000)));
    }

    for (const std::size_t count : {std::size_t {37}, std::size_t {1000}, std::size_t {5000}}) {
        auto canvas = makeCanvas(randomWaveform(count, 7), 0.2, WaveformTheme::professional());
        canvas->resize(400, 100);
        // A tiny step, a short one, a long one and a move backwards. Each starts from the position
        // the previous one left.
        for (const double next : {0.2003, 0.26, 0.9, 0.31}) {
            SCOPED_TRACE(std::to_string(count) + " pairs to " + std::to_string(next));
            QImage partly = renderCanvas(*canvas);
            // Has to be worked out before the position is set, because it needs the old one.
            const QRect changed = WaveformCanvas::playheadChangedRect(canvas->playheadPosition(), next, 400, 100,
                                                                      static_cast<std::int64_t>(count));
            canvas->setPlayheadPosition(next);
            {
                // Clear mode really empties the area; painting transparent colour in the normal
                // mode would leave the old picture. The inner scope ends this painter before
                // render() paints on the same image.
                QPainter painter(&partly);
                painter.setCompositionMode(QPainter::CompositionMode_Clear);
                painter.fillRect(changed, Qt::transparent);
            }
            // render() puts the top left corner of the source region at the given offset, so the
            // offset must be the area's own corner for the piece to land where it was cut out.
            canvas->render(&partly, changed.topLeft(), QRegion(changed), QWidget::RenderFlags());
            EXPECT_EQ(differingPixels(partly, renderCanvas(*canvas)), 0);
        }
    }
}

} // namespace
