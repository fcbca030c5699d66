/*
 * Shows the latest video frame fitted and centred on black, through an OpenGL child widget when
 * one was asked for and can be made, otherwise with QPainter. Frames arrive through the engine
 * handle, which stores the frame and calls draw(); draw() decides whether a repaint is due and
 * merely schedules it, so the pixels are produced later in paintGL or paintEvent. Both paths take
 * their geometry from bufferToWidget. Frame sequence numbers and the cached drawable size tell
 * draw() what is due, and a resize or a screen change clears that size and forces a redraw.
 */
#include "LumivexFeature/Views/MetalView.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include <QEvent>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QTransform>

namespace LumivexFeature {

using platform::AffineTransform;
using platform::Size;

namespace {

// Qt takes the six numbers in this order for x' = a*x + c*y + tx and y' = b*x + d*y + ty, so
// products of the results apply from left to right.
QTransform toQt(const AffineTransform& t)
{
    return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty);
}

// The engine's weak handle on the view: gone with the view.
class RenderViewHandle final : public RenderView {
public:
    explicit RenderViewHandle(MetalView* view)
        : view_(view)
    {
    }
    // Runs on the caller's thread and goes straight into the widget, and Qt allows widgets to be
    // used on the GUI thread only.
    void displayImage(std::shared_ptr<const platform::video::VideoImage> image) override
    {
        if (!view_)
            return;
        view_->setCurrentFrame(std::move(image));
        view_->draw();
    }
    // The drawable size can be fractional on a scaled screen: 1001 points at ratio 1.25 give
    // 1251.25, published as 1251.
    void publishPictureSize(const Size& drawable)
    {
        setPictureSize(static_cast<int>(std::lround(drawable.width)), static_cast<int>(std::lround(drawable.height)));
    }

private:
    QPointer<MetalView> view_;
};

const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 uv;
void main() {
    uv = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// The texture holds the BGRA bytes as RGBA; the swizzle puts them back.
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D frame;
varying vec2 uv;
void main() {
    gl_FragColor = vec4(texture2D(frame, uv).bgr, 1.0);
}
)";

} // namespace

