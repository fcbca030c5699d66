/*
 * Turns item and card models into Qt widgets and adds them to a layout in list order.
 * addInspectorItems handles a section's items and passes card items to makeInspectorCard, which
 * builds the plate, its header and the items inside; both choose the widget by visiting the item's
 * variant. The widgets are created with a parent, so Qt's object tree owns them and no pointers
 * are kept here. Models are read only while building, so a later change shows once the widgets are
 * built again.
 */
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "LumivexFeature/Inspector/Components/InspectorBadge.h"
#include "LumivexFeature/Inspector/Components/InspectorDivider.h"
#include "LumivexFeature/Inspector/Components/InspectorPlate.h"
#include "LumivexFeature/Inspector/Components/InspectorRowView.h"
#include "LumivexFeature/Inspector/Components/InspectorStatusRow.h"
#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Inspector/Sections/ConfidenceIndicator.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/Labels.h"

namespace LumivexFeature {

using platform::ui::TextStyle;

namespace {

// Joins several lambdas into one object that has all their call operators, so std::visit picks the
// one matching the item's type. No catch-all lambda is passed below, so an item type that none of
// them accepts stops the build instead of being silently skipped.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide that lets Overloaded{...} find its type list from the lambdas, whose types
// cannot be written out. C++17 needs it; C++20 can deduce it for aggregates.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* label = platform::ui::plainLabel(text, font, color, parent);
    // Lets a long title or note run over several lines instead of forcing the panel to be as wide
    // as the text.
    label->setWordWrap(true);
    return label;
}

// A divider with 4 points above and below, as between a section's row groups.
QWidget* paddedDivider(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(new InspectorDivider(holder));
    return holder;
}

InspectorRowView* rowView(const InspectorRowModel& row, QWidget* parent)
{
    return new InspectorRowView(QString::fromStdString(row.label), QString::fromStdString(row.value), row.monospaced,
                                parent);
}

} // namespace

// Returns the outer wrapper, not the plate, and leaves it to the caller to put it into a layout.
QWidget* makeInspectorCard(const InspectorCardModel& card, QWidget* parent)
{
    // 2 points above and below the plate separate neighbouring cards.
    auto* outer = new QWidget(parent);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 2, 0, 2);
    auto* plate = new InspectorPlate(InspectorTheme::Metrics::trackCornerRadius, outer);
    plate->setObjectName(QStringLiteral("inspectorCard"));
    outerLayout->addWidget(plate);

    auto* layout = new QVBoxLayout(plate);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    // Made without a parent because addLayout below hands it to the plate's layout, which then
    // owns it.
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(textLabel(QString::fromStdString(card.title), platform::ui::font(TextStyle::caption, QFont::DemiBold),
                                Theme::Colors::primaryText(), plate));
    // Takes up the spare width between title and badges, so the badges sit at the far end of the
    // line in list order.
    header->addStretch(1);
    for (const auto& badge : card.badges) {
        header->addWidget(new InspectorBadge(QString::fromStdString(badge.text), badge.color, plate));
    }
    layout->addLayout(header);

    for (const auto& item : card.items) {
        // Dividers are added bare here, as the layout's spacing of 6 already keeps them off the
        // rows; section dividers get padding of their own.
        std::visit(Overloaded{
                       [&](const InspectorRowModel& row) { layout->addWidget(rowView(row, plate)); },
                       [&](const InspectorDividerModel&) { layout->addWidget(new InspectorDivider(plate)); },
                       [&](const InspectorHeadingModel& heading) {
                           auto* label = textLabel(QString::fromStdString(heading.text),
                                                   platform::ui::font(TextStyle::caption, QFont::Medium),
                                                   Theme::Colors::secondaryText(), plate);
                           // With the spacing of 6 this leaves 8 above the heading and 6 below,
                           // tying it to the rows it introduces.
                           label->setContentsMargins(0, 2, 0, 0);
                           layout->addWidget(label);
                       },
                   },
                   item);
    }
    return outer;
}

// Appends to whatever the layout already holds and clears nothing, so a second call on the same
// layout would list the items twice.
void addInspectorItems(QVBoxLayout& layout, const std::vector<InspectorItem>& items, QWidget* parent)
{
    for (const auto& item : items) {
        std::visit(Overloaded{
                       [&](const InspectorRowModel& row) { layout.addWidget(rowView(row, parent)); },
                       [&](const InspectorDividerModel&) { layout.addWidget(paddedDivider(parent)); },
                       [&](const InspectorNoteModel& note) {
                           QFont font = platform::ui::font(TextStyle::caption);
                           font.setItalic(true);
                           layout.addWidget(
                               textLabel(QString::fromStdString(note.text), font, Theme::Colors::secondaryText(), parent));
                       },
                       [&](const InspectorStatusModel& status) {
                           layout.addWidget(
                               new InspectorStatusRow(QString::fromStdString(status.label), status.isAvailable, parent));
                       },
                       [&](const InspectorQualityModel& quality) {
                           // The line is a widget of its own so that label and gauge take one
                           // place in the vertical layout; both are its children and go away with
                           // it.
                           auto* line = new QWidget(parent);
                           auto* lineLayout = new QHBoxLayout(line);
                           lineLayout->setContentsMargins(0, 4, 0, 0);
                           lineLayout->setSpacing(4);
                           lineLayout->addWidget(textLabel(QStringLiteral("Quality:"),
                                                           platform::ui::font(TextStyle::caption),
                                                           Theme::Colors::secondaryText(), line));
                           lineLayout->addWidget(new ConfidenceIndicator(quality.confidence, line));
                           // Keeps label and gauge side by side at the start of the line instead
                           // of spreading them over its width.
                           lineLayout->addStretch(1);
                           layout.addWidget(line);
                       },
                       [&](const InspectorCardModel& card) { layout.addWidget(makeInspectorCard(card, parent)); },
                   },
                   item);
    }
}

} // namespace LumivexFeature
