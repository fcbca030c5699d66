#pragma once

#include <optional>
#include <string>

#include "QVRMediaHolder/Core/CoreNormalized/CoreNormalizedStore.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/ExtendedProbeResult.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"

namespace QVRMediaHolder {

// Normalized metadata of a probed item. Every builder makes a new store and
// adds exactly one candidate per fact it knows, so each filled key is resolved
// to that candidate and no key conflicts.
//
// Descriptor facts carry `source` without confidence, or the descriptor's
// probe backend ("AVFoundation", "ImageIO") when no source is given. Only the
// primary video and audio tracks are described; further tracks only count.
// A width or height that is not a finite 64-bit number, and a file size
// above the signed 64-bit range, are left out rather than wrapped.
CoreNormalizedStore makeCoreNormalizedStore(const MediaDescriptor& descriptor,
                                            const std::optional<std::string>& source = std::nullopt);

// The descriptor's store plus the five timecode facts, whose source is always
// "avfoundation:" + the timecode's source kind, with the timecode's
// confidence, whatever `source` says.
CoreNormalizedStore makeCoreNormalizedStore(const MediaDescriptor& descriptor, const TimecodeExtractionResult& timecode,
                                            const std::optional<std::string>& source = std::nullopt);

// The five timecode facts of `timecode`, each from `from` with the
// timecode's confidence.
void addTimecodeFacts(CoreNormalizedStore& store, const TimecodeExtractionResult& timecode, const std::string& from);

// The descriptor's store with the result's timecode facts.
CoreNormalizedStore makeCoreNormalizedStore(const ExtendedProbeResult& result,
                                            const std::optional<std::string>& source = std::nullopt);

} // namespace QVRMediaHolder