// The OpenGL surface filling the view: clears to black and draws the view's
// current frame through its cached transform.
class MetalViewSurface final : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    explicit MetalViewSurface(MetalView* owner)
        : QOpenGLWidget(owner)
        , owner_(owner)
    {
        // Mouse events pass through to the MetalView underneath, which the surface covers
        // completely.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // GL objects can only be deleted with their context current, and there is no context if the
    // surface was never initialised. QWidget deletes this child after the owner's own members are
    // gone, so nothing here may reach through owner_.
    ~MetalViewSurface() override
    {
        if (!context())
            return;
        makeCurrent();
        if (texture_)
            glDeleteTextures(1, &texture_);
        program_.reset();
        doneCurrent();
    }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        program_ = std::make_unique<QOpenGLShaderProgram>();
        program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
        program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
        // Attribute locations take effect at link time, so they are bound before link(); paintGL
        // relies on 0 and 1.
        program_->bindAttributeLocation("position", 0);
        program_->bindAttributeLocation("texCoord", 1);
        if (!program_->link()) {
            owner_->log_.error("Render error: %s", program_->log().toStdString());
            // An empty program_ makes paintGL stop after clearing to black.
            program_.reset();
        }
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // The default minifying filter expects mipmaps, which are never uploaded here; without
        // this line the texture would be incomplete and sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }

    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        auto image = owner_->currentFrame();
        if (!image || !program_)
            return;
        auto pixels = image->bgraPixelBuffer();
        if (!pixels || pixels->width() <= 0 || pixels->height() <= 0)
            return;
        glBindTexture(GL_TEXTURE_2D, texture_);
        // The texture is refilled only for another image, so repaints during a resize reuse it.
        // Holding uploaded_ keeps that image alive, so a new image cannot turn up at the same
        // address and be taken for the old one.
        if (image != uploaded_) {
            upload(*pixels);
            uploaded_ = image;
        }
        const QTransform toWidget = owner_->bufferToWidget(*image);
        const double w = width();
        const double h = height();
        const double bw = pixels->width();
        const double bh = pixels->height();
        // Top left, top right, bottom left, bottom right: the order a triangle strip needs for two
        // triangles forming the quad, and the order of texCoords below. Mapping all four corners
        // lets a rotated picture work too.
        const QPointF corners[4] = {toWidget.map(QPointF(0, 0)), toWidget.map(QPointF(bw, 0)),
                                    toWidget.map(QPointF(0, bh)), toWidget.map(QPointF(bw, bh))};
        GLfloat positions[8];
        for (int i = 0; i < 4; ++i) {
            // Widget coordinates become clip coordinates from -1 to 1, with y turned upwards. In a
            // widget 800 wide, x = 200 gives 200 / 800 * 2 - 1 = -0.5; y = 0 gives 1, the top
            // edge.
            positions[2 * i] = static_cast<GLfloat>(corners[i].x() / w * 2 - 1);
            positions[2 * i + 1] = static_cast<GLfloat>(1 - corners[i].y() / h * 2);
        }
        const GLfloat texCoords[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        program_->bind();
        program_->setUniformValue("frame", 0);
        glActiveTexture(GL_TEXTURE0);
        // No buffer object is used: GL reads these local arrays during glDrawArrays, so they must
        // stay in scope until then.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        program_->release();
    }

private:
    // Needs the context current and the texture bound. The base address is read only between lock
    // and unlock, and glTexImage2D copies the pixels before it returns, so the buffer can be
    // unlocked straight away.
    void upload(platform::media::PixelBuffer& pixels)
    {
        pixels.lockBaseAddress(platform::media::PixelBuffer::readOnly);
        const int width = pixels.width();
        const int height = pixels.height();
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // The upload describes rows with no gap between them. A picture 100 wide has 400 bytes a
        // row; if the buffer uses 448, passing it directly would shift each row further sideways.
        if (pixels.bytesPerRow() == rowBytes) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.baseAddress());
        } else {
            // Rows are padded: copy them tight once.
            staging_.resize(rowBytes * static_cast<std::size_t>(height));
            for (int y = 0; y < height; ++y)
                std::copy_n(pixels.baseAddress() + static_cast<std::size_t>(y) * pixels.bytesPerRow(), rowBytes,
                            staging_.data() + static_cast<std::size_t>(y) * rowBytes);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, staging_.data());
        }
        pixels.unlockBaseAddress(platform::media::PixelBuffer::readOnly);
    }

    MetalView* owner_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    GLuint texture_ = 0;
    std::shared_ptr<const platform::video::VideoImage> uploaded_;
    std::vector<std::uint8_t> staging_;
};

// The surface is made only when it is both asked for and available; otherwise surface_ stays null
// and paintEvent does the drawing. The picture size is published at once so the handle has one
// before the first resize.
MetalView::MetalView(QWidget* parent, platform::TimerFactory& timers, bool useOpenGL)
    : QWidget(parent)
    , timers_(timers)
    , renderView_(std::make_shared<RenderViewHandle>(this))
{
    setAutoFillBackground(false);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
    // exposed region itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    if (useOpenGL && isOpenGLAvailable()) {
        surface_ = new MetalViewSurface(this);
        surface_->setGeometry(rect());
    }
    publishPictureSize();
}

void MetalView::publishPictureSize()
{
    // The cast holds because the constructor always creates renderView_ as a RenderViewHandle.
    static_cast<RenderViewHandle&>(*renderView_).publishPictureSize(drawableSize());
}

MetalView::~MetalView() = default;

namespace {

struct OpenGLSupport {
    bool available = false;
    bool software = false;  // a rasteriser on the CPU (llvmpipe, softpipe, swrast)
};

// Probes once per process by making a real context current on an offscreen surface, then keeps the
// answer. Each failed step returns early with both flags false. The renderer's name can only be
// asked for while the context is current.
const OpenGLSupport& openGLSupport()
{
    static const OpenGLSupport support = [] {
        OpenGLSupport result;
        // The offscreen platform can hand out a GL context when an X display
        // is around, but it has no window system to present a GL widget and
        // crashes flushing one: it draws with the painter instead.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            return result;
        QOpenGLContext context;
        if (!context.create())
            return result;
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface))
            return result;
        const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
        result.software = name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast")
            || name.contains("software");
        context.doneCurrent();
        result.available = true;
        return result;
    }();
    return support;
}

} // namespace

