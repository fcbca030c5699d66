/*
 * Fills the section with the rows that identitySectionItems() derives from the view model, under a
 * fixed title.
 */
#include "LumivexFeature/Inspector/Sections/IdentitySection.h"

#include <QVBoxLayout>

#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"

namespace LumivexFeature {

IdentitySection::IdentitySection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::identity, parent)
{
    refresh();
}

QString IdentitySection::makeTitle() const
{
    return QStringLiteral("Identity");
}

void IdentitySection::buildContent(QVBoxLayout& layout)
{
    // The layout's own widget is passed as parent, so the rows are owned by the content and go
    // away with it.
    addInspectorItems(layout, identitySectionItems(model()), layout.parentWidget());
}

} // namespace LumivexFeature
