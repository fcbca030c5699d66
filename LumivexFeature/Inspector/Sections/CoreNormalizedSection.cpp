/*
 * Lists normalized keys with their values, filtered by text and by namespace chip. The two filters
 * live in the section, not in its widgets, so a rebuilt content starts with the filters last set.
 * Typing, chip clicks and media updates all end in rebuildList(), which replaces just the list and
 * leaves the search field and chips standing. Pointers to content widgets are guarded, because
 * those widgets can be destroyed while the section lives on; each use checks for null first.
 */
#include "LumivexFeature/Inspector/Sections/CoreNormalizedSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "LumivexFeature/Inspector/Components/InspectorDivider.h"
#include "LumivexFeature/Inspector/Components/InspectorPlate.h"
#include "LumivexFeature/Inspector/Components/InspectorRowView.h"
#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Inspector/InspectorFormatting.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/SectionContent.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/FlowLayout.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/Labels.h"

namespace LumivexFeature {

using platform::ui::TextStyle;
using QVRMediaHolder::CoreKey;

using platform::ui::plainLabel;

namespace {

QString rawText(CoreKey key)
{
    // The length is passed explicitly, so the conversion does not depend on a terminating null.
    return QString::fromUtf8(key.rawValue().data(), static_cast<qsizetype>(key.rawValue().size()));
}

// The namespace dot, 6 points, 4 points below the row's top.
class NamespaceDot final : public QWidget {
public:
    NamespaceDot(const QColor& color, QWidget* parent)
        : QWidget(parent)
        , color_(color)
    {
        // The height of 10 is the 4 point offset plus the 6 point dot.
        setFixedSize(6, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(QRectF(0, 4, 6, 6));
    }

private:
    QColor color_;
};

QLabel* symbolLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const int side = platform::ui::pixelSize(TextStyle::caption);
    // The pixmap is rendered for the parent's pixel ratio to stay sharp on scaled screens, so the
    // parent must not be null.
    label->setPixmap(platform::ui::Symbol(name).pixmap(side, Theme::Colors::secondaryText(), parent->devicePixelRatioF()));
    return label;
}

} // namespace

// NamespaceButton ---------------------------------------------------------------------------

NamespaceButton::NamespaceButton(const QString& title, bool isSelected, QWidget* parent)
    : QAbstractButton(parent)
    , isSelected_(isSelected)
{
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void NamespaceButton::setSelected(bool selected)
{
    // Only the plate and text colours depend on the selection, so a repaint is enough and the
    // layout is left alone.
    if (isSelected_ != selected) {
        isSelected_ = selected;
        update();
    }
}

QSize NamespaceButton::sizeHint() const
{
    const QFontMetrics metrics(platform::ui::font(TextStyle::caption2));
    // Centred text gets 8 pixels of room on each side and 4 above and below: text of 30 by 12
    // gives a chip of 46 by 20.
    return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 8};
}

void NamespaceButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, isSelected_ ? Theme::Colors::controlAccent() : InspectorTheme::Colors::trackBackground());
    painter.setFont(platform::ui::font(TextStyle::caption2));
    painter.setPen(isSelected_ ? QColor(Qt::white) : Theme::Colors::secondaryText());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// CoreKeyRow --------------------------------------------------------------------------------

CoreKeyRow::CoreKeyRow(CoreKey key, const QString& value, QWidget* parent)
    : QWidget(parent)
    , key_(key)
    , value_(value)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(4);
    layout->addWidget(new NamespaceDot(namespaceColor(key.namespaceName()), this), 0, Qt::AlignTop);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(plainLabel(QString::fromStdString(key.propertyName()),
                                platform::ui::font(TextStyle::caption, QFont::Medium), Theme::Colors::primaryText(),
                                this));
    names->addWidget(plainLabel(rawText(key), platform::ui::font(TextStyle::caption2), Theme::Colors::secondaryText(),
                                this));
    layout->addLayout(names);

    auto* valueLabel = plainLabel(value,
                                  platform::ui::font(TextStyle::caption, QFont::Normal,
                                                     platform::ui::FontDesign::monospaced),
                                  Theme::Colors::primaryText(), this);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueLabel->setObjectName(QStringLiteral("coreValue"));
    // One line at the trailing edge; a long value is cut rather than widening
    // the panel (the copy button still copies all of it).
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Ignored drops the text's width from the layout's calculation and the zero minimum lets the
    // label shrink fully, while the stretch of 1 below hands it the width left over.
    valueLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    valueLabel->setMinimumWidth(0);
    layout->addWidget(valueLabel, 1, Qt::AlignTop);

    copyButton_ = new InspectorCopyButton(this);
    copyButton_->setToolTip(QString());
    layout->addWidget(copyButton_, 0, Qt::AlignTop);
    // Copies from the stored key and value rather than from the label, so clipping on screen has
    // no effect on the copied text.
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyToClipboard(coreKeyCopyText(key_, value_)); });
}

