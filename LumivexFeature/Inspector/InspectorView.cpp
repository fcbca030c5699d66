/*
 * Shows the open media's properties as a scrolling column of sections, or a placeholder when there
 * is no media. The sections are built once and afterwards only shown or hidden, while the header
 * is replaced when its contents change. The model's changed signal drives refresh(), which brings
 * the widgets in line with the model. From the first time the view is shown, a change of media
 * identity also makes the model refresh its analysis state.
 */
#include "LumivexFeature/Inspector/InspectorView.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "LumivexFeature/Inspector/Components/InspectorDivider.h"
#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Inspector/InspectorHeader.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/AnalysisStateSection.h"
#include "LumivexFeature/Inspector/Sections/AudioTrackSection.h"
#include "LumivexFeature/Inspector/Sections/ContainerSection.h"
#include "LumivexFeature/Inspector/Sections/CoreNormalizedSection.h"
#include "LumivexFeature/Inspector/Sections/IdentitySection.h"
#include "LumivexFeature/Inspector/Sections/ImageSection.h"
#include "LumivexFeature/Inspector/Sections/LocationSection.h"
#include "LumivexFeature/Inspector/Sections/TimecodeSection.h"
#include "LumivexFeature/Inspector/Sections/VideoTrackSection.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

namespace {

// The order the sections stand in; which of them show depends on the media.
constexpr InspectorSection displayOrder[] = {
    InspectorSection::location,    InspectorSection::container,      InspectorSection::image,
    InspectorSection::videoTracks, InspectorSection::audioTracks,    InspectorSection::identity,
    InspectorSection::timecode,    InspectorSection::coreNormalized, InspectorSection::analysis,
};

} // namespace

// The model is held by reference and must outlive this view.
InspectorView::InspectorView(InspectorViewModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
{
    setMinimumWidth(280);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, InspectorTheme::Colors::panelBackground());
    palette.setColor(QPalette::Base, InspectorTheme::Colors::panelBackground());
    setPalette(palette);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is why the horizontal scroll bar can stay
    // off.
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea_->setPalette(palette);
    outer->addWidget(scrollArea_);

    auto* content = new QWidget(scrollArea_);
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);

    mediaPane_ = new QWidget(content);
    auto* paneLayout = new QVBoxLayout(mediaPane_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);
    // A layout of its own keeps the header's place above the divider while the header widget is
    // removed and replaced.
    headerSlot_ = new QVBoxLayout;
    headerSlot_->setContentsMargins(0, 0, 0, 0);
    paneLayout->addLayout(headerSlot_);
    paneLayout->addWidget(new InspectorDivider(mediaPane_));

    // Registers a section for lookup and places it in the column. The calls below must follow
    // displayOrder, because visibleSections() reports that order as the one on screen.
    auto add = [&](InspectorSection section, InspectorSectionView* view) {
        sections_[section] = view;
        paneLayout->addWidget(view);
    };
    add(InspectorSection::location, new LocationSection(model_, mediaPane_));
    add(InspectorSection::container, new ContainerSection(model_, mediaPane_));
    add(InspectorSection::image, new ImageSection(model_, mediaPane_));
    add(InspectorSection::videoTracks, new VideoTrackSection(model_, mediaPane_));
    add(InspectorSection::audioTracks, new AudioTrackSection(model_, mediaPane_));
    add(InspectorSection::identity, new IdentitySection(model_, mediaPane_));
    add(InspectorSection::timecode, new TimecodeSection(model_, mediaPane_));
    // Also kept under its own type, since refresh() calls resetFilters() on it.
    coreSection_ = new CoreNormalizedSection(model_, mediaPane_);
    add(InspectorSection::coreNormalized, coreSection_);
    add(InspectorSection::analysis, new AnalysisStateSection(model_, mediaPane_));
    paneLayout->addStretch(1);
    contentLayout->addWidget(mediaPane_);

    emptyView_ = new EmptyInspectorView(content);
    contentLayout->addWidget(emptyView_, 1);
    scrollArea_->setWidget(content);

    connect(&model_, &InspectorViewModel::changed, this, &InspectorView::refresh);
    // Runs last because it uses the panes and the section map built above; it sets the first
    // visibility without waiting for a signal.
    refresh();
}

