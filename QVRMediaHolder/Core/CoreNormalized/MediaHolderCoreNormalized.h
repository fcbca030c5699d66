#pragma once

#include <optional>
#include <string>

#include "QVRMediaHolder/Core/CoreNormalized/CoreNormalizedStore.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace QVRMediaHolder {

// The holder's descriptor facts plus its identity and location: "core/asset.id"
// (the UUID text), "core/asset.uri" (the locator's description) and, when the
// identity has a content hash, "core/asset.fingerprint". The asset facts carry
// the same source as the descriptor facts. No timecode facts, even when the
// holder has a timecode result.
CoreNormalizedStore makeCoreNormalizedStore(const MediaHolder& holder,
                                            const std::optional<std::string>& source = std::nullopt);

// The descriptor facts with the holder's timecode facts when it has a
// timecode result; the descriptor facts alone otherwise. No asset facts.
CoreNormalizedStore makeCoreNormalizedStoreWithTimecode(const MediaHolder& holder,
                                                        const std::optional<std::string>& source = std::nullopt);

} // namespace QVRMediaHolder
