/*
 * Shows one still picture, read on a pool thread when the view is shown or gets a different holder
 * while visible. startLoad() clears the old picture and queues the read; the worker posts its
 * result to the main executor, where finishLoad() stores it and asks for a repaint. The worker
 * uses its own copies and does not touch the view's members. phase() derives the state from image_
 * and isLoading_, and both the painting and the spinner follow it.
 */
#include "LumivexFeature/Views/ImageDisplayView.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>
#include <QShowEvent>
#include <QThreadPool>

#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/StillImageLoading.h"
#include "Platform/UI/Spinner.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/TextStyles.h"

namespace LumivexFeature {

namespace {

// Two null holders count as the same, a null and a non-null one as different. Otherwise the ids
// decide, so two separate objects can be equal.
bool sameIdentity(const std::shared_ptr<const QVRMediaHolder::MediaHolder>& a,
                  const std::shared_ptr<const QVRMediaHolder::MediaHolder>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->id() == b->id();
}

const QString& failureText()
{
    static const QString text = QStringLiteral("Failed to load image");
    return text;
}

constexpr double failureSymbolSize = 48;
constexpr double failureSpacing = 12;
// The platform's regular indeterminate indicator is 20 points across.
constexpr int spinnerSide = 20;

} // namespace

ImageDisplayView::ImageDisplayView(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder, Loader loader,
                                   platform::Executor* mainExecutor, QWidget* parent)
    : QWidget(parent)
    , holder_(std::move(holder))
    , loader_(loader ? std::move(loader) : Loader(&loadStillImage))
    , mainExecutor_(mainExecutor ? mainExecutor : &platform::mainExecutor())
{
    prepareStillImageReading();
    spinner_ = new platform::ui::Spinner(this);
    spinner_->setColor(Theme::Colors::controlAccent());
    const int side = static_cast<int>(spinnerSide * spinnerScale);
    spinner_->setFixedSize(side, side);
    layoutSpinner();
    updateSpinner();
}

ImageDisplayView::~ImageDisplayView()
{
    // A read still under way is of no use to anyone now.
    loadStop_.request_stop();
}

// A hidden view just stores the holder, since showEvent() will load it. A holder with the same id
// replaces the pointer but keeps the picture on screen.
void ImageDisplayView::setHolder(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder)
{
    const bool changed = !sameIdentity(holder_, holder);
    holder_ = std::move(holder);
    if (changed && isVisible())
        startLoad();
}

// A picture takes precedence over the loading flag, which works because startLoad() clears image_
// first. No picture and no load under way counts as failed.
ImageDisplayView::Phase ImageDisplayView::phase() const
{
    if (!image_.isNull())
        return Phase::shown;
    return isLoading_ ? Phase::loading : Phase::failed;
}

// Small images are enlarged too: 100 by 50 in an area of 800 by 600 gives a scale of min(8, 12) =
// 8, so 800 by 400 placed 100 below the top. An empty image or area gives an empty rectangle.
QRectF ImageDisplayView::aspectFitRect(const QSizeF& imageSize, const QRectF& area)
{
    if (imageSize.isEmpty() || area.isEmpty())
        return {};
    const double scale = std::min(area.width() / imageSize.width(), area.height() / imageSize.height());
    const QSizeF fitted = imageSize * scale;
    return {area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted};
}

void ImageDisplayView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the view is put on screen it loads afresh.
    if (!event->spontaneous())
        startLoad();
}

void ImageDisplayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutSpinner();
}

void ImageDisplayView::layoutSpinner()
{
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void ImageDisplayView::updateSpinner()
{
    spinner_->setVisible(phase() == Phase::loading);
}

void ImageDisplayView::startLoad()
{
    const std::uint64_t generation = ++generation_;
    // The previous load's picture will not be shown: its read ends early.
    loadStop_.request_stop();
    // A stop request cannot be withdrawn, so the new load needs a source of its own.
    loadStop_ = std::stop_source();
    image_ = QImage();
    // paintEvent() checks the scaled copy by size alone. If it were kept, a new picture with the
    // same target size would be drawn as the old one.
    scaled_ = QImage();
    isLoading_ = true;
    updateSpinner();
    update();
    Q_EMIT phaseChanged(Phase::loading);

    if (!holder_) {
        imageLogger().error("loadImage: holder is nil");
        // A missing holder takes the normal way out, so listeners get loading and then failed,
        // both before startLoad() returns.
        finishLoad(generation, std::nullopt);
        return;
    }

    // The worker keeps its own references; the view may be gone when it ends.
    QThreadPool::globalInstance()->start([holder = holder_, loader = loader_, executor = mainExecutor_,
                                          alive = std::weak_ptr<int>(alive_), view = this, generation,
                                          stop = loadStop_.get_token()] {
        std::optional<QImage> image;
        // A throwing loader counts as a failed load. The exception must not leave the pool thread,
        // and the result still has to be posted or the spinner would never stop.
        try {
            image = loader(*holder, stop);
        } catch (...) {
            image.reset();
        }
        executor->post([alive, view, generation, image = std::move(image)]() mutable {
            // Checked on the main thread, where the view is destroyed.
            if (alive.lock())
                view->finishLoad(generation, std::move(image));
        });
    });
}

void ImageDisplayView::finishLoad(std::uint64_t generation, std::optional<QImage> image)
{
    // A newer load has started since: its result is the one to show.
    if (generation != generation_)
        return;
    // With no usable image, image_ stays null from startLoad(), and phase() reports failed once
    // the flag below is cleared.
    if (image && !image->isNull())
        image_ = std::move(*image);
    isLoading_ = false;
    updateSpinner();
    update();
    Q_EMIT phaseChanged(phase());
}

void ImageDisplayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::Colors::background());

    switch (phase()) {
    case Phase::shown: {
        // The target is rounded to whole pixels, so the scaling below ignores the aspect ratio to
        // hit that exact size. Keeping the ratio could miss it by a pixel, and the size check
        // would then scale again on each repaint.
        const QRect target = aspectFitRect(image_.size(), rect()).toRect();
        if (target.isEmpty())
            return;
        // Scaled once per size, not on every repaint.
        if (scaled_.size() != target.size())
            scaled_ = image_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(target.topLeft(), scaled_);
        break;
    }
    case Phase::loading:
        break; // the spinner child draws itself
    case Phase::failed: {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QFont font = platform::ui::font(platform::ui::TextStyle::headline);
        const QFontMetricsF metrics(font);
        // Symbol, gap and text line are centred as one block. With a text height of 18 the block
        // is 78 high, so in a view 300 high it starts at 111 and the text at 171.
        const double total = failureSymbolSize + failureSpacing + metrics.height();
        const double top = (height() - total) / 2;
        static const platform::ui::Symbol photo(QStringLiteral("photo"));
        photo.paint(painter,
                    QRectF((width() - failureSymbolSize) / 2, top, failureSymbolSize, failureSymbolSize),
                    Theme::Colors::secondaryText());
        painter.setFont(font);
        painter.setPen(Theme::Colors::secondaryText());
        painter.drawText(QRectF(0, top + failureSymbolSize + failureSpacing, width(), metrics.height()),
                         Qt::AlignHCenter | Qt::AlignTop, failureText());
        break;
    }
    }
}

} // namespace LumivexFeature