void CoreKeyRow::enterEvent(QEnterEvent* event)
{
    // Moving onto a child such as the copy button sends no leave event to the row, so the
    // highlight holds while the pointer is over the button.
    isHovering_ = true;
    copyButton_->setHighlighted(true);
    QWidget::enterEvent(event);
}

void CoreKeyRow::leaveEvent(QEvent* event)
{
    isHovering_ = false;
    copyButton_->setHighlighted(false);
    QWidget::leaveEvent(event);
}

// CoreNormalizedSection ---------------------------------------------------------------------

CoreNormalizedSection::CoreNormalizedSection(InspectorViewModel& model, QWidget* parent)
    : InspectorSectionView(model, InspectorSection::coreNormalized, parent)
{
    refresh();
}

QString CoreNormalizedSection::makeTitle() const
{
    // The count comes from the model and ignores the filters, so narrowing the list does not
    // change the title.
    return QString::fromStdString(coreNormalizedTitle(model().coreKeyCount()));
}

void CoreNormalizedSection::setSearchText(const QString& text)
{
    // This check also ends the loop with the text field: setText() below emits textChanged, which
    // calls back here with the text already stored.
    if (searchText_ == text) {
        return;
    }
    // Must be stored before the field is updated, or the nested call would not see equal text and
    // would do the work again.
    searchText_ = text;
    if (content()) {
        // While the user types, the field already holds this text; setting it again would move the
        // cursor to the end.
        if (auto* field = content()->findChild<QLineEdit*>(); field && field->text() != text) {
            field->setText(text);
        }
    }
    if (clearButton_) {
        clearButton_->setVisible(!searchText_.isEmpty());
    }
    rebuildList();
}

void CoreNormalizedSection::setSelectedNamespace(std::optional<std::string> ns)
{
    selectedNamespace_ = std::move(ns);
    for (auto& [chipNamespace, chip] : chips_) {
        if (chip) {
            // An empty selection equals the empty value held by the "All" chip, so that chip needs
            // no special case.
            chip->setSelected(chipNamespace == selectedNamespace_);
        }
    }
    rebuildList();
}

void CoreNormalizedSection::resetFilters()
{
    // The namespace change rebuilds the list even if nothing was selected; the text change adds a
    // second rebuild only when there was text to clear.
    setSelectedNamespace(std::nullopt);
    setSearchText(QString());
}

