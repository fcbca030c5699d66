/*
 * Checks how the timecode read-outs present a display state: look() is compared field by field as
 * a plain function, and the widgets are rendered to images whose pixels are sampled. The widget
 * tests change a TimecodeViewModel through setLoading, setProvider or updatePlaybackTime, then
 * read the size hint, tooltip or picture. Each model is declared before the views that point at
 * it, so it is destroyed after them. The painted views must reflect a change as soon as the
 * model's call returns, while a label controller following a model takes values on a later
 * event-loop turn, so its tests go through waitFor.
 */
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include <QDeadlineTimer>
#include <QDir>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "LumivexFeature/Models/TimecodeProvider.h"
#include "LumivexFeature/Models/TimecodeViewModel.h"
#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/Timecode/CompactTimecodeView.h"
#include "LumivexFeature/Views/Timecode/LargeTimecodeView.h"
#include "LumivexFeature/Views/Timecode/TimecodeLabelController.h"
#include "LumivexFeature/Views/Timecode/TimecodeView.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

using namespace LumivexFeature;
namespace ui = platform::ui::testing;
using platform::ui::SystemColors;
using Kind = TimecodeDisplayState::Kind;

namespace {

// TimecodeView and the label controller are both compared with this exact wording, so a change to
// either one's tooltip has to be made in both.
const QString estimatedTip = QStringLiteral("Estimated timecode (no embedded timecode found)");

// The widget rendered over an opaque background, so colours drawn at an
// opacity can be read back as plain values.
QImage renderOver(QWidget& widget, QSize size, QColor background = Qt::black)
{
    // This rendering keeps its alpha. Drawing it over the opaque fill blends the two, so white at
    // 0.7 over black reads back as about 178.
    const QImage rendered = ui::render(widget, size);
    QImage out(size, QImage::Format_ARGB32);
    out.fill(background);
    QPainter painter(&out);
    painter.drawImage(0, 0, rendered);
    // Painting ends before the image is returned, so no painter is still active on it.
    painter.end();
    // Setting LUMIVEX_RENDER_DIR to a directory also saves the unblended rendering there. The
    // result of save is not looked at, so a failed write does not fail the test. current_test_info
    // is null outside a running test, so with the variable set this helper must be called from
    // inside one.
    if (const char* dir = std::getenv("LUMIVEX_RENDER_DIR")) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // One count for the whole process, raised with each saved picture, so a test that renders
        // twice gets two file names instead of overwriting its first picture.
        static int counter = 0;
        rendered.save(QDir(QString::fromUtf8(dir))
                          .filePath(QStringLiteral("%1-%2-%3.png")
                                        .arg(QString::fromUtf8(test->test_suite_name()),
                                             QString::fromUtf8(test->name()))
                                        .arg(++counter)));
    }
    return out;
}

// The brightest grey level (the largest of red, green, blue) inside `area`.
int brightest(const QImage& image, QRect area)
{
    int best = 0;
    // Clipping lets callers pass a rectangle that runs past the image. If nothing is left, both
    // loops run zero times and the result is 0.
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Alpha plays no part here, so the image should already be blended onto an opaque
            // background, as renderOver does.
            best = std::max({best, c.red(), c.green(), c.blue()});
        }
    return best;
}

// The descriptor is fixed and the timecode is the one thing a caller chooses, so what the label
// shows can be traced to that argument.
std::shared_ptr<const QVRMediaHolder::MediaHolder> holderWith(
    std::optional<QVRMediaHolder::TimecodeExtractionResult> timecode)
{
    using namespace QVRMediaHolder;
    MediaDescriptor descriptor(MediaType::video, ContainerInfo("QuickTime", "mov", std::nullopt, true),
                               platform::MediaTime(60, 1), 30000, {}, {}, KeyframeHint::hasKeyframes,
                               std::uint64_t{5000}, std::nullopt, std::nullopt, std::string("clip.mov"),
                               "AVFoundation");
    return std::make_shared<const MediaHolder>(MediaID(), MediaLocator::filePath("/media/clip.mov"),
                                               std::move(descriptor), std::move(timecode));
}

