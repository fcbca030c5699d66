/*
 * Builds the section's rows from the view model, then adds a flat button that asks the model to
 * refresh its analysis state. The button belongs to the content widget tree and is looked up there
 * by object name, so the section keeps no pointer to it. A press goes straight to the model;
 * nothing in the click handler touches the rows.
 */
#include "LumivexFeature/Inspector/Sections/AnalysisStateSection.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Inspector/Sections/SectionItemViews.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

AnalysisStateSection::AnalysisStateSection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::analysis, parent)
{
    // Called from this body because virtual calls made while the base class is being constructed
    // would not reach makeTitle() and buildContent() here.
    refresh();
}

QString AnalysisStateSection::makeTitle() const
{
    return QStringLiteral("Analysis State");
}

QAbstractButton* AnalysisStateSection::refreshButton() const
{
    // The name must match the one set in buildContent(), or the lookup yields null even with the
    // content present.
    return content() ? content()->findChild<QAbstractButton*>(QStringLiteral("refreshAnalysisButton")) : nullptr;
}

void AnalysisStateSection::buildContent(QVBoxLayout& layout)
{
    QWidget* parent = layout.parentWidget();
    addInspectorItems(layout, analysisSectionItems(model()), parent);

    // A plain, always enabled button in the accent colour; every press starts
    // a refresh of its own.
    auto* button = new QPushButton(QStringLiteral("Refresh Analysis State"), parent);
    button->setObjectName(QStringLiteral("refreshAnalysisButton"));
    button->setFlat(true);
    // Pressing the button leaves keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(platform::ui::font(platform::ui::TextStyle::caption));
    const int side = platform::ui::pixelSize(platform::ui::TextStyle::caption);
    button->setIcon(platform::ui::Symbol(QStringLiteral("arrow.clockwise")).icon(Theme::Colors::controlAccent()));
    button->setIconSize(QSize(side, side));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; color: %1; }")
                              .arg(Theme::Colors::controlAccent().name()));
    connect(button, &QPushButton::clicked, this, [this] { model().refreshAnalysisState(); });
    auto* holder = new QWidget(parent);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 8, 0, 0);
    holderLayout->addWidget(button);
    // The stretch takes the spare width, so the button stays at the left edge.
    holderLayout->addStretch(1);
    layout.addWidget(holder);
}

} // namespace LumivexFeature
