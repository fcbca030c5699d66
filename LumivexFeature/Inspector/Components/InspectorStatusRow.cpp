/*
 * Lays out a label at the left and a symbol with a status text at the right, all derived from one
 * availability flag. The constructor asks the row's own methods for symbol, text and colour, so
 * the three agree. The children are built once and there is no setter, so a changed result needs a
 * new row.
 */
#include "LumivexFeature/Inspector/Components/InspectorStatusRow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/Labels.h"

namespace LumivexFeature {

namespace {
QLabel* captionLabel(const QString& text, const QColor& color, QWidget* parent)
{
    return platform::ui::plainLabel(text, platform::ui::font(platform::ui::TextStyle::caption), color, parent);
}
} // namespace

InspectorStatusRow::InspectorStatusRow(const QString& label, bool isAvailable, QWidget* parent)
    : QWidget(parent)
    , label_(label)
    , isAvailable_(isAvailable)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(6);
    layout->addWidget(captionLabel(label, Theme::Colors::secondaryText(), this));
    // Takes up all the spare width, which pushes the symbol and the status text to the right edge.
    layout->addStretch(1);
    auto* symbol = new QLabel(this);
    const int side = platform::ui::pixelSize(platform::ui::TextStyle::caption);
    // Rendered at the widget's device pixel ratio, so the icon is sharp on high-density screens.
    symbol->setPixmap(platform::ui::Symbol(symbolName()).pixmap(side, statusColor(), devicePixelRatioF()));
    layout->addWidget(symbol);
    layout->addWidget(captionLabel(statusText(), statusColor(), this));
}

QString InspectorStatusRow::symbolName() const
{
    return isAvailable_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
}

QString InspectorStatusRow::statusText() const
{
    // Translated when called; if no translation is installed, Qt returns the English source text.
    return isAvailable_ ? QCoreApplication::translate("Localizable", "Available")
                        : QCoreApplication::translate("Localizable", "Not Generated");
}

QColor InspectorStatusRow::statusColor() const
{
    return isAvailable_ ? InspectorTheme::Colors::success() : Theme::Colors::secondaryText();
}

} // namespace LumivexFeature
