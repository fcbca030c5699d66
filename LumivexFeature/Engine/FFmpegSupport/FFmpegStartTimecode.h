#pragma once

#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace LumivexFeature {

// The start timecode of a file on the FFmpeg route, by the same chain the
// platform probe runs: its timecode track, else a timecode tag of its first
// video stream or of its container, else the inferred default. A text that is
// not a timecode is passed over. Tags count at the picture rate (30 without
// video); a timecode track at its own rate when it states one.
QVRMediaHolder::TimecodeExtractionResult extractStartTimecode(const ZOZEZizaz::FFmpegMediaInfo& info);

} // namespace LumivexFeature
