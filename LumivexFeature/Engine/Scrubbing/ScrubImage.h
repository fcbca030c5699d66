#pragma once

#include <memory>

#include "Platform/Video/VideoImage.h"

namespace LumivexFeature {

// A decoded scrub picture: a shared, immutable image over the decoder's own
// pixel buffer (never copied while cached).
using ScrubImage = std::shared_ptr<const platform::video::VideoImage>;

} // namespace LumivexFeature
