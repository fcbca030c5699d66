#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

// Where the engine's pictures are drawn (the player's render view). Called on
// the main thread only, except pictureSize().
class RenderView {
public:
    virtual ~RenderView() = default;
    // Shows the image (nothing clears the view) and draws it at once.
    virtual void displayImage(std::shared_ptr<const platform::video::VideoImage> image) = 0;

    // The largest picture the view can show without scaling it down, in
    // device pixels (0 × 0 until the view knows its size). Safe from any
    // thread: pictures can then be made at the size they are shown at.
    struct PictureSize {
        int width = 0;
        int height = 0;
    };
    PictureSize pictureSize() const
    {
        const std::uint64_t packed = pictureSize_.load(std::memory_order_relaxed);
        return PictureSize {static_cast<int>(packed >> 32), static_cast<int>(packed & 0xFFFFFFFFu)};
    }

protected:
    void setPictureSize(int width, int height)
    {
        const auto w = static_cast<std::uint64_t>(width > 0 ? width : 0);
        const auto h = static_cast<std::uint64_t>(height > 0 ? height : 0);
        pictureSize_.store((w << 32) | h, std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint64_t> pictureSize_ {0};
};

} // namespace LumivexFeature