// Moves the mock into shared ownership, so the temporaries passed in the tests below need not
// outlive the statement that creates them.
std::shared_ptr<const TimecodeProvider> provider(MockTimecodeProvider mock)
{
    return std::make_shared<const MockTimecodeProvider>(std::move(mock));
}

// Runs the event loop until `condition` holds, for at most five seconds.
bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(5000);
    // The condition is tested before any events run, so one that already holds returns at once.
    // The deadline is looked at after a failed test of the condition, which is therefore tried at
    // least once.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Both calls deliver pending events; the short wait also keeps the loop from spinning at
        // full speed while a paint or a queued value is on its way.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return true;
}

} // namespace

TEST(LargeTimecodeView, LookPerState)
{
    struct Case {
        TimecodeDisplayState state;
        bool visible;
        QString text;
        QColor color;
        bool estimated;
    };
    // Loading keeps the full white of a ready timecode; the dimmed colour and the estimated line
    // belong to the inferred case. For hidden the expected colour is a default QColor, which is
    // invalid and so not equal to black.
    const Case cases[] = {
        {TimecodeDisplayState::ready("01:00:00:00"), true, "01:00:00:00", Qt::white, false},
        {TimecodeDisplayState::inferred("00:00:00:00"), true, "00:00:00:00", SystemColors::withOpacity(Qt::white, 0.7),
         true},
        {TimecodeDisplayState::loading(), true, "--:--:--:--", Qt::white, false},
        {TimecodeDisplayState::hidden(), false, "", QColor(), false},
    };
    for (const Case& c : cases) {
        const auto look = LargeTimecodeView::look(c.state);
        EXPECT_EQ(look.visible, c.visible) << c.text.toStdString();
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.textColor, c.color) << c.text.toStdString();
        EXPECT_EQ(look.showsEstimated, c.estimated);
    }
}

TEST(LargeTimecodeView, HiddenDrawsNothingAndTakesNoSpace)
{
    TimecodeViewModel model;
    LargeTimecodeView view(&model, 16);
    ASSERT_EQ(model.displayState().kind(), Kind::hidden);
    EXPECT_TRUE(view.sizeHint().isEmpty());
    // The size is given explicitly although the hint is empty. With 160 × 60 pixels to draw on, a
    // count of zero shows that painting itself leaves out the plate, not merely that there was no
    // room for it.
    const QImage image = ui::render(view, QSize(160, 60));
    EXPECT_EQ(ui::countPixels(image, image.rect(), [](const QColor& c) { return c.alpha() != 0; }), 0);

    // Shown again once the model loads, and gone again when it clears.
    model.setLoading();
    // No event-loop turn lies between the two calls, so the hint must already follow the new state
    // when setLoading returns.
    EXPECT_FALSE(view.sizeHint().isEmpty());
    model.clearTimecode();
    EXPECT_TRUE(view.sizeHint().isEmpty());
}

TEST(LargeTimecodeView, LoadingShowsPlaceholderOnDarkRoundedPlate)
{
    TimecodeViewModel model;
    model.setLoading();
    LargeTimecodeView view(&model, 16);
    const QSize plate = view.sizeHint();
    // 16 px monospaced text: eleven advances plus 12 px either side, one line plus 6 px above and below.
    const QFontMetricsF metrics(view.timecodeFont());
    // The hint is in whole pixels, so the fractional text width is rounded up; rounding down could
    // cut the last character.
    EXPECT_EQ(plate.width(), std::ceil(metrics.horizontalAdvance("--:--:--:--") + 24));
    EXPECT_EQ(plate.height(), std::ceil(metrics.height() + 12));

    // The plain rendering is used for the plate because its alpha is still there. Over
    // renderOver's black background, black at 0.6 would look the same as no plate at all.
    const QImage image = ui::render(view, plate);
    const QColor plateColour(0, 0, 0, 153);
    // Inside the plate, away from the text: black at 0.6.
    EXPECT_TRUE(ui::near(ui::pixel(image, {3, plate.height() / 2.0}), plateColour, 2));
    // Rounded corners: the very corner pixel is (nearly) clear.
    EXPECT_LT(ui::pixel(image, {0, 0}).alpha(), 60);
    // The dashes are white.
    const QImage over = renderOver(view, plate);
    // The area leaves out the 12 px and 6 px margins, so it covers the text. The limit is 240 and
    // not 255 because smoothed strokes may not cover a pixel fully.
    EXPECT_GE(brightest(over, QRect(12, 6, plate.width() - 24, plate.height() - 12)), 240);
}

