#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Url.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace QVRMediaHolder {

class AVFoundationMediaProbe;

// Makes MediaHolders with fixed settings: no caller-chosen probe and the
// default validation. Every function blocks while probing; errors pass
// through unchanged.
struct MediaHolderFactory {
    MediaHolderFactory() = delete;

    // MediaHolder::createSecurityScoped (securityScoped) or MediaHolder::create.
    static std::shared_ptr<MediaHolder> create(const platform::Url& url, bool securityScoped);
    // MediaHolder::create with a file URL made from the path.
    static std::shared_ptr<MediaHolder> createFromPath(const std::string& path);
    // Probes through the bookmark with the AVFoundation probe and names the
    // holder after the file the bookmark resolves to; no access stays open.
    static std::shared_ptr<MediaHolder> createFromBookmark(const platform::Data& bookmark);
    // The same with a given AVFoundation probe (tests).
    static std::shared_ptr<MediaHolder> createFromBookmark(const platform::Data& bookmark,
                                                           const AVFoundationMediaProbe& probe);
};

} // namespace QVRMediaHolder
