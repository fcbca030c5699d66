#pragma once

#include <memory>

#include "LumivexFeature/Models/WindowEngine.h"

namespace LumivexFeature {

// The window's engines are the application's playback engines: a factory that
// makes MediaPlayerEngine instances behind the WindowEngine interface.
std::shared_ptr<WindowEngineFactory> makeMediaPlayerEngineFactory();

// Makes that factory every window's default. Called once at start-up.
void installDefaultEngineFactory();

// Everything a player window needs registered before the first window opens:
// the engine factory and the waveform sources that exist in this build.
void installWindowStateServices();

} // namespace LumivexFeature