// The plate is as wide as each text it comes to show, whichever form the
// text had before it.
TEST(LargeTimecodeView, PlateFollowsEachTextsWidth)
{
    TimecodeViewModel model;
    model.setLoading();
    LargeTimecodeView view(&model, 16);
    const QFontMetricsF metrics(view.timecodeFont());
    const QFontMetricsF caption(LargeTimecodeView::estimatedFont());
    // Works out the width afresh from the current state: the wider of the timecode and, when it is
    // shown, the "(estimated)" line, plus 12 px on either side. The caption must not widen the
    // plate of a ready or loading state.
    const auto expectFits = [&] {
        const auto look = LargeTimecodeView::look(model.displayState());
        const double estimated = look.showsEstimated ? caption.horizontalAdvance("(estimated)") : 0;
        EXPECT_EQ(view.sizeHint().width(), std::ceil(std::max(metrics.horizontalAdvance(look.text), estimated) + 24))
            << look.text.toStdString();
    };
    expectFits();
    for (const auto& source : {MockTimecodeProvider::available("10:00:00:00", 25, false),
                               MockTimecodeProvider::inferred("00:00:00:00", 25)}) {
        model.setProvider(provider(source));
        // At 25 frames a second the first source shows 10:00:00:00, 10:00:01:01, 10:00:59:24,
        // 11:00:00:00 and then 10:00:00:12. The last step goes backwards, so the width is also
        // checked after a jump to an earlier time.
        for (const double seconds : {0.0, 1.04, 59.96, 3600.0, 0.5}) {
            model.updatePlaybackTime(seconds);
            expectFits();
        }
        model.setLoading();
        expectFits();
    }
}

TEST(LargeTimecodeView, InferredIsDimmedWithEstimatedLine)
{
    TimecodeViewModel model(provider(MockTimecodeProvider::inferred("00:00:00:00", 25)));
    ASSERT_EQ(model.displayState(), TimecodeDisplayState::inferred("00:00:00:00"));
    LargeTimecodeView view(&model, 16);
    const QSize plate = view.sizeHint();
    const QFontMetricsF main(view.timecodeFont());
    const QFontMetricsF caption(LargeTimecodeView::estimatedFont());
    // Two text lines with 2 px between them, plus 6 px of padding above and below.
    EXPECT_EQ(plate.height(), std::ceil(main.height() + 2 + caption.height() + 12));

    // Over black the plate itself stays black, so whatever brightness is found in either half
    // comes from the text.
    const QImage over = renderOver(view, plate);
    const int mainBottom = static_cast<int>(6 + main.height());
    // Timecode in white at 0.7 over the plate (on black: 0.7 × 255), estimate at 0.5.
    const int top = brightest(over, QRect(0, 0, plate.width(), mainBottom));
    // Starts below the 2 px gap, so the brighter timecode line is not measured with the caption.
    // The height runs past the image and is clipped by brightest.
    const int bottom = brightest(over, QRect(0, mainBottom + 2, plate.width(), plate.height()));
    EXPECT_NEAR(top, 178, 8);
    // A fully covered pixel at 0.5 reads about 128, which sets the upper limit of 130. The lower
    // limit leaves room for small strokes that cover their pixels only in part.
    EXPECT_GT(bottom, 60);
    EXPECT_LE(bottom, 130);

    // The time update keeps the estimate and changes the text.
    model.updatePlaybackTime(2.0);
    // 2.0 s at 25 frames a second is 50 frames, that is two full seconds and frame 00.
    EXPECT_EQ(LargeTimecodeView::look(model.displayState()).text, "00:00:02:00");
    EXPECT_TRUE(LargeTimecodeView::look(model.displayState()).showsEstimated);
}

