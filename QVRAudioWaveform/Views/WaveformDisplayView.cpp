/*
 * Combines the dB labels, the canvas, a busy column and a "no data" label in one widget and shows
 * those that fit the current state. Setters for data, generating state, progress and theme store
 * the value and call refresh(), which works out visibility, texts and geometry afresh from the
 * members. Playhead, duration and scrub callbacks go straight to the canvas, which holds them, and
 * cause no new layout. The view itself paints only the background, and its children draw on top.
 */
#include "QVRAudioWaveform/Views/WaveformDisplayView.h"

#include <cmath>

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "Platform/Foundation/CheckedInt.h"
#include "QVRAudioWaveform/Theme/WaveformFonts.h"
#include "QVRAudioWaveform/Views/DBScaleView.h"

namespace QVRAudioWaveform {

namespace {

// Indeterminate circular progress: an arc turning while shown.
class BusyIndicator final : public QWidget {
public:
    explicit BusyIndicator(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(32, 32);
        // 30 degrees every 50 ms makes a full turn in 12 ticks, or 600 ms.
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

    void setColor(const QColor& color)
    {
        color_ = color;
        update();
    }

protected:
    // The timer runs only between show and hide, so a hidden indicator causes no wake-ups.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(color_, 3);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // The 3-point pen reaches 1.5 points outside the box, so the inset keeps the stroke within
        // the widget.
        const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
        // drawArc() counts in sixteenths of a degree, counter-clockwise. Negating the start makes
        // the arc turn clockwise, and a span of 270 degrees leaves a quarter open.
        painter.drawArc(box, -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    QColor color_ = Qt::gray;
    int angle_ = 0;
};

void styleNote(QLabel* label, const QColor& color)
{
    label->setFont(WaveformFonts::caption());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
}

} // namespace

WaveformDisplayView::WaveformDisplayView(std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData,
                                         double playheadPosition, double duration, bool isGenerating,
                                         double progress, const WaveformTheme& theme,
                                         WaveformCanvas::ScrubStart onScrubStart, WaveformCanvas::Scrub onScrub,
                                         WaveformCanvas::ScrubEnd onScrubEnd, QWidget* parent)
    : QWidget(parent)
    , waveformData_(waveformData)
    , isGenerating_(isGenerating)
    , progress_(progress)
    , theme_(theme)
{
    setFocusPolicy(Qt::NoFocus);
    dbScaleView_ = new DBScaleView(theme_, this);
    dbScaleView_->setObjectName(QStringLiteral("dbScale"));
    // The member took its own copy of the pointer above, so moving the parameter away here leaves
    // waveformData_ intact and both share one data object.
    canvas_ = new WaveformCanvas(std::move(waveformData), playheadPosition, duration, true, theme_,
                                 std::move(onScrubStart), std::move(onScrub), std::move(onScrubEnd), this);
    canvas_->setObjectName(QStringLiteral("canvas"));

    generatingColumn_ = new QWidget(this);
    generatingColumn_->setObjectName(QStringLiteral("generating"));
    auto* column = new QVBoxLayout(generatingColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* spinner = new BusyIndicator(generatingColumn_);
    spinner->setColor(theme_.colors.secondaryText);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    generatingLabel_ = new QLabel(generatingColumn_);
    generatingLabel_->setObjectName(QStringLiteral("generatingText"));
    column->addWidget(generatingLabel_, 0, Qt::AlignHCenter);

    noDataLabel_ = new QLabel(noDataText(), this);
    noDataLabel_->setObjectName(QStringLiteral("noData"));

    // Comes last because it touches every child created above.
    refresh();
}

// The children have this view or one of its children as parent, so Qt deletes them and nothing
// needs freeing here.
WaveformDisplayView::~WaveformDisplayView() = default;

QString WaveformDisplayView::generatingText(double progress)
{
    // Not clamped: 0.456 shows 45 and 1.2 shows 120.
    const long long percent = platform::checkedInt64(progress * 100).value_or(0);
    return tr("Generating waveform... %1%").arg(percent);
}

QString WaveformDisplayView::noDataText()
{
    return tr("No waveform data");
}

WaveformDisplayView::Layout WaveformDisplayView::layout(const WaveformTheme& theme, double width, double height)
{
    const WaveformTheme::Metrics& m = theme.metrics;
    // A view smaller than its padding gets a height of 0 rather than a negative one; the width
    // below is treated alike.
    const double rowHeight = std::max(height - 2 * m.verticalPadding, 0.0);
    Layout result;
    double canvasLeft = m.horizontalPadding;
    if (theme.dbScale.isEnabled) {
        result.dbScale = QRectF(0, m.verticalPadding, theme.dbScale.labelWidth, rowHeight);
        // The label column and a gap of 4 replace the left padding. With width 300, padding 8 and
        // labels 30 wide, the canvas starts at 34 and is 300 - 34 - 8 = 258 wide.
        canvasLeft = theme.dbScale.labelWidth + 4;
    }
    const double canvasWidth = std::max(width - canvasLeft - m.horizontalPadding, 0.0);
    result.canvas = QRectF(canvasLeft, m.verticalPadding, canvasWidth, rowHeight);
    return result;
}

void WaveformDisplayView::setWaveformData(std::shared_ptr<const QVRMediaHolder::WaveformData> waveformData)
{
    waveformData_ = waveformData;
    canvas_->setWaveformData(std::move(waveformData));
    refresh();
}

void WaveformDisplayView::setPlayheadPosition(double position)
{
    canvas_->setPlayheadPosition(position);
}

void WaveformDisplayView::setDuration(double seconds)
{
    canvas_->setDuration(seconds);
}

void WaveformDisplayView::setGenerating(bool isGenerating)
{
    isGenerating_ = isGenerating;
    refresh();
}

void WaveformDisplayView::setProgress(double progress)
{
    progress_ = progress;
    refresh();
}

void WaveformDisplayView::setTheme(const WaveformTheme& theme)
{
    // Stored first, since both children are given the member; the final refresh() is needed
    // because padding and label width may have changed.
    theme_ = theme;
    dbScaleView_->setTheme(theme_);
    canvas_->setTheme(theme_);
    refresh();
}

void WaveformDisplayView::setOnScrubStart(WaveformCanvas::ScrubStart callback)
{
    canvas_->setOnScrubStart(std::move(callback));
}

void WaveformDisplayView::setOnScrub(WaveformCanvas::Scrub callback)
{
    canvas_->setOnScrub(std::move(callback));
}

void WaveformDisplayView::setOnScrubEnd(WaveformCanvas::ScrubEnd callback)
{
    canvas_->setOnScrubEnd(std::move(callback));
}

void WaveformDisplayView::refresh()
{
    // Only a null pointer counts as no data: an object without samples still shows the canvas,
    // just without bars. Exactly one of canvas, busy column and "no data" label is made visible.
    const bool hasData = waveformData_ != nullptr;
    const bool generating = !hasData && isGenerating_;

    dbScaleView_->setVisible(hasData && theme_.dbScale.isEnabled);
    canvas_->setVisible(hasData);
    generatingColumn_->setVisible(generating);
    noDataLabel_->setVisible(!hasData && !generating);

    // Fonts and text must be set before adjustSize() below, which measures them.
    styleNote(generatingLabel_, theme_.colors.secondaryText);
    styleNote(noDataLabel_, theme_.colors.secondaryText);
    generatingLabel_->setText(generatingText(progress_));

    const Layout parts = layout(theme_, width(), height());
    dbScaleView_->setGeometry(parts.dbScale.toRect());
    canvas_->setGeometry(parts.canvas.toRect());
    // Sized first, because the centring on the next line uses the resulting width and height.
    generatingColumn_->adjustSize();
    generatingColumn_->move((width() - generatingColumn_->width()) / 2, (height() - generatingColumn_->height()) / 2);
    noDataLabel_->adjustSize();
    noDataLabel_->move((width() - noDataLabel_->width()) / 2, (height() - noDataLabel_->height()) / 2);
    update();
}

void WaveformDisplayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The canvas leaves its surroundings transparent, so this fill is what shows between the bars.
    painter.fillRect(rect(), theme_.colors.background);
}

void WaveformDisplayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Children are placed by hand rather than by a Qt layout, so each new size needs this. Moving
    // them does not resize the view, so it does not recurse.
    refresh();
}

} // namespace QVRAudioWaveform
