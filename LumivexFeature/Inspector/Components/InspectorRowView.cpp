/*
 * Shows a label and a wrapped value side by side, with an icon button that puts the full value on
 * the clipboard. There is no layout object: the height and the child positions both come from the
 * same width and height helpers, so what the row asks for in heightForWidth matches what
 * resizeEvent places. Pointer enter and leave events on the row drive the button's opacity.
 * Changing a column or gap therefore means keeping the hints, valueWidth and resizeEvent in step.
 */
#include "LumivexFeature/Inspector/Components/InspectorRowView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPainter>

#include <algorithm>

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
    // Repaints only on a real change, since the opacity is the one thing that depends on this
    // flag.
    if (highlighted_ != highlighted) {
        highlighted_ = highlighted;
        update();
    }
}

QSize InspectorCopyButton::sizeHint() const
{
    // Four more than the icon itself, so paintEvent, which centres the icon, leaves 2 free on each
    // side as extra click area.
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

namespace {
constexpr int rowMargin = 2;
constexpr int labelWidth = 100;
constexpr int columnSpacing = 8;
// The flexible space before the copy button (at least 4 points) with the
// spacing on either side of it.
constexpr int buttonGap = columnSpacing + 4 + columnSpacing;
constexpr int maximumValueLines = 3;
} // namespace

int InspectorRowView::maximumValueHeight(const QFont& font)
{
    // Measured as the value's label lays text out, so that the third line is
    // shown whole, descenders included; once per font, as every row of every
    // layout pass asks.
    static QHash<QString, int> measured;
    // The key describes the whole font, so the monospaced and the regular caption get separate
    // entries.
    const QString key = font.key();
    if (const auto found = measured.constFind(key); found != measured.constEnd())
        return *found;
    QLabel probe;
    probe.setFont(font);
    probe.setWordWrap(true);
    probe.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Two line breaks between two X's, "X\n\nX", make exactly three lines. Changing
    // maximumValueLines to 4 would give three breaks and so four lines.
    probe.setText(QString(maximumValueLines - 1, QLatin1Char('\n')).prepend(QLatin1Char('X')) + QLatin1Char('X'));
    // The width only has to be large enough that a single X never wraps; the line breaks alone set
    // the count.
    const int height = probe.heightForWidth(1000);
    measured.insert(key, height);
    return height;
}

InspectorRowView::InspectorRowView(const QString& label, const QString& value, bool monospaced, QWidget* parent)
    : QWidget(parent)
    , label_(label)
    , value_(value)
    , monospaced_(monospaced)
{
    labelView_ = new QLabel(label, this);
    // Plain text keeps a label that happens to contain markup from being interpreted; the value
    // below needs the same, as it must be shown literally.
    labelView_->setTextFormat(Qt::PlainText);
    labelView_->setFont(platform::ui::font(TextStyle::caption));
    labelView_->setWordWrap(true);
    labelView_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette labelPalette = labelView_->palette();
    labelPalette.setColor(QPalette::WindowText, Theme::Colors::secondaryText());
    labelView_->setPalette(labelPalette);

    valueLabel_ = new QLabel(value, this);
    valueLabel_->setTextFormat(Qt::PlainText);
    valueLabel_->setFont(monospaced ? platform::ui::font(TextStyle::caption, QFont::Normal,
                                                         platform::ui::FontDesign::monospaced)
                                    : platform::ui::font(TextStyle::caption));
    valueLabel_->setWordWrap(true);
    valueLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette valuePalette = valueLabel_->palette();
    valuePalette.setColor(QPalette::WindowText, Theme::Colors::primaryText());
    valueLabel_->setPalette(valuePalette);

    copyButton_ = new InspectorCopyButton(this);
    // Copies the stored string, not what the label shows, so lines cut off by the height limit are
    // included. With the row as context, the connection ends when the row is destroyed.
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyToClipboard(value_); });

    // The row lays its three parts out itself: its height is that of the
    // value's lines at the width it is given, so that a value wrapping to two
    // lines gets exactly two lines' height and rows keep even spacing.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag in the policy, a parent layout would use the fixed height from sizeHint
    // and ignore how the value wraps at the real width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int InspectorRowView::valueWidth(int rowWidth) const
{
    // What is left after the label column, the gaps and the button: a row 300 wide with a button
    // 15 wide gives 300 - 100 - 8 - 20 - 15 = 157. A row too narrow for the fixed parts gives 1,
    // never zero or a negative width.
    return std::max(1, rowWidth - labelWidth - columnSpacing - buttonGap - copyButton_->sizeHint().width());
}

int InspectorRowView::valueHeight(int rowWidth) const
{
    // At most three lines are shown; the copy button still copies all of it.
    return std::min(valueLabel_->heightForWidth(valueWidth(rowWidth)), maximumValueHeight(valueLabel_->font()));
}

bool InspectorRowView::hasHeightForWidth() const
{
    return true;
}

int InspectorRowView::heightForWidth(int width) const
{
    // The tallest of the three parts decides, so a long label can also make the row grow. With a
    // label of 14, a value of 28 and a button of 15, the row is 2 + 28 + 2 = 32 high.
    const int content = std::max({labelView_->heightForWidth(labelWidth), valueHeight(width),
                                  copyButton_->sizeHint().height()});
    return rowMargin + content + rowMargin;
}

QSize InspectorRowView::sizeHint() const
{
    // The inverse of valueWidth: at this width the value gets exactly 160, and the height is
    // computed for that. The minimum size does the same with 40.
    const int width = labelWidth + columnSpacing + 160 + buttonGap + copyButton_->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize InspectorRowView::minimumSizeHint() const
{
    const int width = labelWidth + columnSpacing + 40 + buttonGap + copyButton_->sizeHint().width();
    return {width, heightForWidth(width)};
}

void InspectorRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    labelView_->setGeometry(0, rowMargin, labelWidth, labelView_->heightForWidth(labelWidth));
    valueLabel_->setGeometry(labelWidth + columnSpacing, rowMargin, valueWidth(w), valueHeight(w));
    const QSize button = copyButton_->sizeHint();
    // Held to the right edge and level with the first line, not centred, so it stays in place
    // however many lines the value has. At 300 wide with a button of 15 it starts at 285, which is
    // 20 past the value's end at 265.
    copyButton_->setGeometry(w - button.width(), rowMargin, button.width(), button.height());
}

void InspectorRowView::enterEvent(QEnterEvent* event)
{
    // Moving onto a child such as the button does not make Qt send the row a leave event, so the
    // highlight holds while the pointer heads for the icon.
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