// Tells one open media from another: the URL when there is one, otherwise the holder's id, and
// nothing when both are absent.
std::optional<std::string> InspectorView::mediaIdentityKey(const InspectorViewModel& model)
{
    if (model.currentURL()) {
        return model.currentURL()->absoluteString();
    }
    if (model.currentHolder()) {
        return model.currentHolder()->id().uuid().uuidString();
    }
    return std::nullopt;
}

std::vector<InspectorSection> InspectorView::visibleSections() const
{
    std::vector<InspectorSection> shown;
    // isHidden() reports whether a widget was itself hidden, so the answer holds even while the
    // panel is not on screen; isVisible() would then be false for every section. A hidden media
    // pane does not mark its sections hidden, hence this separate check.
    if (mediaPane_->isHidden()) {
        return shown;
    }
    for (InspectorSection section : displayOrder) {
        if (!sections_.at(section)->isHidden()) {
            shown.push_back(section);
        }
    }
    return shown;
}

bool InspectorView::showsEmptyView() const
{
    return !emptyView_->isHidden();
}

InspectorSectionView* InspectorView::sectionView(InspectorSection section) const
{
    // at() throws for a section that was not registered; the constructor registers all nine.
    return sections_.at(section);
}

void InspectorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing does this; later ones rely on refresh() noticing a new key. The key
    // is stored before the model is called, so a refresh() that runs during the call finds the
    // same key and does not ask again.
    if (!shownOnce_) {
        shownOnce_ = true;
        identityKey_ = mediaIdentityKey(model_);
        model_.refreshAnalysisState();
    }
}

void InspectorView::refresh()
{
    const bool hasMedia = model_.hasMedia();
    // True only on the step from no media to media; switching straight from one media to another
    // keeps the key filter.
    if (hasMedia && !hadMedia_) {
        // The sections are made afresh when media appears: the key filter
        // starts empty again.
        coreSection_->resetFilters();
    }
    hadMedia_ = hasMedia;
    mediaPane_->setVisible(hasMedia);
    emptyView_->setVisible(!hasMedia);

    if (hasMedia) {
        auto wanted = std::make_tuple(model_.displayName(), model_.mediaType(), model_.isHDR());
        // The changed signal can arrive with the same name, type and HDR flag, and the existing
        // header is then kept.
        if (!header_ || shownHeader_ != wanted) {
            if (header_) {
                headerSlot_->removeWidget(header_);
                // The old header leaves the layout at once but is destroyed later from the event
                // loop, so it is not deleted while one of its events may still be running.
                header_->deleteLater();
            }
            header_ = new InspectorHeader(QString::fromStdString(std::get<0>(wanted)),
                                          QString::fromStdString(std::get<1>(wanted)), std::get<2>(wanted), mediaPane_);
            headerSlot_->addWidget(header_);
            // A child added to a parent that is already visible does not appear at once by itself.
            header_->show();
            shownHeader_ = wanted;
        }
        const bool hasVideo = model_.hasVideo();
        const bool isImage = model_.isImage();
        // The image and video track sections never show together: a still picture that reports
        // video gets the first, other video the second, and media without video neither.
        sections_.at(InspectorSection::image)->setVisible(hasVideo && isImage);
        sections_.at(InspectorSection::videoTracks)->setVisible(hasVideo && !isImage);
        sections_.at(InspectorSection::audioTracks)->setVisible(model_.hasAudio());
    } else if (header_) {
        headerSlot_->removeWidget(header_);
        header_->deleteLater();
        header_ = nullptr;
        // Cleared along with the header, so the next media builds a new one even when its name and
        // type are the same.
        shownHeader_.reset();
    }

    // Before the first showing no analysis refresh is requested, and showEvent() then records
    // whichever key is current. After that a request goes out only when the key differs, including
    // when it becomes empty, and not on every model change.
    if (shownOnce_) {
        auto key = mediaIdentityKey(model_);
        if (key != identityKey_) {
            identityKey_ = std::move(key);
            model_.refreshAnalysisState();
        }
    }
}

} // namespace LumivexFeature
