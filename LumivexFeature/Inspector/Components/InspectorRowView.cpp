#include "LumivexFeature/Inspector/Components/InspectorRowView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "LumivexFeature/Inspector/Components/InspectorTheme.h"
#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using platform::ui::TextStyle;

InspectorCopyButton::InspectorCopyButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(QStringLiteral("Copy to clipboard"));
}

void InspectorCopyButton::setHighlighted(bool highlighted)
{
    if (highlighted_ != highlighted) {
        highlighted_ = highlighted;
        update();
    }
}

QSize InspectorCopyButton::sizeHint() const
{
    const int side = platform::ui::pixelSize(TextStyle::caption2) + 4;
    return {side, side};
}

void InspectorCopyButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(iconOpacity());
    const double side = platform::ui::pixelSize(TextStyle::caption2);
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    platform::ui::Symbol(QStringLiteral("doc.on.doc")).paint(painter, box, Theme::Colors::secondaryText());
}

void copyToClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

InspectorRowView::InspectorRowView(const QString& label, const QString& value, bool monospaced, QWidget* parent)
    : QWidget(parent)
    , label_(label)
    , value_(value)
    , monospaced_(monospaced)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);

    auto* labelView = new QLabel(label, this);
    labelView->setTextFormat(Qt::PlainText);
    labelView->setFont(platform::ui::font(TextStyle::caption));
    labelView->setFixedWidth(100);
    labelView->setWordWrap(true);
    labelView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette labelPalette = labelView->palette();
    labelPalette.setColor(QPalette::WindowText, Theme::Colors::secondaryText());
    labelView->setPalette(labelPalette);
    layout->addWidget(labelView, 0, Qt::AlignTop);

    valueLabel_ = new QLabel(value, this);
    valueLabel_->setTextFormat(Qt::PlainText);
    valueLabel_->setFont(monospaced ? platform::ui::font(TextStyle::caption, QFont::Normal,
                                                         platform::ui::FontDesign::monospaced)
                                    : platform::ui::font(TextStyle::caption));
    valueLabel_->setWordWrap(true);
    valueLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // At most three lines are shown; the copy button still copies all of it.
    valueLabel_->setMaximumHeight(3 * QFontMetrics(valueLabel_->font()).lineSpacing());
    // Takes the width left by the label column and wraps within it, so a long
    // path never widens the panel.
    valueLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    valueLabel_->setMinimumWidth(0);
    QPalette valuePalette = valueLabel_->palette();
    valuePalette.setColor(QPalette::WindowText, Theme::Colors::primaryText());
    valueLabel_->setPalette(valuePalette);
    layout->addWidget(valueLabel_, 1, Qt::AlignTop);

    layout->addSpacing(4);
    copyButton_ = new InspectorCopyButton(this);
    layout->addWidget(copyButton_, 0, Qt::AlignTop);
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyToClipboard(value_); });
}

void InspectorRowView::enterEvent(QEnterEvent* event)
{
    isHovering_ = true;
    copyButton_->setHighlighted(true);
    QWidget::enterEvent(event);
}

void InspectorRowView::leaveEvent(QEvent* event)
{
    isHovering_ = false;
    copyButton_->setHighlighted(false);
    QWidget::leaveEvent(event);
}

} // namespace LumivexFeature