void CoreNormalizedSection::buildContent(QVBoxLayout& layout)
{
    QWidget* parent = layout.parentWidget();

    // Search field.
    auto* field = new InspectorPlate(4, parent);  // the rounded field behind the filter
    auto* fieldLayout = new QHBoxLayout(field);
    fieldLayout->setContentsMargins(6, 6, 6, 6);
    fieldLayout->setSpacing(6);
    fieldLayout->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), field));
    // The stored filter is put in before textChanged is connected, so restoring it does not
    // trigger a rebuild.
    auto* edit = new QLineEdit(searchText_, field);
    edit->setPlaceholderText(QStringLiteral("Filter keys..."));
    edit->setFrame(false);
    edit->setFont(platform::ui::font(TextStyle::caption));
    // HexArgb keeps the colour's alpha, which the plain name() would drop.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                            .arg(Theme::Colors::primaryText().name(QColor::HexArgb)));
    fieldLayout->addWidget(edit, 1);
    auto* clear = new QToolButton(field);
    clear->setObjectName(QStringLiteral("clearFilterButton"));
    clear->setAutoRaise(true);
    clear->setFocusPolicy(Qt::NoFocus);
    const int side = platform::ui::pixelSize(TextStyle::caption);
    clear->setIcon(platform::ui::Symbol(QStringLiteral("xmark.circle.fill")).icon(Theme::Colors::secondaryText()));
    clear->setIconSize(QSize(side, side));
    clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    clear->setVisible(!searchText_.isEmpty());
    fieldLayout->addWidget(clear);
    clearButton_ = clear;
    connect(edit, &QLineEdit::textChanged, this, &CoreNormalizedSection::setSearchText);
    connect(clear, &QToolButton::clicked, this, [this] { setSearchText(QString()); });
    layout.addWidget(field);

    // Namespace chips, wrapping onto further rows where the panel is narrow
    // rather than running out of sight.
    chips_.clear();
    auto* chipRow = new QWidget(parent);
    chipRow->setObjectName(QStringLiteral("namespaceChips"));
    auto* chipLayout = new platform::ui::FlowLayout(chipRow, 4);
    chipLayout->setContentsMargins(0, 4, 0, 4);
    auto addChip = [&](const QString& title, std::optional<std::string> ns) {
        auto* chip = new NamespaceButton(title, ns == selectedNamespace_, chipRow);
        // The namespace is captured by value because the click comes long after addChip's
        // arguments are gone.
        connect(chip, &QAbstractButton::clicked, this, [this, ns] { setSelectedNamespace(ns); });
        chipLayout->addWidget(chip);
        chips_.emplace_back(ns, chip);
    };
    addChip(QStringLiteral("All"), std::nullopt);
    for (const auto& ns : coreNamespaces()) {
        addChip(namespaceChipTitle(ns), ns);
    }
    layout.addWidget(chipRow);

    auto* divider = new QWidget(parent);
    auto* dividerLayout = new QVBoxLayout(divider);
    dividerLayout->setContentsMargins(0, 4, 0, 4);
    dividerLayout->addWidget(new InspectorDivider(divider));
    layout.addWidget(divider);

    auto* listHolder = new QWidget(parent);
    auto* holderLayout = new QVBoxLayout(listHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->setSpacing(0);
    listLayout_ = holderLayout;
    layout.addWidget(listHolder);
    // Forgets the list of an earlier build, which never belonged to the new layout; rebuildList()
    // would otherwise try to remove it from there.
    list_ = nullptr;
    rebuildList();
}

bool CoreNormalizedSection::updateContent()
{
    // Without a list layout there is nothing to update in place, and false reports that to the
    // caller.
    if (!listLayout_) {
        return false;
    }
    rebuildList();
    return true;
}

void CoreNormalizedSection::rebuildList()
{
    // Filters may be changed before any content exists; they are kept and applied by the next
    // buildContent().
    if (!listLayout_) {
        return;
    }
    if (list_) {
        // deleteLater() leaves the old list alive until control returns to the event loop, so it
        // is hidden and taken out of the layout now to keep both lists from showing together.
        list_->hide();
        listLayout_->removeWidget(list_);
        list_->deleteLater();
    }
    QWidget* holder = listLayout_->parentWidget();
    auto* list = new QWidget(holder);
    list->setObjectName(QStringLiteral("coreKeyList"));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Both filters apply together, and the text is matched by filteredCoreKeys() rather than by
    // the rows.
    const auto keys = filteredCoreKeys(selectedNamespace_, searchText_);
    if (keys.empty()) {
        QFont font = platform::ui::font(TextStyle::caption);
        font.setItalic(true);
        auto* note = plainLabel(QStringLiteral("No matching keys"), font, Theme::Colors::secondaryText(), list);
        note->setContentsMargins(0, 8, 0, 8);
        layout->addWidget(note);
    } else {
        // One store for all rows: building one per key would read it 28 times.
        const auto store = model().coreStore();
        for (CoreKey key : keys) {
            const std::string value = InspectorViewModel::coreValueText(store, key);
            layout->addWidget(new CoreKeyRow(key, QString::fromStdString(value), list));
        }
    }
    listLayout_->addWidget(list);
    // A child added to a parent that is already visible starts out hidden, so it has to be shown
    // explicitly.
    list->show();
    list_ = list;
}

} // namespace LumivexFeature
