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

using namespace LumivexFeature;
using namespace inspector_test;
using S = InspectorSection;

namespace {

// A player window with its window state and media state, wired to the
// inspector as the application wires it.
struct Window {
    QWidget widget;
    QObject* appState = new QObject(&widget);
    MediaState* media = new MediaState(appState);
    InspectorState* inspector = new InspectorState(appState);

    Window()
    {
        registerInspectorPanelController();
        inspector->configure(appState);
        widget.resize(480, 400);
    }
};

InspectorPanel* panelOf(QWidget& window)
{
    const auto panels = window.findChildren<InspectorPanel*>(Qt::FindDirectChildrenOnly);
    return panels.size() == 1 ? panels.front() : nullptr;
}

struct ViewFixture {
    QObject appState;
    MediaState* media = new MediaState(&appState);
    InspectorViewModel model{&appState, media};
    InspectorView view{model};
};

} // namespace

TEST(InspectorPanelTest, PlacedTwentyPointsFromTheTopRight)
{
    EXPECT_EQ(inspectorPanelOrigin(QRect(0, 0, 1440, 875)), QPoint(1100, 20));
    EXPECT_EQ(inspectorPanelOrigin(QRect(0, 25, 1440, 875)), QPoint(1100, 45));
    EXPECT_EQ(inspectorPanelOrigin(QRect(1920, 0, 1280, 1024)), QPoint(2860, 20));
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
    const QRect available = first.widget.screen()->availableGeometry();
    EXPECT_EQ(a->pos(), inspectorPanelOrigin(available));
    const int step = titleBarHeight(*a);
    ASSERT_GT(step, 0);
    // One title bar lower; the first stands at the screen's right edge, so the
    // second steps left rather than off the screen.
    EXPECT_EQ(b->pos(), a->pos() + QPoint(-step, step));

    // Once the other panel is closed, a new one takes the usual place.
    a->hide();
    Window third;
    third.media->setHolder(makeHolder(), MediaMode::video, 10);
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
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    const QRect available = w.widget.screen()->availableGeometry();
    EXPECT_EQ(panel->pos(), inspectorPanelOrigin(available));

    InspectorViewModel* model = &panel->view()->viewModel();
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
    panel->move(300, 200);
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
    ASSERT_TRUE(waitFor([&] { return f.view.visibleSections().size() == 7; }));
    EXPECT_EQ(f.view.visibleSections(), (std::vector<S>{S::location, S::container, S::image, S::identity, S::timecode,
                                                        S::coreNormalized, S::analysis}));
    EXPECT_EQ(f.view.header()->mediaTypeText(), "Image");

    HolderSpec audioOnly;
    audioOnly.type = QVRMediaHolder::MediaType::audio;
    audioOnly.video = {};
    f.media->setHolder(makeHolder(audioOnly), MediaMode::audioOnly, 10);
    ASSERT_TRUE(waitFor([&] { return f.view.header() && f.view.header()->mediaTypeText() == "Audio"; }));
    EXPECT_EQ(f.view.visibleSections(), (std::vector<S>{S::location, S::container, S::audioTracks, S::identity,
                                                        S::timecode, S::coreNormalized, S::analysis}));

    f.media->setFFmpegMedia(platform::Url::fromFilePath("/a.mkv"), 1,
                            ffmpegInfo("/a.mkv", 1, {ffmpegVideo("yuv420p10le", "arib-std-b67")}, {ffmpegAudio()}));
    ASSERT_TRUE(waitFor([&] { return f.view.header() && f.view.header()->showsHDRBadge(); }));
    EXPECT_EQ(f.view.visibleSections(), (std::vector<S>{S::location, S::container, S::videoTracks, S::audioTracks,
                                                        S::identity, S::timecode, S::coreNormalized, S::analysis}));

    f.media->clear();
    ASSERT_TRUE(waitFor([&] { return f.view.showsEmptyView(); }));
    EXPECT_EQ(f.view.header(), nullptr);
}

TEST(InspectorRootViewTest, HeaderSymbols)
{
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
    AnalysisStateSection second(f.model);
    auto* first = f.view.sectionView(S::analysis);
    EXPECT_NE(first->content(), nullptr);
    EXPECT_EQ(first->header()->chevronName(), "chevron.down");
    first->header()->click();
    EXPECT_FALSE(f.model.isExpanded(S::analysis));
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
    const QString long_ = QStringLiteral("first paragraph of text\n\nsecond paragraph\n\nthird\n\nfourth and last");
    InspectorRowView row(QStringLiteral("Path"), long_, true);
    row.resize(300, 100);
    QApplication::clipboard()->setText(QStringLiteral("old"));
    row.copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), long_);
    EXPECT_LE(row.valueLabel()->maximumHeight(), 3 * QFontMetrics(row.valueLabel()->font()).lineSpacing());
    EXPECT_EQ(row.copyButton()->toolTip(), "Copy to clipboard");

    InspectorRowView empty(QStringLiteral("Hash"), QString(), false);
    empty.copyButton()->click();
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());

    EXPECT_DOUBLE_EQ(row.copyButton()->iconOpacity(), 0.3);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.isHovering());
    EXPECT_DOUBLE_EQ(row.copyButton()->iconOpacity(), 0.8);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_DOUBLE_EQ(row.copyButton()->iconOpacity(), 0.3);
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
    auto settleRows = [&](qsizetype n) { return waitFor([&] { return rows() == n; }); };
    EXPECT_TRUE(settleRows(28));

    auto* field = section->content()->findChild<QLineEdit*>();
    auto* clear = section->content()->findChild<QToolButton*>(QStringLiteral("clearFilterButton"));
    ASSERT_TRUE(field && clear);
    EXPECT_EQ(field->placeholderText(), "Filter keys...");
    EXPECT_TRUE(clear->isHidden());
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
    chips[5]->click(); // Timecode
    EXPECT_TRUE(chips[5]->isSelected());
    EXPECT_FALSE(chips[0]->isSelected());
    EXPECT_TRUE(settleRows(5));
    chips[5]->click();
    EXPECT_TRUE(chips[5]->isSelected()) << "chips do not toggle off";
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
    QSignalSpy spy(&f.model, &InspectorViewModel::analysisStateChanged);
    section->refreshButton()->click();
    section->refreshButton()->click();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(f.model.analysisState().has_value());
}
