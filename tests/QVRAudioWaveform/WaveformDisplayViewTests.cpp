/*
 * Checks the view that surrounds the waveform canvas: which of its parts is visible, where they
 * are placed, and how later changes of its inputs reach them. Data, the generating flag and the
 * progress choose between waveform, progress text and note, and the theme decides whether the
 * scale column takes room. Child widgets are found through accessors or object names, so renaming
 * an object breaks these tests. Visibility is checked on shown views, because Qt reports the
 * children of a hidden window as not visible.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include <QLabel>

#include "QVRAudioWaveform/Theme/WaveformTheme.h"
#include "QVRAudioWaveform/Views/DBScaleView.h"
#include "QVRAudioWaveform/Views/WaveformDisplayView.h"

using QVRAudioWaveform::WaveformDisplayView;
using QVRAudioWaveform::WaveformTheme;
using QVRMediaHolder::WaveformData;

namespace {

// Equal pairs of ±0.5. A count of 0 gives data that is present but empty, which the view treats
// differently from a null pointer.
std::shared_ptr<const WaveformData> pairs(std::size_t count)
{
    return std::make_shared<const WaveformData>(20, std::vector<float>(count, -0.5f),
                                                std::vector<float>(count, 0.5f), 2, platform::Date(0));
}

// Starts at position 0 with a duration of 10 and no callbacks. The geometry and pixel checks below
// rely on the size of 400 × 120.
std::unique_ptr<WaveformDisplayView> makeView(std::shared_ptr<const WaveformData> data, bool generating,
                                              double progress, const WaveformTheme& theme)
{
    auto view = std::make_unique<WaveformDisplayView>(std::move(data), 0.0, 10.0, generating, progress, theme,
                                                      nullptr, nullptr, nullptr);
    view->resize(400, 120);
    return view;
}

// findChild returns null when no label has that name, and the callers use the result unchecked, so
// the names must match those set in the view.
QLabel* label(const WaveformDisplayView& view, const char* name)
{
    return view.findChild<QLabel*>(QString::fromLatin1(name));
}

// The percentage is cut, not rounded: 0.426 gives 42.6 and shows 42. NaN and a huge value both
// show 0 %, so a number far out of range isn't taken for finished.
TEST(WaveformDisplayView, ProgressText)
{
    EXPECT_EQ(WaveformDisplayView::generatingText(0.426), "Generating waveform... 42%");
    EXPECT_EQ(WaveformDisplayView::generatingText(1.0), "Generating waveform... 100%");
    EXPECT_EQ(WaveformDisplayView::generatingText(0.0), "Generating waveform... 0%");
    EXPECT_EQ(WaveformDisplayView::generatingText(std::numeric_limits<double>::quiet_NaN()),
              "Generating waveform... 0%");
    EXPECT_EQ(WaveformDisplayView::generatingText(1e300), "Generating waveform... 0%");
    EXPECT_EQ(WaveformDisplayView::noDataText(), "No waveform data");
}

TEST(WaveformDisplayView, LayoutWithAndWithoutTheScale)
{
    // The scale column takes 32 points and a gap of 4, the right margin 16, and 8 are left free
    // above and below: 400 - 36 - 16 = 348 wide and 120 - 16 = 104 high. Without the column both
    // sides get 16, which leaves 368.
    const auto professional = WaveformDisplayView::layout(WaveformTheme::professional(), 400, 120);
    EXPECT_EQ(professional.dbScale, QRectF(0, 8, 32, 104));
    EXPECT_EQ(professional.canvas, QRectF(36, 8, 400 - 36 - 16, 104));
    const auto standard = WaveformDisplayView::layout(WaveformTheme::defaultTheme(), 400, 120);
    EXPECT_TRUE(standard.dbScale.isEmpty());
    EXPECT_EQ(standard.canvas, QRectF(16, 8, 368, 104));
    // Too small a view gives empty parts, not negative sizes.
    const auto tiny = WaveformDisplayView::layout(WaveformTheme::professional(), 20, 10);
    // The plain sums would be 20 - 36 - 16 = -32 and 10 - 16 = -6; both are held at 0.
    EXPECT_EQ(tiny.canvas.width(), 0);
    EXPECT_EQ(tiny.canvas.height(), 0);
}

TEST(WaveformDisplayView, ShowsExactlyOneOfWaveformProgressOrNote)
{
    struct Case {
        bool hasData;
        bool generating;
        bool canvas, scale, progress, note;
    };
    // Data comes first, then the generating flag; the note is what remains when neither is there.
    // The scale appears together with the canvas.
    const std::vector<Case> cases = {
        {true, false, true, true, false, false},
        {true, true, true, true, false, false}, // data wins over generating
        {false, true, false, false, true, false},
        {false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        auto view = makeView(c.hasData ? pairs(50) : nullptr, c.generating, 0.426, WaveformTheme::professional());
        view->show();
        EXPECT_EQ(view->canvas()->isVisible(), c.canvas);
        EXPECT_EQ(view->dbScaleView()->isVisible(), c.scale);
        EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("generating"))->isVisible(), c.progress);
        EXPECT_EQ(label(*view, "noData")->isVisible(), c.note);
        if (c.progress) {
            EXPECT_EQ(label(*view, "generatingText")->text(), "Generating waveform... 42%");
        }
    }

    // Present but empty data shows the (empty) canvas, not the note.
    auto empty = makeView(pairs(0), false, 0, WaveformTheme::professional());
    empty->show();
    EXPECT_TRUE(empty->canvas()->isVisible());
    EXPECT_FALSE(label(*empty, "noData")->isVisible());

    // The default theme has no label column; the canvas gets 16 points each side.
    auto plain = makeView(pairs(50), false, 0, WaveformTheme::defaultTheme());
    plain->show();
    EXPECT_FALSE(plain->dbScaleView()->isVisible());
    EXPECT_EQ(plain->canvas()->geometry(), QRect(16, 8, 368, 104));
}

TEST(WaveformDisplayView, FollowsItsInputs)
{
    // The callbacks write to these locals by reference, so they are declared before the view and
    // outlive it.
    std::vector<double> scrubs;
    int starts = 0, ends = 0;
    auto view = std::make_unique<WaveformDisplayView>(
        nullptr, 0.0, 10.0, true, 0.1, WaveformTheme::professional(), [&] { ++starts; },
        [&](double t) { scrubs.push_back(t); }, [&] { ++ends; });
    view->resize(400, 120);
    view->show();
    view->setProgress(0.5);
    EXPECT_EQ(label(*view, "generatingText")->text(), "Generating waveform... 50%");
    // The generating flag is still set here, so the arrival of data alone must switch the view
    // over to the canvas.
    view->setWaveformData(pairs(100));
    EXPECT_TRUE(view->canvas()->isVisible());
    EXPECT_EQ(view->canvas()->geometry(), QRect(36, 8, 348, 104));
    EXPECT_EQ(view->dbScaleView()->geometry(), QRect(0, 8, 32, 104));

    // The canvas always scrubs, with the view's duration and callbacks.
    EXPECT_TRUE(view->canvas()->isScrubbingEnabled());
    view->setDuration(20.0);
    // x = 87 on a canvas 348 wide is a quarter, so the scrub reports 5 seconds. With the old
    // duration of 10 it would be 2.5, which shows that setDuration reached the canvas.
    view->canvas()->dragChanged(87);
    view->canvas()->dragEnded();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(scrubs.size(), 1u);
    EXPECT_DOUBLE_EQ(scrubs[0], 20.0 * 87 / 348);

    // Without data the view falls back to its generating state, since that flag was never cleared.
    // The note appears only once the flag is off as well.
    view->setWaveformData(nullptr);
    EXPECT_FALSE(view->canvas()->isVisible());
    view->setGenerating(false);
    EXPECT_TRUE(label(*view, "noData")->isVisible());
}

TEST(WaveformDisplayView, PaintsTheBackgroundAndTheWaveform)
{
    auto view = makeView(pairs(10), false, 0, WaveformTheme::professional());
    view->canvas()->setPlayheadPosition(0.5);
    const QImage image = view->grab().toImage();
    // The bottom right corner lies outside the canvas, which ends at x = 384 and y = 112, so this
    // is the view's own background.
    EXPECT_EQ(image.pixelColor(399, 119), QColor(0x1C, 0x1C, 0x1E));
    // Bar 0 of the canvas (36 + 0 … 33 wide steps of 34.8) is played.
    EXPECT_EQ(image.pixelColor(36 + 17, 8 + 40), QColor(0xFF, 0x95, 0x00));
    // The middle of the last bar, counted from the canvas's right edge. At 0.5 five of the ten
    // bars are played, so this one is not.
    EXPECT_EQ(image.pixelColor(36 + 348 - 17, 8 + 40), QColor(0x63, 0x63, 0x66));
}

} // namespace