bool MetalView::isOpenGLAvailable()
{
    return openGLSupport().available;
}

bool MetalView::prefersOpenGL()
{
    // A software rasteriser composes the whole window through OpenGL once a
    // GL surface is in it, every frame, and costs several times what
    // painting a picture already at the view's size does. Without a GPU
    // device there is no other kind, and the window opens without loading
    // the GL driver at all.
    static const bool gpu = hasGPUDevice();
    return gpu && openGLSupport().available && !openGLSupport().software;
}

bool MetalView::hasGPUDevice()
{
    std::error_code error;
    // With an error code, a missing /dev/dri yields an empty iteration instead of an exception.
    // Render nodes such as renderD128 count; card0 does not.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return std::filesystem::exists("/dev/nvidia0", error);
}

void MetalView::setCurrentFrame(std::shared_ptr<const platform::video::VideoImage> frame)
{
    // Frames are compared by pointer: handing over the same one again leaves the sequence alone,
    // and a later draw() has nothing new to render. Storing a frame does not draw it.
    if (frame != currentFrame_)
        ++frameSequence_;
    currentFrame_ = std::move(frame);
}

void MetalView::resetFrameSequence()
{
    // With both at zero no frame counts as pending, so draw() waits for a new frame, a forced
    // redraw or a size change.
    frameSequence_ = 0;
    lastRenderedSequence_ = 0;
}

void MetalView::setFrameForScrubbing(std::shared_ptr<const platform::video::VideoImage> frame)
{
    // Bumped even when the frame is the one already held, so the next draw() renders it again. A
    // different frame advances the sequence by two, which is harmless as it is only tested for
    // being ahead.
    ++frameSequence_;
    setCurrentFrame(std::move(frame));
}

Size MetalView::drawableSize() const
{
    // Device pixels, not Qt's logical ones: a view 800 by 600 at ratio 2 gives 1600 by 1200.
    const double ratio = devicePixelRatioF();
    return Size {width() * ratio, height() * ratio};
}

// The smaller of the two ratios keeps the whole picture visible, and the rest is split evenly. A
// 1920x1080 image in an 800x600 drawable gets s = min(0.417, 0.556) = 0.417, becomes 800x450, and
// has tx = 0 and ty = 75. An image without area gives identity, which avoids dividing by zero.
AffineTransform MetalView::aspectFitTransform(const Size& drawable, const Size& image)
{
    if (image.width <= 0 || image.height <= 0)
        return AffineTransform::identity();
    const double s = std::min(drawable.width / image.width, drawable.height / image.height);
    // Clamped at zero so that rounding in s * width cannot produce a slightly negative margin.
    const double tx = std::max(drawable.width - s * image.width, 0.0) * 0.5;
    const double ty = std::max(drawable.height - s * image.height, 0.0) * 0.5;
    return AffineTransform {s, 0, 0, s, tx, ty};
}

bool MetalView::shouldRender(bool forceRedraw, bool isResizing, const Size& cachedDrawableSize, const Size& drawableSize,
                             std::uint64_t lastRenderedSequence, std::uint64_t frameSequence)
{
    // A zero cached size means nothing is cached, not that the size changed; whoever clears it
    // sets forceRedraw_ as well.
    const bool required = forceRedraw || isResizing
        || (cachedDrawableSize != Size::zero() && cachedDrawableSize != drawableSize);
    return required || lastRenderedSequence < frameSequence;
}

void MetalView::updateCachedTransforms(const Size& imageSize)
{
    const Size drawable = drawableSize();
    if (drawable == cachedDrawableSize_ && imageSize == cachedImageSize_)
        return;
    cachedDrawableSize_ = drawable;
    cachedImageSize_ = imageSize;
    cachedCombinedTransform_ = aspectFitTransform(drawable, imageSize);
}

