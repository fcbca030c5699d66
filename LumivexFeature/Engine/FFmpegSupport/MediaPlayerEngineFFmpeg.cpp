// The engine's members that answer from its FFmpeg route.
#include "LumivexFeature/Engine/MediaPlayerEngine.h"

namespace LumivexFeature {

std::optional<ZOZEZizaz::FFmpegMediaInfo> MediaPlayerEngine::ffmpegMediaInfo() const
{
    return ffmpegState_ ? ffmpegState_->ffmpegMediaInfo() : std::nullopt;
}

bool MediaPlayerEngine::ffmpegHasAudio() const
{
    return ffmpegState_ && ffmpegState_->hasAudio();
}

} // namespace LumivexFeature
