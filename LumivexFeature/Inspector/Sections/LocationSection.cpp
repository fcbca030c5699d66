/*
 * Fills the section with the rows that locationSectionItems() derives from the view model, under a
 * fixed title.
 */
#include "LumivexFeature/Inspector/Sections/LocationSection.h"

#include <QVBoxLayout>

#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"

namespace LumivexFeature {

LocationSection::LocationSection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::location, parent)
{
    // Runs once the base class is complete, so that virtual calls reach the overrides below.
    refresh();
}

QString LocationSection::makeTitle() const
{
    return QStringLiteral("Location");
}

void LocationSection::buildContent(QVBoxLayout& layout)
{
    addInspectorItems(layout, locationSectionItems(model()), layout.parentWidget());
}

} // namespace LumivexFeature