TEST(LargeTimecodeView, ReadyTextIsWhiteAndPlateStaysCentredInLargerSpace)
{
    TimecodeViewModel model(provider(MockTimecodeProvider::available("10:00:00:00", 25, false)));
    LargeTimecodeView view(&model, 24);
    const QSize plate = view.sizeHint();
    // The extra 40 × 20 pixels leave 20 px on the left and right of the centred plate and 10 px
    // above and below. The point (5, 5) lies in that margin, and the plate's left edge moves to x
    // = 20.
    const QImage image = ui::render(view, plate + QSize(40, 20));
    // Outside the centred plate nothing is drawn.
    EXPECT_EQ(ui::pixel(image, {5, 5}).alpha(), 0);
    EXPECT_TRUE(ui::near(ui::pixel(image, {20 + 3, 10 + plate.height() / 2.0}), QColor(0, 0, 0, 153), 2));
    const QImage over = renderOver(view, plate);
    EXPECT_GE(brightest(over, over.rect()), 240);
}

// A new time repaints only the digits that changed: with a monospaced font
// they stand where they stood, and repainting just them over the last picture
// gives the picture a full repaint gives.
TEST(LargeTimecodeView, ANewTimeRepaintsOnlyTheDigitsThatChanged)
{
    const QFont font = platform::ui::systemFont(16, QFont::Medium, platform::ui::FontDesign::monospaced);
    const QFontMetricsF metrics(font);
    const QRectF line(12, 6, 200, metrics.height());
    const double digit = metrics.horizontalAdvance(QStringLiteral("0"));
    // The text is centred in the 200 px line, so it begins after half of the space left over. The
    // columns below match only if changedTextArea centres the text in the same way.
    const double start = 12 + (200 - metrics.horizontalAdvance(QStringLiteral("10:00:00:00"))) / 2;
    // The rectangle around characters first to last, counted from 0 with both ends included. It
    // gets 2 px more on each side for smoothed edges, and toAlignedRect rounds outwards so that no
    // partly covered pixel is missed.
    const auto columns = [&](int first, int last) {
        return QRectF(start + digit * first - 2, 4, digit * (last - first + 1) + 4, metrics.height() + 4)
            .toAlignedRect();
    };
    // The result is one span from the first differing character to the last. From 10:00:00:24 to
    // 10:00:01:00, characters 7, 9 and 10 differ, so the span is 7 to 10 and takes in the
    // unchanged colon at 8. Equal texts give a null rectangle, meaning nothing to repaint. A text
    // of another length is centred from another start, so every character moves and the whole line
    // is needed.
    const struct {
        const char* before;
        const char* after;
        QRect changed;
    } cases[] = {
        {"10:00:00:00", "10:00:00:00", QRect()},
        {"10:00:00:00", "10:00:00:01", columns(10, 10)},
        {"10:00:00:24", "10:00:01:00", columns(7, 10)},
        {"10:00:00:00", "10:00:00;00", columns(8, 8)},
        {"10:00:00:00", "--:--:--:--", columns(0, 10)},
        {"10:00:00:00", "100:00:00:00", line.adjusted(-2, -2, 2, 2).toAlignedRect()},  // longer: the line moves
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        EXPECT_EQ(LargeTimecodeView::changedTextArea(QString::fromLatin1(c.before), QString::fromLatin1(c.after),
                                                     font, line),
                  c.changed);
    }

    TimecodeViewModel model(provider(MockTimecodeProvider::available("10:00:00:00", 25, false)));
    QWidget backdrop;
    // The plate is translucent, so the window colour shows through it. A partial repaint has to
    // begin from that colour again, or traces of the old digits would remain and the final image
    // comparison would fail.
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(40, 90, 140));
    backdrop.setPalette(palette);
    auto* view = new LargeTimecodeView(&model, 16, &backdrop);
    // Collects the region of every paint event sent to the view. Regions add up until the test
    // resets them, so a reset must come before the update that is to be measured.
    struct Recorder final : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent*>(event)->region();
            // Returning false passes the event on; returning true would keep the view from
            // painting at all.
            return false;
        }
    } recorder;
    view->installEventFilter(&recorder);
    const QSize plate = view->sizeHint();
    view->setGeometry(QRect(QPoint(0, 0), plate));
    backdrop.resize(plate);
    backdrop.show();
    ASSERT_TRUE(waitFor([&] { return !recorder.painted.isEmpty(); }));
    // A first new time takes whatever painting the showing still had queued.
    model.updatePlaybackTime(1 / 25.0);
    ui::processQueuedEvents();
    ASSERT_TRUE(waitFor([&] { return !recorder.painted.isEmpty(); }));

    const auto full = [&] {
        QImage image(plate, QImage::Format_ARGB32);
        backdrop.render(&image);
        return image;
    };
    // The picture before the update, showing 10:00:00:01. The repainted strip is later drawn into
    // this same image.
    QImage partly = full();
    recorder.painted = QRegion();  // rendering paints as well
    model.updatePlaybackTime(3 + 7 / 25.0);  // 10:00:03:07: two digits
    ASSERT_TRUE(waitFor([&] { return !recorder.painted.isEmpty(); }));
    ui::processQueuedEvents();
    // From 10:00:00:01 to 10:00:03:07, characters 7 and 10 change. The span covers four of the
    // eleven characters, which is less than half the plate even with its margins.
    const QRect changed = recorder.painted.boundingRect();
    EXPECT_EQ(recorder.painted.rectCount(), 1);
    EXPECT_LT(changed.width(), plate.width() / 2) << "more than the changed digits";
    // render puts the top-left corner of the source region at the given offset, so passing
    // changed.topLeft() returns the strip to its own place. With a zero offset it would land in
    // the corner of the image.
    backdrop.render(&partly, changed.topLeft(), QRegion(changed));
    // Equality shows two things: the strip was fully erased and redrawn, and nothing outside it
    // needed painting.
    EXPECT_EQ(partly, full());
    // The size stays: no new layout for a new time.
    EXPECT_EQ(view->sizeHint(), plate);
}

