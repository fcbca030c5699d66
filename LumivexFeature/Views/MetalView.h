#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QPointer>
#include <QTransform>
#include <QWidget>

#include "LumivexFeature/Engine/RenderView.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/TimerFactory.h"
#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

class MetalViewSurface;

// The view that shows the engine's current video frame, scaled to fit and
// centred on black. It draws only when asked: a draw whose frame is already
// on screen costs nothing. While its size changes it redraws continuously,
// and returns to drawing on demand a tenth of a second after the last change.
//
// Pictures go to the screen through an OpenGL surface that uploads BGRA
// textures; where no OpenGL context can be made the view paints them with
// QPainter. Main thread only.
class MetalView : public QWidget {
    Q_OBJECT

public:
    // `timers` must outlive the view; `useOpenGL` false forces painting,
    // true draws through OpenGL wherever a context can be made.
    explicit MetalView(QWidget* parent = nullptr, platform::TimerFactory& timers = platform::systemTimerFactory(),
                       bool useOpenGL = prefersOpenGL());
    ~MetalView() override;

    std::shared_ptr<const platform::video::VideoImage> currentFrame() const { return currentFrame_; }
    // Stores the frame; a different image object (or a change between none
    // and one) counts as a new frame, the same object again does not.
    void setCurrentFrame(std::shared_ptr<const platform::video::VideoImage> frame);
    void resetFrameSequence();
    void requestDraw() { draw(); }
    // The next draw renders even when `frame` is the image already shown.
    void setFrameForScrubbing(std::shared_ptr<const platform::video::VideoImage> frame);
    // Renders the current frame now unless it is already on screen.
    void draw();

    std::uint64_t frameSequence() const { return frameSequence_; }
    std::uint64_t lastRenderedSequence() const { return lastRenderedSequence_; }
    bool isResizing() const { return isResizing_; }
    bool usesOpenGL() const { return surface_ != nullptr; }
    // Renders made so far (draws that were not skipped).
    std::uint64_t renderCount() const { return renderCount_; }
    // The drawable's size in device pixels.
    platform::Size drawableSize() const;
    platform::AffineTransform cachedCombinedTransform() const { return cachedCombinedTransform_; }

    // The handle the engine keeps (weakly) as its render view.
    std::shared_ptr<RenderView> renderView() const { return renderView_; }

    // The aspect-fit scale followed by the centring translation, from image
    // to drawable pixels (y up).
    static platform::AffineTransform aspectFitTransform(const platform::Size& drawable, const platform::Size& image);
    // Whether a draw renders: a forced or live-resize draw always does, a
    // drawable of a new size does, otherwise only a frame not yet rendered.
    static bool shouldRender(bool forceRedraw, bool isResizing, const platform::Size& cachedDrawableSize,
                             const platform::Size& drawableSize, std::uint64_t lastRenderedSequence,
                             std::uint64_t frameSequence);
    // The whole pixels inside `area` (logical pixels): none for an area
    // that is not a proper rectangle.
    static QRect innerRect(const QRectF& area);
    // Whether OpenGL contexts can be made on this display (checked once).
    static bool isOpenGLAvailable();
    // Whether pictures are best drawn through OpenGL here: a context can be
    // made and a GPU renders it (a software rasteriser paints instead).
    static bool prefersOpenGL();
    // Whether the machine has a GPU render node (DRM) or an NVIDIA device.
    static bool hasGPUDevice();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class MetalViewSurface;

    void handleResize();
    // Tells the engine's side the size pictures are shown at.
    void publishPictureSize();
    // Where a picture that needs no scaling goes (widget coordinates), when
    // it needs none.
    std::optional<QPointF> unscaledPlacement(const platform::video::VideoImage& image, const QTransform& toWidget) const;
    void endResizeMode();
    void backingPropertiesChanged();
    void updateCachedTransforms(const platform::Size& imageSize);
    // Image buffer pixels (y down) to widget pixels (y down, logical).
    QTransform bufferToWidget(const platform::video::VideoImage& image);

    std::shared_ptr<const platform::video::VideoImage> currentFrame_;
    std::uint64_t frameSequence_ = 0;
    std::uint64_t lastRenderedSequence_ = 0;
    platform::Size cachedDrawableSize_ {0, 0};
    platform::Size cachedImageSize_ {0, 0};
    platform::AffineTransform cachedCombinedTransform_ {};
    bool forceRedraw_ = false;
    QRect lastDrawnBounds_;
    bool isResizing_ = false;
    std::unique_ptr<platform::Timer> resizeEndTimer_;
    std::unique_ptr<platform::Timer> continuousTimer_;

    platform::TimerFactory& timers_;
    MetalViewSurface* surface_ = nullptr;  // child; absent when painting
    std::shared_ptr<RenderView> renderView_;
    std::uint64_t renderCount_ = 0;
    platform::Logger log_ {"Lumivex", "Render"};
};

} // namespace LumivexFeature