void MetalView::draw()
{
    const bool force = forceRedraw_;
    forceRedraw_ = false;
    const Size drawable = drawableSize();
    if (!currentFrame_)
        return;
    const std::uint64_t sequence = frameSequence_;
    // Returns before the sequence is marked as rendered, so the frame stays pending until the view
    // has a size.
    if (drawable.width < 1 || drawable.height < 1)
        return;  // nothing to draw into yet
    if (!shouldRender(force, isResizing_, cachedDrawableSize_, drawable, lastRenderedSequence_, sequence))
        return;
    lastRenderedSequence_ = sequence;
    const platform::Rect extent = currentFrame_->extent();
    updateCachedTransforms(Size {extent.width(), extent.height()});
    ++renderCount_;
    // update() only queues a paint, and Qt merges several of them into one, so renderCount_ counts
    // requests rather than finished paints.
    if (surface_)
        surface_->update();
    else
        update();
}

// Maps buffer pixels to logical widget coordinates in four steps, applied left to right: flip to
// y-up, the image's own transform, the fit into device pixels, then back to y-down divided by the
// ratio. For a 1920x1080 buffer with an identity transform in a 960x600 view at ratio 2, the fit
// is s = 1, ty = 60; the buffer's top left goes to y = 1080, then 1140, then (1200 - 1140) / 2 =
// 30.
QTransform MetalView::bufferToWidget(const platform::video::VideoImage& image)
{
    const auto& buffer = image.pixelBuffer();
    const double bufferHeight = buffer ? buffer->height() : 0;
    const platform::Rect extent = image.extent();
    // Refreshed here too, since Qt may ask for a paint after a resize before draw() has run.
    updateCachedTransforms(Size {extent.width(), extent.height()});
    const double ratio = devicePixelRatioF();
    const double drawableHeight = drawableSize().height;
    // Buffer rows run downwards; images and the drawable are y-up.
    const QTransform flipBuffer(1, 0, 0, -1, 0, bufferHeight);
    const QTransform toLogical(1 / ratio, 0, 0, -1 / ratio, 0, drawableHeight / ratio);
    return flipBuffer * toQt(image.transform()) * toQt(cachedCombinedTransform_) * toLogical;
}

void MetalView::paintEvent(QPaintEvent* event)
{
    if (surface_)
        return;  // the surface covers the view
    QPainter painter(this);
    auto pixels = currentFrame_ ? currentFrame_->bgraPixelBuffer() : nullptr;
    if (!pixels || pixels->width() <= 0 || pixels->height() <= 0) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    pixels->lockBaseAddress(platform::media::PixelBuffer::readOnly);
    // This QImage wraps the buffer's memory without copying it, so the lock is held until
    // painter.end() below. RGB32 ignores the fourth byte of each pixel.
    QImage frame(pixels->baseAddress(), pixels->width(), pixels->height(),
                 static_cast<qsizetype>(pixels->bytesPerRow()), QImage::Format_RGB32);
    const QTransform toWidget = bufferToWidget(*currentFrame_);
    const auto place = unscaledPlacement(*currentFrame_, toWidget);
    const double ratio = devicePixelRatioF();
    const QRectF picture = place ? QRectF(*place, QSizeF(pixels->width() / ratio, pixels->height() / ratio))
                                 : toWidget.mapRect(QRectF(0, 0, pixels->width(), pixels->height()));
    // Black only around the picture, so that each pixel is written once. A
    // picture that is not upright on the view covers no rectangle.
    const bool upright = toWidget.isAffine() && toWidget.m12() == 0 && toWidget.m21() == 0;
    // An empty rectangle subtracts nothing, so a rotated or sheared picture gets black under the
    // whole exposed area first.
    const QRegion around = QRegion(event->rect()).subtracted(upright ? innerRect(picture) : QRect());
    for (const QRect& r : around)
        painter.fillRect(r, Qt::black);
    if (place) {
        // Made at the size it is shown at: copied as it is, pixel for pixel.
        frame.setDevicePixelRatio(ratio);
        painter.drawImage(*place, frame);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(toWidget);
        painter.drawImage(QPointF(0, 0), frame);
    }
    painter.end();
    pixels->unlockBaseAddress(platform::media::PixelBuffer::readOnly);
}

