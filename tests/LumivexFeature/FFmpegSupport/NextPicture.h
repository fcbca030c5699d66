#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "LumivexFeature/Engine/FFmpegRoute.h"

namespace ffmpegtest {

// What the frame clock would take next, once it is no longer pending (the
// picture feed may still be decoding it): the picture, or null at the end of
// the video. Waits at most `bound` (a loaded machine, not a timing).
inline std::shared_ptr<platform::media::PixelBuffer> nextPicture(LumivexFeature::FFmpegRoute& route,
                                                                 std::chrono::seconds bound = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto next = route.takeNextPicture();
        if (!next.pending)
            return std::move(next.picture);
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the next picture stayed pending";
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace ffmpegtest
