/*
 * Shows the properties gathered by imageCard() as a single card under a fixed title.
 */
#include "LumivexFeature/Inspector/Sections/ImageSection.h"

#include <QVBoxLayout>

#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"

namespace LumivexFeature {

ImageSection::ImageSection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::image, parent)
{
    refresh();
}

QString ImageSection::makeTitle() const
{
    return QStringLiteral("Image");
}

void ImageSection::buildContent(QVBoxLayout& layout)
{
    // The card is added unconditionally, so even a model with few image details yields one card
    // here.
    layout.addWidget(makeInspectorCard(imageCard(model()), layout.parentWidget()));
}

} // namespace LumivexFeature
