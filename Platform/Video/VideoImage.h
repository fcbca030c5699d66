#pragma once

#include <memory>

#include "Platform/Foundation/Geometry.h"
#include "Platform/Media/PixelBuffer.h"

namespace platform::video {

// An immutable picture for drawing: a pixel buffer seen through an affine
// transform. Images are shared handles; two images are the same image only
// when they are the same object (compare the pointers), never by content.
//
// A YUV buffer ('420v', 'y420') is converted to BGRA at most once, however
// many images share it and whichever thread asks first; converting is meant to
// happen where the image is made, off the main thread (prepareBGRA()).
class VideoImage {
public:
    // An image of the whole buffer at its display aspect: extent
    // (0, 0, width × pixel aspect, height), the pixels widened by the
    // buffer's pixel aspect; nothing for a null buffer.
    static std::shared_ptr<const VideoImage> make(std::shared_ptr<media::PixelBuffer> pixelBuffer);

    const std::shared_ptr<media::PixelBuffer>& pixelBuffer() const;
    // The buffer's rectangle through the transform.
    Rect extent() const { return extent_; }
    const AffineTransform& transform() const { return transform_; }

    // A new image: this one followed by `transform`. Shares the pixels (and
    // their BGRA conversion) with this one.
    std::shared_ptr<const VideoImage> transformed(const AffineTransform& transform) const;

    // The pixels as 'BGRA': the buffer itself when it is BGRA, else its
    // conversion through the buffer's YCbCr matrix (when it names none,
    // BT.709 for pictures wider than 1024 or taller than 576 pixels, BT.601
    // below; video range), made on first use. Nothing when the
    // format cannot be converted.
    std::shared_ptr<media::PixelBuffer> bgraPixelBuffer() const;
    // Converts now (call it on the thread that makes the image).
    void prepareBGRA() const { (void)bgraPixelBuffer(); }
    // Whether bgraPixelBuffer() returns without converting.
    bool isBGRAReady() const;

    struct Source;

private:
    VideoImage(std::shared_ptr<Source> source, const Rect& extent, const AffineTransform& transform);

    std::shared_ptr<Source> source_;
    Rect extent_;
    AffineTransform transform_;
};

} // namespace platform::video
