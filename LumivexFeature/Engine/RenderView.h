#pragma once

#include <memory>

#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

// Where the engine's pictures are drawn (the player's render view). Called on
// the main thread only.
class RenderView {
public:
    virtual ~RenderView() = default;
    // Shows the image (nothing clears the view) and draws it at once.
    virtual void displayImage(std::shared_ptr<const platform::video::VideoImage> image) = 0;
};

} // namespace LumivexFeature