// Rounds inwards: an area from 0.4 to 99.6 gives 1 to 99, so the partly covered edge pixels are
// painted black before the picture blends over them. An area holding no whole pixel gives an empty
// rectangle.
QRect MetalView::innerRect(const QRectF& area)
{
    // Edge pixels only partly inside (a scaled picture's smoothed edges)
    // stay out.
    const auto left = static_cast<int>(std::ceil(area.left()));
    const auto top = static_cast<int>(std::ceil(area.top()));
    const auto right = static_cast<int>(std::floor(area.right()));
    const auto bottom = static_cast<int>(std::floor(area.bottom()));
    if (!area.isValid() || right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

// Gives the logical position at which the buffer can be copied unscaled, or nothing if it is
// rotated, mirrored or more than one device pixel off in width or height.
std::optional<QPointF> MetalView::unscaledPlacement(const platform::video::VideoImage& image,
                                                    const QTransform& toWidget) const
{
    const auto& buffer = image.pixelBuffer();
    if (!buffer || !toWidget.isAffine() || toWidget.m12() != 0 || toWidget.m21() != 0)
        return std::nullopt;
    // The picture's corners in device pixels: within half a pixel of the
    // buffer's own size (rounding in the fit), it needs no scaling.
    const double ratio = devicePixelRatioF();
    const QRectF placed = toWidget.mapRect(QRectF(0, 0, buffer->width(), buffer->height()));
    if (toWidget.m11() <= 0 || toWidget.m22() <= 0 || std::abs(placed.width() * ratio - buffer->width()) > 1
        || std::abs(placed.height() * ratio - buffer->height()) > 1)
        return std::nullopt;
    // Snaps to whole device pixels so the copy is not resampled: at ratio 2, a left edge of 10.3
    // is 20.6 device pixels, rounded to 21 and returned as 10.5.
    return QPointF(std::round(placed.left() * ratio) / ratio, std::round(placed.top() * ratio) / ratio);
}

void MetalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (surface_)
        surface_->setGeometry(rect());
    publishPictureSize();
    handleResize();
}

// Each change of size restarts the 0.1 second end timer, while the 60 Hz timer is started once per
// run of changes. Resizes at 0, 0.05 and 0.08 seconds therefore end the mode at about 0.18. Both
// callbacks hold a QPointer, so one that fires after the view is gone does nothing.
void MetalView::handleResize()
{
    if (rect() == lastDrawnBounds_)
        return;
    lastDrawnBounds_ = rect();
    cachedDrawableSize_ = Size::zero();
    forceRedraw_ = true;
    if (!isResizing_) {
        isResizing_ = true;
        // Continuous drawing while the size changes; each draw renders.
        QPointer<MetalView> self(this);
        continuousTimer_ = timers_.scheduledTimer(1.0 / 60, true, [self] {
            if (self)
                self->draw();
        });
    }
    if (resizeEndTimer_)
        resizeEndTimer_->invalidate();
    QPointer<MetalView> self(this);
    resizeEndTimer_ = timers_.scheduledTimer(0.1, false, [self] {
        if (self && self->isResizing_)
            self->endResizeMode();
    });
}

void MetalView::endResizeMode()
{
    isResizing_ = false;
    if (continuousTimer_) {
        continuousTimer_->invalidate();
        continuousTimer_.reset();
    }
}

// A new scale changes the drawable size while the logical size may stay the same, in which case no
// resize event comes. Going from ratio 1 to 2, a view of 800x450 needs 1600x900 pixels.
void MetalView::backingPropertiesChanged()
{
    publishPictureSize();
    cachedDrawableSize_ = Size::zero();
    forceRedraw_ = true;
    draw();
}

bool MetalView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    bool backingChanged = event->type() == QEvent::ScreenChangeInternal;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    backingChanged = backingChanged || event->type() == QEvent::DevicePixelRatioChange;
#endif
    // A move to a screen of another scale redraws at the new drawable size.
    if (backingChanged)
        backingPropertiesChanged();
    return handled;
}

} // namespace LumivexFeature
