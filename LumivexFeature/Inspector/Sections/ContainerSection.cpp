/*
 * Fills the section with the rows that containerSectionItems() derives from the view model, under
 * a fixed title.
 */
#include "LumivexFeature/Inspector/Sections/ContainerSection.h"

#include <QVBoxLayout>

#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"

namespace LumivexFeature {

ContainerSection::ContainerSection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::container, parent)
{
    refresh();
}

QString ContainerSection::makeTitle() const
{
    return QStringLiteral("Container");
}

void ContainerSection::buildContent(QVBoxLayout& layout)
{
    // Rows are made from the model's state at this moment, so later changes show only after
    // another build.
    addInspectorItems(layout, containerSectionItems(model()), layout.parentWidget());
}

} // namespace LumivexFeature
