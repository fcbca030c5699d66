/*
 * Lays out the content of an empty window as one centred column and paints a dashed frame behind
 * it. The children are built once in the constructor, where fileKinds() drives the row of chips
 * and iconForType() picks their symbols; paintEvent() adds just the background and the outline. A
 * click on the button runs openFile(), which hands the chosen file to postAddAndOpenMediaFile()
 * and keeps nothing itself.
 */
#include "LumivexFeature/Views/DropZoneView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/ApplicationRequests.h"
#include "LumivexFeature/Views/SymbolView.h"
#include "LumivexFeature/Views/ViewParts.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

using platform::ui::SystemColors;
using platform::ui::TextStyle;

namespace {

// A kind of file: its symbol and its name in the caption style.
QWidget* makeChip(const QString& kind, QWidget* parent)
{
    const QColor color = SystemColors::withOpacity(Theme::Colors::secondaryText(), 0.6);
    auto* chip = new QWidget(parent);
    chip->setObjectName(QStringLiteral("chip.") + kind);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new SymbolView(DropZoneView::iconForType(kind), platform::ui::pixelSize(TextStyle::caption), color,
                                  chip));
    row->addWidget(centeredLabel(kind, platform::ui::font(TextStyle::caption), color, chip));
    return chip;
}

} // namespace

const QStringList& DropZoneView::fileKinds()
{
    static const QStringList kinds{QStringLiteral("Video"), QStringLiteral("Audio"), QStringLiteral("Image")};
    return kinds;
}

// The match is exact and case-sensitive, so "video" gives "doc". A kind added to fileKinds() needs
// a branch here, or its chip shows "doc".
QString DropZoneView::iconForType(const QString& type)
{
    if (type == QLatin1String("Video"))
        return QStringLiteral("film");
    if (type == QLatin1String("Audio"))
        return QStringLiteral("waveform");
    if (type == QLatin1String("Image"))
        return QStringLiteral("photo");
    return QStringLiteral("doc");
}

// An area of 400 by 300 gives a rectangle of 320 by 220 at (40, 40). An area under 80 in either
// direction gives a negative size, which the caller has to check for.
QRectF DropZoneView::outlineRect(const QRectF& area)
{
    return area.adjusted(outlineInset, outlineInset, -outlineInset, -outlineInset);
}

DropZoneView::DropZoneView(MediaOpenPanel::Picker picker, QWidget* parent)
    : QWidget(parent)
    , panel_(std::move(picker))
{
    const QColor secondary = Theme::Colors::secondaryText();

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    // This stretch and the equal one at the end share the spare height, which keeps the column
    // vertically centred.
    column->addStretch(1);

    auto* symbol = new SymbolView(QStringLiteral("arrow.down.doc"), 48, secondary, this);
    symbol->setObjectName(QStringLiteral("dropSymbol"));
    column->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* title = centeredLabel(QStringLiteral("Drop media file here"), platform::ui::font(TextStyle::title3), secondary,
                            this);
    title->setObjectName(QStringLiteral("dropTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);

    openButton_ = new QPushButton(QStringLiteral("Open file"), this);
    openButton_->setObjectName(QStringLiteral("openFileButton"));
    openButton_->setIcon(
        platform::ui::Symbol(QStringLiteral("folder")).icon(openButton_->palette().color(QPalette::ButtonText)));
    openButton_->setFont(platform::ui::systemFont(14, QFont::Medium));
    openButton_->setFocusPolicy(Qt::NoFocus);
    // A large control: roomier than the default push button.
    openButton_->setMinimumHeight(32);
    openButton_->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 14px; }"));
    connect(openButton_, &QPushButton::clicked, this, &DropZoneView::openFile);
    column->addWidget(openButton_, 0, Qt::AlignHCenter);

    auto* chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("chips"));
    auto* row = new QHBoxLayout(chips);
    // The top margin of 8 adds to the column spacing of 16, so the chips sit 24 below the button.
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(20);
    for (const QString& kind : fileKinds())
        row->addWidget(makeChip(kind, chips));
    column->addWidget(chips, 0, Qt::AlignHCenter);

    column->addStretch(1);
}

void DropZoneView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Filled before the size check below, so a view too small for the outline still gets its
    // background.
    painter.fillRect(rect(), Theme::Colors::background());

    // Stroked inside its border: the path runs half a line width in from the inset rectangle.
    const QRectF outline = outlineRect(rect()).adjusted(outlineWidth / 2, outlineWidth / 2, -outlineWidth / 2,
                                                        -outlineWidth / 2);
    // The outline needs more than 82 in each direction: two insets of 40 plus half the line width
    // on both sides.
    if (outline.width() <= 0 || outline.height() <= 0)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(SystemColors::withOpacity(Theme::Colors::secondaryText(), 0.5), outlineWidth);
    // Qt measures dashes in line widths.
    pen.setDashPattern({dashLength / outlineWidth, dashLength / outlineWidth});
    pen.setDashOffset(0);
    // The dash pattern is 10 / 2 = 5 line widths on and 5 off. Qt's default square cap would add
    // half a line width to both ends of a dash, making it 12 long with gaps of 8.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The path runs along the middle of the line, so a radius of 16 - 1 = 15 puts the outer edge
    // at 16. The floor of 0 covers a line wider than twice the corner radius.
    const double radius = std::max(0.0, outlineCornerRadius - outlineWidth / 2);
    painter.drawRoundedRect(outline, radius, radius);
}

void DropZoneView::openFile()
{
    // An empty result means that no file was chosen, and nothing is posted.
    const std::optional<platform::Url> url = panel_.run();
    if (!url)
        return;
    postAddAndOpenMediaFile(*url);
}

} // namespace LumivexFeature