TEST(TimecodeView, LookPerState)
{
    const QColor secondary = Theme::Colors::secondaryText();
    struct Case {
        TimecodeDisplayState state;
        bool visible;
        QString text;
        QColor color;
        bool mark;
        QString tip;
    };
    // Unlike the large view, this one dims the loading placeholder, to half of the secondary
    // colour. The mark and the tooltip come with the inferred case and no other.
    const Case cases[] = {
        {TimecodeDisplayState::ready("01:00:00:00"), true, "01:00:00:00", Qt::white, false, ""},
        {TimecodeDisplayState::inferred("01:00:00:00"), true, "01:00:00:00", secondary, true, estimatedTip},
        {TimecodeDisplayState::loading(), true, "--:--:--:--", SystemColors::withOpacity(secondary, 0.5), false, ""},
        {TimecodeDisplayState::hidden(), false, "", QColor(), false, ""},
    };
    for (const Case& c : cases) {
        const auto look = TimecodeView::look(c.state);
        EXPECT_EQ(look.visible, c.visible);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.color, c.color) << c.text.toStdString();
        EXPECT_EQ(look.showsMark, c.mark);
        EXPECT_EQ(look.toolTip, c.tip);
    }
}

TEST(TimecodeView, FixedInferredStateShowsRaisedMarkAndTooltipAndNeverChanges)
{
    TimecodeView view(TimecodeDisplayState::inferred("01:00:00:00"));
    // A view built from a fixed state still returns a model from viewModel(), so usesViewModel()
    // is what tells the two kinds apart.
    EXPECT_FALSE(view.usesViewModel());
    EXPECT_EQ(view.toolTip(), estimatedTip);
    const QSize size = view.sizeHint();
    const QFontMetricsF text(TimecodeView::timecodeFont());
    const double textWidth = text.horizontalAdvance("01:00:00:00");
    EXPECT_GT(size.width(), textWidth + 2);

    const QImage image = ui::render(view, size);
    // The threshold passes over faint smoothed edges, which would otherwise count as ink in the
    // lower half of the mark's column.
    const auto inked = [](const QColor& c) { return c.alpha() > 100; };
    // The mark stands right of the text, and higher: no ink in its column's lower half.
    const int markLeft = static_cast<int>(std::ceil(textWidth + 1));
    const QRect markColumn(markLeft, 0, size.width() - markLeft, size.height());
    EXPECT_GT(ui::countPixels(image, markColumn, inked), 0);
    EXPECT_EQ(ui::countPixels(image, QRect(markLeft, size.height() / 2 + 1, size.width() - markLeft, size.height()),
                              inked),
              0);
    EXPECT_GT(ui::countNear(image, image.rect(), Theme::Colors::secondaryText(), 10), 0);

    // Its own model is not the one anyone drives; even driving it changes nothing shown.
    view.viewModel()->setLoading();
    EXPECT_EQ(view.shownState(), TimecodeDisplayState::inferred("01:00:00:00"));
}

