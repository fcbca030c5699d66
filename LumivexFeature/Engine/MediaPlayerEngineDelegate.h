#pragma once

#include "LumivexFeature/Models/MediaError.h"

namespace LumivexFeature {

class MediaPlayerEngine;

// What the engine tells its owner. Each operation may be called from any
// thread; an owner touching window state hops to the main thread itself.
class MediaPlayerEngineDelegate {
public:
    virtual ~MediaPlayerEngineDelegate() = default;
    // The media ended with looping off; isPlaying is already false.
    virtual void engineDidFinishPlaying(MediaPlayerEngine& engine) = 0;
    // A played frame was drawn at this time (seconds).
    virtual void engineDidUpdateTime(MediaPlayerEngine& engine, double time) = 0;
    // A failure while the engine runs.
    virtual void engineDidEncounterError(MediaPlayerEngine& engine, const MediaError& error) = 0;
};

} // namespace LumivexFeature
