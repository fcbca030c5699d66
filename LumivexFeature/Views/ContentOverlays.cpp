/*
 * Paints two translucent covers for the media area, one for loading and one for dragging. The
 * loading cover leaves its spinner and label to a layout and paints only the dimming, while the
 * drop cover paints its outline as well.
 */
#include "LumivexFeature/Views/ContentOverlays.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "LumivexFeature/Theme/Theme.h"
#include "Platform/UI/Spinner.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

LoadingOverlay::LoadingOverlay(QWidget* parent)
    : QWidget(parent)
    , spinner_(new platform::ui::Spinner(this))
    , status_(new QLabel(this))
{
    spinner_->setColor(Qt::white);
    const QSize base = spinner_->sizeHint();
    // Evaluated left to right, so 20 becomes 60 and then 30; 3 / 2 on its own would be the integer
    // 1.
    spinner_->setFixedSize(base * 3 / 2);
    status_->setFont(platform::ui::font(platform::ui::TextStyle::caption));
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, qRound(255 * 0.8)));
    status_->setPalette(palette);
    status_->setAlignment(Qt::AlignCenter);
    status_->hide();

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    // Equal stretches above and below centre the group. A hidden label takes no space, so the
    // spinner is then centred alone.
    column->addStretch(1);
    column->addWidget(spinner_, 0, Qt::AlignHCenter);
    column->addWidget(status_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void LoadingOverlay::setStatus(const QString& status)
{
    status_->setText(status);
    // An empty status leaves the spinner on its own.
    status_->setVisible(!status.isEmpty());
}

QString LoadingOverlay::status() const
{
    // isVisibleTo ignores whether the overlay itself is shown; isVisible would lose a status set
    // before the overlay appears.
    return status_->isVisibleTo(this) ? status_->text() : QString();
}

void LoadingOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.5)));
}

DropTargetOverlay::DropTargetOverlay(QWidget* parent) : QWidget(parent) {}

QRectF DropTargetOverlay::outlineRect(QSizeF size)
{
    // A 340 × 300 view gives a 300 × 260 rectangle at (20, 20).
    return QRectF(QPointF(0, 0), size).adjusted(20, 20, -20, -20);
}

void DropTargetOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.3)));
    painter.setRenderHint(QPainter::Antialiasing);
    const double lineWidth = 3;
    // Stroked inside the rectangle's edge.
    const QRectF outline = outlineRect(size()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QPen pen(Theme::Colors::controlAccent(), lineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The path runs 1.5 inside the outer edge, so its radius is 14.5 to keep the outer corner at
    // 16.
    painter.drawRoundedRect(outline, 16 - lineWidth / 2, 16 - lineWidth / 2);
}

} // namespace LumivexFeature