TEST(TimecodeView, FollowingModelUpdatesTextAndTooltip)
{
    TimecodeViewModel model;
    TimecodeView view(&model);
    EXPECT_TRUE(view.usesViewModel());
    EXPECT_TRUE(view.sizeHint().isEmpty());
    model.setProvider(provider(MockTimecodeProvider::inferred("00:00:00:00", 24)));
    EXPECT_EQ(view.toolTip(), estimatedTip);
    model.setProvider(provider(MockTimecodeProvider::available("01:00:00:00", 24, false)));
    // The tooltip was set by the inferred source just before, so this checks that a ready state
    // removes it.
    EXPECT_EQ(view.toolTip(), "");
    EXPECT_EQ(view.shownState(), TimecodeDisplayState::ready("01:00:00:00"));
    const QImage image = ui::render(view, view.sizeHint());
    EXPECT_GT(ui::countNear(image, image.rect(), Qt::white, 10), 0);
}

TEST(CompactTimecodeView, LookPerStateAndHidden)
{
    // Ready and loading share the accent symbol and white text. Inferred turns both to the
    // secondary colour and adds the tilde.
    const auto ready = CompactTimecodeView::look(TimecodeDisplayState::ready("00:00:01:00"));
    EXPECT_EQ(ready.symbolColor, Theme::Colors::controlAccent());
    EXPECT_EQ(ready.textColor, Qt::white);
    EXPECT_FALSE(ready.showsTilde);
    const auto loading = CompactTimecodeView::look(TimecodeDisplayState::loading());
    EXPECT_EQ(loading.text, "--:--:--:--");
    EXPECT_EQ(loading.symbolColor, Theme::Colors::controlAccent());
    EXPECT_EQ(loading.textColor, Qt::white);
    const auto inferred = CompactTimecodeView::look(TimecodeDisplayState::inferred("00:00:01:00"));
    EXPECT_EQ(inferred.symbolColor, Theme::Colors::secondaryText());
    EXPECT_EQ(inferred.textColor, Theme::Colors::secondaryText());
    EXPECT_TRUE(inferred.showsTilde);
    EXPECT_FALSE(CompactTimecodeView::look(TimecodeDisplayState::hidden()).visible);

    TimecodeViewModel model;
    CompactTimecodeView view(&model);
    EXPECT_TRUE(view.sizeHint().isEmpty());
    model.setLoading();
    const QImage image = renderOver(view, view.sizeHint());
    // The blue clock on the left, the white placeholder after it (small glyphs
    // reach their colour only partly, so hue and brightness are compared).
    const int symbol = static_cast<int>(CompactTimecodeView::symbolSize());
    // The tests compare channels with each other and not with fixed colours. A partly covered
    // white pixel such as (160, 160, 160) counts as white and fails the blue test, because its
    // blue does not exceed its red by 80.
    const auto blue = [](const QColor& c) { return c.blue() > 120 && c.blue() > c.red() + 80; };
    const auto white = [](const QColor& c) {
        return c.red() > 150 && std::abs(c.red() - c.blue()) < 12 && std::abs(c.red() - c.green()) < 12;
    };
    EXPECT_GT(ui::countPixels(image, QRect(0, 0, symbol, image.height()), blue), 0);
    EXPECT_EQ(ui::countPixels(image, QRect(0, 0, symbol, image.height()), white), 0);
    // The text is looked for from 4 px after the symbol. The columns between are left out, so ink
    // at the edge of the symbol cannot upset either count.
    EXPECT_GT(ui::countPixels(image, QRect(symbol + 4, 0, image.width(), image.height()), white), 0);
    EXPECT_EQ(ui::countPixels(image, QRect(symbol + 4, 0, image.width(), image.height()), blue), 0);
}

