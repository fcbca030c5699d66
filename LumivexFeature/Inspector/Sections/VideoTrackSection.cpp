/*
 * Shows one card per video track, with title and cards both derived from the model, so the number
 * in the title fits the cards below it.
 */
#include "LumivexFeature/Inspector/Sections/VideoTrackSection.h"

#include <QVBoxLayout>

#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"

namespace LumivexFeature {

VideoTrackSection::VideoTrackSection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::videoTracks, parent)
{
    // The overrides below take effect only from this constructor on, not in the base one.
    refresh();
}

QString VideoTrackSection::makeTitle() const
{
    return QString::fromStdString(videoTrackSectionTitle(model()));
}

void VideoTrackSection::buildContent(QVBoxLayout& layout)
{
    for (const auto& card : videoTrackCards(model())) {
        layout.addWidget(makeInspectorCard(card, layout.parentWidget()));
    }
}

} // namespace LumivexFeature
