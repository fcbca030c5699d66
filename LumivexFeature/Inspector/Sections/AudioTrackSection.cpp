/*
 * Shows one card per entry that audioTrackCards() returns, in that order, under a title that is
 * also worked out from the model.
 */
#include "LumivexFeature/Inspector/Sections/AudioTrackSection.h"

#include <QVBoxLayout>

#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"

namespace LumivexFeature {

AudioTrackSection::AudioTrackSection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::audioTracks, parent)
{
    refresh();
}

QString AudioTrackSection::makeTitle() const
{
    return QString::fromStdString(audioTrackSectionTitle(model()));
}

void AudioTrackSection::buildContent(QVBoxLayout& layout)
{
    // With no entries the loop adds nothing and the content stays empty. Cards are parented to the
    // layout's widget, which deletes them along with itself.
    for (const auto& card : audioTrackCards(model())) {
        layout.addWidget(makeInspectorCard(card, layout.parentWidget()));
    }
}

} // namespace LumivexFeature