TEST(TimecodeLabelController, StartsHiddenAndFollowsOperations)
{
    // Built without a model, the controller is driven by direct calls and updates its label at
    // once, so no waiting is needed. Each step below starts from the state the previous one left.
    TimecodeLabelController label(QRect(0, 0, 120, 20));
    QLabel* field = label.view();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->alignment(), Qt::AlignCenter);
    EXPECT_EQ(field->textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_EQ(field->font().pixelSize(), 11);
    EXPECT_EQ(field->geometry(), QRect(0, 0, 120, 20));

    // An estimated timecode from the holder: start text with "*", secondary colour, tooltip.
    label.setHolder(holderWith(QVRMediaHolder::TimecodeExtractionResult::inferred(25)));
    EXPECT_FALSE(field->isHidden());
    // The asterisk belongs to the label's text alone; displayState() returns the timecode without
    // it, as the check after the time update shows.
    EXPECT_EQ(field->text(), "00:00:00:00*");
    EXPECT_EQ(field->palette().color(QPalette::WindowText), SystemColors::secondaryLabel());
    EXPECT_EQ(field->toolTip(), estimatedTip);

    // A time update replaces the text and keeps the mark.
    label.updatePlaybackTime(2.0);
    EXPECT_EQ(field->text(), "00:00:02:00*");
    EXPECT_EQ(label.displayState(), TimecodeDisplayState::inferred("00:00:02:00"));
    // A time that cannot be counted changes nothing.
    label.updatePlaybackTime(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(field->text(), "00:00:02:00*");

    // Loading: the placeholder at half the secondary opacity, no tooltip; the source stays.
    label.setLoading();
    EXPECT_EQ(field->text(), "--:--:--:--");
    EXPECT_EQ(field->palette().color(QPalette::WindowText),
              SystemColors::withOpacity(SystemColors::secondaryLabel(), 0.5));
    EXPECT_EQ(field->toolTip(), "");
    label.updatePlaybackTime(1.0);
    // The source is still there, so the time can be counted, but an update does not end loading.
    // That takes a new source or a state set by the owner.
    EXPECT_EQ(label.displayState().kind(), Kind::loading);

    // A timecode from the media: label colour, no mark, no tooltip; drop-frame counting.
    label.setProvider(provider(MockTimecodeProvider::available("01:00:00;00", 29.97, true)));
    label.updatePlaybackTime(60);
    // 60 s at 29.97 is 1798.2, cut to 1798 frames. Counted at 30 to the second that is 59 s (1770
    // frames) and 28 more. No minute is reached, so no labels are dropped.
    EXPECT_EQ(field->text(), "01:00:59;28");
    EXPECT_EQ(field->palette().color(QPalette::WindowText), SystemColors::label());
    EXPECT_EQ(field->toolTip(), "");

    // Cleared: hidden and emptied; later updates change nothing.
    label.clearTimecode();
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(field->text(), "");
    label.updatePlaybackTime(3);
    EXPECT_TRUE(field->isHidden());
}

TEST(TimecodeLabelController, OwnerSetStateDecidesWhatAnUpdateShows)
{
    TimecodeLabelController label;
    label.setProvider(provider(MockTimecodeProvider::inferred("00:00:00:00", 24)));
    // Replaces the shown state but not the source. The text 12:00:00:00 therefore lasts until the
    // next update, which counts from the source's 00:00:00:00: 1.0 s at 24 gives 24 frames, or
    // 00:00:01:00.
    label.setDisplayState(TimecodeDisplayState::ready("12:00:00:00"));
    EXPECT_EQ(label.view()->text(), "12:00:00:00");
    label.updatePlaybackTime(1.0);
    // Counted from the source's start, shown as the label's own (ready) case.
    EXPECT_EQ(label.displayState(), TimecodeDisplayState::ready("00:00:01:00"));
    EXPECT_EQ(label.view()->toolTip(), "");
}

TEST(TimecodeLabelController, FollowsModelOnLaterTurns)
{
    TimecodeViewModel model(provider(MockTimecodeProvider::available("10:00:00:00", 25, false)));
    // Held by pointer so that the test can destroy the controller while the model lives on.
    auto label = std::make_unique<TimecodeLabelController>(&model, QRect(0, 0, 100, 20));
    // The current state arrives on a later turn: until then hidden.
    EXPECT_TRUE(label->view()->isHidden());
    EXPECT_TRUE(waitFor([&] { return label->view()->text() == "10:00:00:00"; }));
    EXPECT_FALSE(label->view()->isHidden());

    model.updatePlaybackTime(0.5);
    // The model has already moved to frame 12 (0.5 × 25 = 12.5, cut to 12), but the label still
    // shows the old text until the event loop runs.
    EXPECT_EQ(label->view()->text(), "10:00:00:00");
    EXPECT_TRUE(waitFor([&] { return label->view()->text() == "10:00:00:12"; }));

    // Values after the controller is gone are dropped.
    QPointer<QLabel> field = label->view();
    // The order matters: the model changes first and the controller is destroyed before the loop
    // turns, so a value is still on its way to an object that is gone. The processEvents call at
    // the end gives it the chance to arrive.
    model.setLoading();
    label.reset();
    EXPECT_TRUE(field.isNull());
    QCoreApplication::processEvents();
}

TEST(TimecodeLabelView, HoldsTheLabelOfItsController)
{
    // The model stands outside the inner block, so it outlives the view and can still signal after
    // the view has been destroyed.
    TimecodeViewModel model;
    model.setLoading();
    {
        TimecodeLabelView view(&model);
        ASSERT_NE(view.controller(), nullptr);
        QLabel* field = view.controller()->view();
        EXPECT_EQ(field->parentWidget(), &view);
        EXPECT_TRUE(waitFor([&] { return field->text() == "--:--:--:--"; }));
        const QImage image = renderOver(view, QSize(120, 24));
        // The limit is low because the placeholder is drawn at half the opacity of the secondary
        // colour and stays dim over black.
        EXPECT_GT(brightest(image, image.rect()), 40);
    }
    // The widget deleted the label; nothing is left pointing at it.
    model.clearTimecode();
    QCoreApplication::processEvents();
}

TEST(TimecodeViews, RenderGallery)
{
    // One picture of every read-out in every state, for looking at.
    TimecodeViewModel ready(provider(MockTimecodeProvider::available("01:00:00;00", 29.97, true)));
    ready.updatePlaybackTime(60);
    TimecodeViewModel inferred(provider(MockTimecodeProvider::inferred("00:00:00:00", 25)));
    TimecodeViewModel loading;
    loading.setLoading();
    TimecodeViewModel hidden;

    // Declared after the four models, so the panel and the views it owns are destroyed while the
    // models still exist.
    QWidget panel;
    panel.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::Colors::background());
    panel.setPalette(palette);
    auto* layout = new QVBoxLayout(&panel);
    for (TimecodeViewModel* model : {&ready, &inferred, &loading, &hidden}) {
        // Adding a widget to the panel's layout makes it a child of the panel, which deletes it;
        // the pointers need not be kept.
        layout->addWidget(new LargeTimecodeView(model, 16));
        layout->addWidget(new TimecodeView(model));
        layout->addWidget(new CompactTimecodeView(model));
        layout->addWidget(new TimecodeLabelView(model));
    }
    // The label views take their text on a later turn of the event loop, so the picture waits
    // until the first label found has some. Waiting for all of them would time out, since the
    // label of the hidden model stays empty.
    EXPECT_TRUE(waitFor([&] { return !panel.findChildren<QLabel*>().front()->text().isEmpty(); }));
    const QImage image = renderOver(panel, QSize(220, 360), Theme::Colors::background());
    EXPECT_GT(ui::countNear(image, image.rect(), QColor(0, 0, 0), 30), 0);
}
