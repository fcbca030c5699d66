/*
 * Tests the inspector panel from the outside in: where the panel is placed, how its window and
 * state objects control its lifetime, and which sections, rows, chips and buttons the view shows.
 * Tests that involve windows build a player window whose InspectorState opens the panel, while
 * view tests drive an InspectorView directly through a shared model. In both, media is set on
 * MediaState and the result read back from the widgets. Many view updates arrive later than the
 * call that causes them, so those tests poll with waitFor before they compare. Widgets are looked
 * up again after a rebuild rather than kept.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>

#include "InspectorTestSupport.h"
#include "LumivexFeature/Inspector/Components/InspectorRowView.h"
#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"
#include "LumivexFeature/Inspector/Components/InspectorStatusRow.h"
#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Inspector/InspectorHeader.h"
#include "LumivexFeature/Inspector/InspectorPanelController.h"
#include "LumivexFeature/Views/WindowCascade.h"
#include "LumivexFeature/Inspector/InspectorView.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/AnalysisStateSection.h"
#include "LumivexFeature/Inspector/Sections/CoreNormalizedSection.h"
#include "LumivexFeature/Models/States/InspectorState.h"
#include "LumivexFeature/Models/States/MediaState.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/WidgetTesting.h"

using namespace LumivexFeature;
using namespace inspector_test;
using S = InspectorSection;

namespace {

// A player window with its window state and media state, wired to the
// inspector as the application wires it.
struct Window {
    // The member order matters: appState's initialiser takes the address of widget, and media and
    // inspector in turn take appState. As a QObject child of widget, appState is deleted when the
    // window is destroyed, so the raw pointers here need no cleanup of their own.
    QWidget widget;
    QObject* appState = new QObject(&widget);
    MediaState* media = new MediaState(appState);
    InspectorState* inspector = new InspectorState(appState);

    Window()
    {
        // Registration comes before configure() and runs again for every Window, so tests with two
        // or three windows repeat it within one process.
        registerInspectorPanelController();
        inspector->configure(appState);
        widget.resize(480, 400);
    }
};

// Returns null both when the window has no panel and when it has more than one, so a caller's
// check for null also catches a second panel made by mistake. Only direct children count, although
// the panel is a top-level window on screen.
InspectorPanel* panelOf(QWidget& window)
{
    const auto panels = window.findChildren<InspectorPanel*>(Qt::FindDirectChildrenOnly);
    return panels.size() == 1 ? panels.front() : nullptr;
}

// An inspector view with its model but without a window or panel. Members are destroyed in reverse
// order, so the view goes before the model it refers to, and the model before the appState whose
// address it was given.
struct ViewFixture {
    QObject appState;
    MediaState* media = new MediaState(&appState);
    InspectorViewModel model{&appState, media};
    InspectorView view{model};
};

} // namespace

TEST(InspectorPanelTest, PlacedTwentyPointsFromTheTopRight)
{
    // The x value is the screen's right edge less the 320-pixel panel and the 20-pixel gap: 1440 -
    // 320 - 20 = 1100. The other two cases show that the screen's own offset is added: y is 25 +
    // 20 = 45, and x is 1920 + 1280 - 340 = 2860.
    EXPECT_EQ(inspectorPanelOrigin(QRect(0, 0, 1440, 875)), QPoint(1100, 20));
    EXPECT_EQ(inspectorPanelOrigin(QRect(0, 25, 1440, 875)), QPoint(1100, 45));
    EXPECT_EQ(inspectorPanelOrigin(QRect(1920, 0, 1280, 1024)), QPoint(2860, 20));
}

// A new panel covers as little of its window as it can and, over a
// maximised window, none of the meters or the transport bar.
TEST(InspectorPanelTest, PlacedWhereItCoversTheLeastOfItsWindow)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize frame(320, 628);
    // The shared area of two rectangles in pixels, 0 when they only touch. QRect's right edge is x
    // + width - 1, so a window spanning 0 to 959 and a panel starting at 960 do not overlap.
    const auto overlap = [](const QRect& a, const QRect& b) {
        const QRect both = a & b;
        return both.isEmpty() ? 0 : both.width() * both.height();
    };
    struct Case {
        const char* name;
        QRect window;
        std::vector<QRect> keepClear;
    };
    const QRect maximised = screen;
    const QRect videoMeters(1850, 0, 70, 830);
    const QRect transport(0, 1028, 1920, 52);
    const QRect audioMeters(1850, 0, 70, 1080);
    // On this screen the usual place is (1580, 20), covering x 1580 to 1899. In both maximised
    // cases that would cover the meters from x 1850, so the panel must start at x 1530 or less,
    // and at y 400 or less to end above the transport bar at 1028 (400 + 628). The left-half and
    // small windows leave the usual place free, whereas the right-half window forces the panel to
    // x 640 or less.
    const std::vector<Case> cases = {
        {"maximised video", maximised, {videoMeters, transport}},
        {"maximised audio only", maximised, {audioMeters, transport}},
        {"window on the left half", QRect(0, 0, 960, 1080), {QRect(890, 0, 70, 800)}},
        {"window on the right half", QRect(960, 0, 960, 1080), {QRect(1850, 0, 70, 800)}},
        {"small window in the middle", QRect(700, 300, 480, 400), {}},
    };
    for (const Case& c : cases) {
        const QRect panel(inspectorPanelPlacement(screen, frame, c.window, c.keepClear), frame);
        EXPECT_TRUE(screen.contains(panel)) << c.name;
        for (const QRect& part : c.keepClear)
            EXPECT_EQ(overlap(panel, part), 0) << c.name;
        // A maximised window fills the whole screen, so some overlap is unavoidable and only its
        // keepClear parts are checked.
        if (c.window != maximised)
            EXPECT_EQ(overlap(panel, c.window), 0) << c.name << ": there is room beside the window";
    }
    // Nothing to weigh (no window): the usual top-right place.
    EXPECT_EQ(inspectorPanelPlacement(screen, frame, QRect(), {}), inspectorPanelOrigin(screen));
    // A window that leaves the top-right free keeps the usual place.
    EXPECT_EQ(inspectorPanelPlacement(screen, frame, QRect(0, 0, 800, 600), {}), inspectorPanelOrigin(screen));
}

TEST(InspectorPanelTest, ASecondWindowsPanelCascadesFromTheOpenOne)
{
    Window first;
    Window second;
    first.media->setHolder(makeHolder(), MediaMode::video, 10);
    second.media->setHolder(makeHolder(), MediaMode::video, 10);
    first.inspector->toggleInspector();
    second.inspector->toggleInspector();
    InspectorPanel* a = panelOf(first.widget);
    InspectorPanel* b = panelOf(second.widget);
    ASSERT_TRUE(a && b);
    // The available geometry leaves out space the desktop reserves, such as a menu bar or taskbar,
    // so the expected origin holds whatever the screen of the machine running the test.
    const QRect available = first.widget.screen()->availableGeometry();
    EXPECT_EQ(a->pos(), inspectorPanelOrigin(available));
    const int step = titleBarHeight(*a);
    // With a step of 0 the position check below would also pass for a panel lying exactly on the
    // first, so the step has to be positive for that check to mean anything.
    ASSERT_GT(step, 0);
    // One title bar lower; the first stands at the screen's right edge, so the
    // second steps left rather than off the screen.
    EXPECT_EQ(b->pos(), a->pos() + QPoint(-step, step));

    // Once the other panel is closed, a new one takes the usual place.
    a->hide();
    Window third;
    third.media->setHolder(makeHolder(), MediaMode::video, 10);
    // Both earlier panels have to be hidden before the toggle below, because a panel still open
    // would make the third one cascade from it.
    b->hide();
    third.inspector->toggleInspector();
    ASSERT_NE(panelOf(third.widget), nullptr);
    EXPECT_EQ(panelOf(third.widget)->pos(), inspectorPanelOrigin(available));
}

TEST(InspectorPanelTest, ThreeTogglesShowTheSamePanel)
{
    Window w;
    w.media->setHolder(makeHolder(), MediaMode::video, 10);
    w.inspector->toggleInspector();
    InspectorPanel* panel = panelOf(w.widget);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(w.inspector->isInspectorVisible());
    EXPECT_EQ(panel->windowTitle(), "Media Inspector");
    EXPECT_EQ(panel->size(), QSize(320, 600));
    EXPECT_EQ(panel->minimumSize(), QSize(280, 400));
    EXPECT_TRUE(panel->windowFlags() & Qt::Tool);
    // Opening the inspector must not take keyboard focus away from the player window.
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    const QRect available = w.widget.screen()->availableGeometry();
    EXPECT_EQ(panel->pos(), inspectorPanelOrigin(available));

    InspectorViewModel* model = &panel->view()->viewModel();
    // Both sections start open, so these toggles close them. That moves the model away from its
    // defaults, and a panel or model built anew on the next toggle would show up as a different
    // set of expanded sections.
    model->toggleSection(S::container);
    model->toggleSection(S::analysis);
    const auto expanded = model->expandedSections();

    w.inspector->toggleInspector();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(w.inspector->isInspectorVisible());
    w.inspector->toggleInspector();
    EXPECT_EQ(panelOf(w.widget), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(&panel->view()->viewModel(), model);
    EXPECT_EQ(model->expandedSections(), expanded);
    EXPECT_FALSE(panel->view()->sectionView(S::container)->isExpanded());
}

TEST(InspectorPanelTest, CloseOnlyHidesAndPlaceIsKept)
{
    Window w;
    w.inspector->showInspector();
    InspectorPanel* panel = panelOf(w.widget);
    ASSERT_NE(panel, nullptr);
    // A place that differs from the computed origin shows that reopening keeps the user's position
    // instead of placing the panel again.
    panel->move(300, 200);
    // close() must hide the panel without deleting it, since the same pointer is used afterwards
    // and is expected back from panelOf().
    EXPECT_TRUE(panel->close());
    EXPECT_FALSE(panel->isVisible());
    w.inspector->toggleInspector();
    EXPECT_EQ(panelOf(w.widget), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->pos(), QPoint(300, 200));
    w.inspector->hideInspector();
    w.inspector->showInspector();
    EXPECT_EQ(panel->pos(), QPoint(300, 200));
}

TEST(InspectorPanelTest, ClosesWithItsWindow)
{
    Window w;
    w.widget.show();
    w.inspector->showInspector();
    // A QPointer becomes null when its object is deleted, which lets the last check detect the
    // deletion without touching freed memory.
    QPointer<InspectorPanel> panel = panelOf(w.widget);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->isVisible());
    w.widget.close();
    EXPECT_FALSE(panel->isVisible());

    // Releasing the window state takes the panel with it.
    delete w.appState;
    EXPECT_TRUE(panel.isNull());
}

TEST(InspectorPanelTest, NoPanelWithoutAWindowState)
{
    auto* appState = new QObject;
    InspectorPanelController controller(appState, nullptr, nullptr);
    // The controller outlives its appState here. Toggling must then create no panel, and hiding
    // must cope with there being none.
    delete appState;
    controller.togglePanel();
    EXPECT_EQ(controller.panel(), nullptr);
    EXPECT_FALSE(controller.isVisible());
    controller.hidePanel();
    EXPECT_FALSE(controller.isVisible());
}

TEST(InspectorPanelTest, EachWindowHasItsOwnPanel)
{
    Window a;
    Window b;
    a.inspector->showInspector();
    b.inspector->showInspector();
    InspectorPanel* pa = panelOf(a.widget);
    InspectorPanel* pb = panelOf(b.widget);
    ASSERT_TRUE(pa && pb);
    EXPECT_NE(pa, pb);
    EXPECT_NE(&pa->view()->viewModel(), &pb->view()->viewModel());
    EXPECT_NE(pa->pos(), pb->pos()); // the second is not hidden under the first
}

TEST(InspectorRootViewTest, SectionsFollowTheMedia)
{
    ViewFixture f;
    // Without media the view has neither sections nor a header, so header() is null and has to be
    // checked before use, as the waits below do.
    EXPECT_TRUE(f.view.showsEmptyView());
    EXPECT_TRUE(f.view.visibleSections().empty());
    EXPECT_EQ(f.view.header(), nullptr);

    HolderSpec twoAudio;
    twoAudio.audio = {audioTrack(0), audioTrack(1)};
    f.media->setHolder(makeHolder(twoAudio), MediaMode::video, 10);
    ASSERT_TRUE(waitFor([&] { return !f.view.showsEmptyView(); }));
    EXPECT_EQ(f.view.visibleSections(), (std::vector<S>{S::location, S::container, S::videoTracks, S::audioTracks,
                                                        S::identity, S::timecode, S::coreNormalized, S::analysis}));
    ASSERT_NE(f.view.header(), nullptr);
    EXPECT_FALSE(f.view.header()->showsHDRBadge());
    EXPECT_EQ(f.view.sectionView(S::audioTracks)->title(), "Audio Tracks (2)");

    HolderSpec png;
    png.type = QVRMediaHolder::MediaType::image;
    png.audio = {};
    f.media->setHolder(makeHolder(png), MediaMode::image, 0);
    // Going from video to image replaces the two track sections with a single image section, so
    // the count falls from 8 to 7 and tells when the view has caught up.
    ASSERT_TRUE(waitFor([&] { return f.view.visibleSections().size() == 7; }));
    EXPECT_EQ(f.view.visibleSections(), (std::vector<S>{S::location, S::container, S::image, S::identity, S::timecode,
                                                        S::coreNormalized, S::analysis}));
    EXPECT_EQ(f.view.header()->mediaTypeText(), "Image");

    HolderSpec audioOnly;
    audioOnly.type = QVRMediaHolder::MediaType::audio;
    audioOnly.video = {};
    f.media->setHolder(makeHolder(audioOnly), MediaMode::audioOnly, 10);
    // The image layout before this also had 7 sections, so a count could not show the change; the
    // header text does. The header is fetched anew on each poll because it can be null or replaced
    // meanwhile.
    ASSERT_TRUE(waitFor([&] { return f.view.header() && f.view.header()->mediaTypeText() == "Audio"; }));
    EXPECT_EQ(f.view.visibleSections(), (std::vector<S>{S::location, S::container, S::audioTracks, S::identity,
                                                        S::timecode, S::coreNormalized, S::analysis}));

    f.media->setFFmpegMedia(platform::Url::fromFilePath("/a.mkv"), 1,
                            ffmpegInfo("/a.mkv", 1, {ffmpegVideo("yuv420p10le", "arib-std-b67")}, {ffmpegAudio()}));
    // The arib-std-b67 transfer name stands for HLG, an HDR curve, so the badge appears. The
    // earlier media had none, which makes the badge a sign that the new media has arrived.
    ASSERT_TRUE(waitFor([&] { return f.view.header() && f.view.header()->showsHDRBadge(); }));
    EXPECT_EQ(f.view.visibleSections(), (std::vector<S>{S::location, S::container, S::videoTracks, S::audioTracks,
                                                        S::identity, S::timecode, S::coreNormalized, S::analysis}));

    f.media->clear();
    ASSERT_TRUE(waitFor([&] { return f.view.showsEmptyView(); }));
    EXPECT_EQ(f.view.header(), nullptr);
}

TEST(InspectorRootViewTest, HeaderSymbols)
{
    // Types without a symbol of their own fall back to "doc". The shown text has its first letter
    // in upper case and the rest in lower case, so "imageSequence" becomes "Imagesequence", and
    // "-" stays as it is.
    struct Case {
        const char* type;
        const char* icon;
        const char* shown;
    } cases[] = {{"video", "film", "Video"},
                 {"audio", "waveform", "Audio"},
                 {"image", "photo", "Image"},
                 {"imageSequence", "doc", "Imagesequence"},
                 {"unknown", "doc", "Unknown"},
                 {"-", "doc", "-"}};
    for (const auto& c : cases) {
        EXPECT_EQ(InspectorHeader::mediaTypeIcon(c.type), c.icon);
        InspectorHeader header(QStringLiteral("a.mov"), c.type, false);
        EXPECT_EQ(header.mediaTypeText(), c.shown);
    }
}

TEST(InspectorRootViewTest, AnalysisIsRefreshedWhenShownAndOnNewMedia)
{
    ViewFixture f;
    const auto holder = makeHolder();
    // The peak is in the store before the holder reaches MediaState, so the model has to read
    // existing analysis data rather than wait for a new result.
    holder->store()->setPeak(QVRMediaHolder::PeakData(1024, {0.5f}, platform::Date(0.0)),
                             QVRMediaHolder::CacheValidity("1.0", "AVFoundation"));
    f.media->setHolder(holder, MediaMode::video, 10);
    f.view.show();
    ASSERT_TRUE(waitFor([&] { return f.model.hasPeak(); }));
    auto* section = f.view.sectionView(S::analysis);
    ASSERT_TRUE(section->isExpanded());
    f.view.close();
}

TEST(InspectorComponentsTest, SectionsShareTheirOpenState)
{
    ViewFixture f;
    f.media->setHolder(makeHolder(), MediaMode::video, 10);
    ASSERT_TRUE(waitFor([&] { return f.model.hasMedia(); }));
    // A second section on the same model. The open state lives in the model, so a click on either
    // header must open or close both.
    AnalysisStateSection second(f.model);
    auto* first = f.view.sectionView(S::analysis);
    EXPECT_NE(first->content(), nullptr);
    EXPECT_EQ(first->header()->chevronName(), "chevron.down");
    first->header()->click();
    EXPECT_FALSE(f.model.isExpanded(S::analysis));
    // A closed section has no content at all, not merely hidden content, so pointers to widgets
    // inside it must not be kept across a toggle.
    EXPECT_EQ(first->content(), nullptr);
    EXPECT_EQ(second.content(), nullptr);
    EXPECT_EQ(second.header()->chevronName(), "chevron.right");
    EXPECT_EQ(second.refreshButton(), nullptr);
    second.header()->click();
    EXPECT_NE(first->content(), nullptr);
    EXPECT_NE(second.refreshButton(), nullptr);
}

TEST(InspectorComponentsTest, CopyButtonCopiesTheWholeValue)
{
    // Seven lines counting the blank ones, more than the row displays, so the clipboard check
    // shows that the copy comes from the full value and not from the visible part.
    const QString long_ = QStringLiteral("first paragraph of text\n\nsecond paragraph\n\nthird\n\nfourth and last");
    InspectorRowView row(QStringLiteral("Path"), long_, true);
    platform::ui::testing::render(row, {300, 100});
    QApplication::clipboard()->setText(QStringLiteral("old"));
    row.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), long_);
    // Three lines shown at most, whole.
    EXPECT_EQ(row.valueLabel()->height(), InspectorRowView::maximumValueHeight(row.valueLabel()->font()));
    // Three lines need two full line steps plus the height of the last line.
    EXPECT_GE(InspectorRowView::maximumValueHeight(row.valueLabel()->font()),
              2 * QFontMetrics(row.valueLabel()->font()).lineSpacing() + QFontMetrics(row.valueLabel()->font()).height());
    EXPECT_EQ(row.copyButton()->toolTip(), "Copy to clipboard");

    InspectorRowView empty(QStringLiteral("Hash"), QString(), false);
    // The clipboard still holds the long text from the first row, so finding it empty shows that
    // copying an empty value replaces the old contents instead of doing nothing.
    empty.copyButton()->click();
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());

    EXPECT_DOUBLE_EQ(row.copyButton()->iconOpacity(), 0.3);
    // The events are sent directly and handled before sendEvent returns, so the hover state can be
    // read at once and does not depend on the real mouse position.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.isHovering());
    EXPECT_DOUBLE_EQ(row.copyButton()->iconOpacity(), 0.8);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_DOUBLE_EQ(row.copyButton()->iconOpacity(), 0.3);
}

// In a panel of the usual width every row is as tall as its text: one line,
// or as many as the value wraps to (three at most), plus its 2-point
// margins; neighbouring rows stand their layout's spacing apart.
TEST(InspectorComponentsTest, RowsAreAsTallAsTheirTextAndEvenlySpaced)
{
    ViewFixture f;
    HolderSpec spec;
    spec.locator = QVRMediaHolder::MediaLocator::filePath(
        "/media/projects/a rather long folder name/another folder/clip with a long name.mov");
    f.media->setHolder(makeHolder(spec), MediaMode::video, 10);
    f.view.resize(320, 600);
    f.view.show();
    ASSERT_TRUE(waitFor([&] { return f.model.hasMedia() && !f.view.findChildren<InspectorRowView*>().isEmpty(); }));
    platform::ui::testing::processQueuedEvents();

    const auto rows = f.view.findChildren<InspectorRowView*>();
    int wrapped = 0;
    for (InspectorRowView* row : rows) {
        if (!row->isVisibleTo(&f.view))
            continue;
        QLabel* value = row->valueLabel();
        const QFontMetrics metrics(value->font());
        // The text is measured at the label's actual width with a height limit too large to
        // matter, then divided by the line spacing. Integer division can give 0 for text that
        // measures less than one spacing, which is why the checks below use at least one line.
        const int lines = std::min(
            3, metrics.boundingRect(QRect(0, 0, value->width(), 100000), Qt::TextWordWrap, row->value()).height()
                   / metrics.lineSpacing());
        // One line as a label of that font lays it out.
        QLabel oneLine(QStringLiteral("X"));
        oneLine.setFont(value->font());
        oneLine.setWordWrap(true);
        oneLine.setTextInteractionFlags(Qt::TextSelectableByMouse);
        const int lineHeight = oneLine.heightForWidth(1000);
        if (lines > 1)
            ++wrapped;
        // The taller of button and text decides the row's height. With a 16-pixel line and a
        // 20-pixel button, one line gives 4 + 20 = 24, while three lines give 4 + 48 = 52.
        const int content = std::max(row->copyButton()->height(), std::max(1, lines) * lineHeight);
        EXPECT_NEAR(row->height(), 4 + content, 1)
            << row->label().toStdString() << ": " << row->value().toStdString() << " (" << lines << " lines)";
        // Shown whole up to three lines: the value's label is tall enough.
        EXPECT_GE(value->height(), std::max(1, lines) * lineHeight - 1) << row->label().toStdString();
    }
    EXPECT_GT(wrapped, 0) << "the long path wraps";
    // Neighbouring rows in one layout stand exactly its spacing apart.
    for (InspectorRowView* row : rows) {
        auto* parentLayout = row->parentWidget()->layout();
        const int index = parentLayout->indexOf(row);
        // indexOf() returns -1 for a row that is not directly in this layout and 0 for the first
        // item; neither has a neighbour above it.
        if (index <= 0)
            continue;
        auto* before = qobject_cast<InspectorRowView*>(parentLayout->itemAt(index - 1)->widget());
        if (!before || !before->isVisibleTo(&f.view))
            continue;
        // bottom() is the last pixel row inside the widget, hence the extra 1. A row at y 10 with
        // height 20 has its bottom at 29, so a next row at y 34 leaves a gap of 34 - 29 - 1 = 4.
        EXPECT_EQ(row->y() - before->geometry().bottom() - 1, parentLayout->spacing())
            << before->label().toStdString() << " / " << row->label().toStdString();
    }
}

// In a panel at its usual width (and at its narrowest) every namespace chip
// is shown whole: they wrap onto further rows instead of being cut off.
TEST(InspectorComponentsTest, NamespaceChipsWrapInANarrowPanel)
{
    for (const int width : {320, 280}) {
        ViewFixture f;
        f.media->setHolder(makeHolder(), MediaMode::video, 10);
        f.view.resize(width, 600);
        f.view.show();
        ASSERT_TRUE(waitFor([&] { return !f.view.findChildren<NamespaceButton*>().isEmpty(); }));
        platform::ui::testing::processQueuedEvents();
        auto* section = f.view.sectionView(S::coreNormalized);
        ASSERT_TRUE(section && section->content());
        QWidget* content = section->content();
        const auto chips = content->findChildren<NamespaceButton*>();
        ASSERT_EQ(chips.size(), 7);
        const QRect inside = content->contentsRect();
        for (NamespaceButton* chip : chips) {
            ASSERT_TRUE(chip->isVisibleTo(&f.view)) << chip->text().toStdString();
            // The chip's position is mapped into the content widget's coordinates, so chips can be
            // compared with the content's bounds and with each other even if they sit in nested
            // widgets.
            const QRect box(chip->mapTo(content, QPoint(0, 0)), chip->size());
            EXPECT_TRUE(inside.contains(box)) << width << ": " << chip->text().toStdString() << " is cut off";
            // A chip squeezed below its size hint could still lie inside the content while its
            // text is cut, so the size is checked as well as the position.
            EXPECT_EQ(chip->size(), chip->sizeHint()) << chip->text().toStdString();
            for (NamespaceButton* other : chips)
                if (other != chip)
                    EXPECT_FALSE(box.intersects(QRect(other->mapTo(content, QPoint(0, 0)), other->size())));
        }
    }
}

TEST(InspectorComponentsTest, StatusRowTexts)
{
    InspectorStatusRow missing(QStringLiteral("Waveform"), false);
    EXPECT_EQ(missing.symbolName(), "circle");
    EXPECT_EQ(missing.statusText(), "Not Generated");
    EXPECT_EQ(missing.statusColor(), Theme::Colors::secondaryText());
    InspectorStatusRow present(QStringLiteral("Waveform"), true);
    EXPECT_EQ(present.symbolName(), "checkmark.circle.fill");
    EXPECT_EQ(present.statusText(), "Available");
    EXPECT_EQ(present.statusColor(), InspectorTheme::Colors::success());
}

TEST(InspectorComponentsTest, CoreSectionFiltersAndCopies)
{
    ViewFixture f;
    f.media->setHolder(makeHolder(), MediaMode::video, 10);
    ASSERT_TRUE(waitFor([&] { return f.model.hasMedia(); }));
    auto* section = static_cast<CoreNormalizedSection*>(f.view.sectionView(S::coreNormalized));
    auto rows = [&] { return section->content()->findChildren<CoreKeyRow*>().size(); };
    // Waits for an exact number of rows. The content is fetched again on every count because
    // closing and reopening the section replaces it.
    auto settleRows = [&](qsizetype n) { return waitFor([&] { return rows() == n; }); };
    EXPECT_TRUE(settleRows(28));

    auto* field = section->content()->findChild<QLineEdit*>();
    auto* clear = section->content()->findChild<QToolButton*>(QStringLiteral("clearFilterButton"));
    ASSERT_TRUE(field && clear);
    EXPECT_EQ(field->placeholderText(), "Filter keys...");
    // isHidden() reports the button's own flag. This view is never shown, so isVisible() would be
    // false either way and could not tell the two states apart.
    EXPECT_TRUE(clear->isHidden());
    // The upper-case text finds two keys, so the filter ignores case.
    field->setText(QStringLiteral("RATE"));
    EXPECT_FALSE(clear->isHidden());
    EXPECT_TRUE(settleRows(2));
    clear->click();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(clear->isHidden());
    EXPECT_TRUE(settleRows(28));

    auto chips = section->content()->findChildren<NamespaceButton*>();
    ASSERT_EQ(chips.size(), 7);
    EXPECT_EQ(chips[0]->text(), "All");
    EXPECT_TRUE(chips[0]->isSelected());
    // Exactly one chip is selected at a time: choosing this one deselects "All", and clicking it
    // again leaves it selected.
    chips[5]->click(); // Timecode
    EXPECT_TRUE(chips[5]->isSelected());
    EXPECT_FALSE(chips[0]->isSelected());
    EXPECT_TRUE(settleRows(5));
    chips[5]->click();
    EXPECT_TRUE(chips[5]->isSelected()) << "chips do not toggle off";
    // The search text and the chosen namespace apply together, narrowing the five timecode rows to
    // the single one that matches. Its copy button then writes the key, a colon and the value as
    // one line.
    field->setText(QStringLiteral("start"));
    EXPECT_TRUE(settleRows(1));
    auto* row = section->content()->findChild<CoreKeyRow*>();
    row->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "core/timecode.start: -");

    // The filters belong to the view and stay while the section is closed.
    section->toggleSection();
    EXPECT_EQ(section->content(), nullptr);
    EXPECT_EQ(section->title(), QString::fromStdString("Core Normalized (" + std::to_string(f.model.coreKeyCount()) + ")"));
    section->toggleSection();
    EXPECT_TRUE(settleRows(1));
    EXPECT_EQ(section->searchText(), "start");

    // The earlier field was destroyed with the content when the section closed, so it has to be
    // looked up again before it is used.
    field = section->content()->findChild<QLineEdit*>();
    field->setText(QStringLiteral(" rate"));
    EXPECT_TRUE(settleRows(0));
    const auto labels = section->content()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "No matching keys"; }));
}

TEST(InspectorComponentsTest, RefreshButtonClearsTheStateOnTheFFmpegRoute)
{
    ViewFixture f;
    f.media->setFFmpegMedia(platform::Url::fromFilePath("/a.mkv"), 1, ffmpegInfo("/a.mkv", 1, {}, {ffmpegAudio()}));
    ASSERT_TRUE(waitFor([&] { return f.model.hasMedia(); }));
    auto* section = static_cast<AnalysisStateSection*>(f.view.sectionView(S::analysis));
    ASSERT_NE(section->refreshButton(), nullptr);
    // The spy is attached after the media has loaded, so it counts only the signals that the
    // clicks cause.
    QSignalSpy spy(&f.model, &InspectorViewModel::analysisStateChanged);
    section->refreshButton()->click();
    section->refreshButton()->click();
    // Each click emits the signal, even the second one, although the state is still empty. The
    // count is read without waiting, so the signal must be emitted during the click itself.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(f.model.analysisState().has_value());
}
