/*
 * Shows the timecode rows under a fixed title, passing the items from timecodeSectionItems
 * straight to addInspectorItems.
 */
#include "LumivexFeature/Inspector/Sections/TimecodeSection.h"

#include <QVBoxLayout>

#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"

namespace LumivexFeature {

TimecodeSection::TimecodeSection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::timecode, parent)
{
    // Called here because virtual calls made in the base constructor would not reach this class's
    // overrides.
    refresh();
}

QString TimecodeSection::makeTitle() const
{
    return QStringLiteral("Timecode");
}

void TimecodeSection::buildContent(QVBoxLayout& layout)
{
    addInspectorItems(layout, timecodeSectionItems(model()), layout.parentWidget());
}

} // namespace LumivexFeature
