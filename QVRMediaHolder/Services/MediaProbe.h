#pragma once

#include <set>
#include <string>

#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/MediaLocator.h"

namespace QVRMediaHolder {

// What every probe offers: an identity, the extensions and type identifiers
// it claims, and probing a location into a MediaDescriptor. Probes keep no
// state between calls and may be used from several threads at once.
class MediaProbe {
public:
    virtual ~MediaProbe() = default;

    // Short name of the probing backend; also the descriptor's probe backend.
    virtual std::string identifier() const = 0;
    virtual std::string displayName() const = 0;
    // Lower-case file-name extensions without the dot.
    virtual std::set<std::string> supportedExtensions() const = 0;
    // Uniform type identifiers; descriptive only.
    virtual std::set<std::string> supportedUTTypes() const = 0;

    // Examines the media at the location. Blocking: never call it on the main
    // thread. Throws MediaProbeError for the failures the probe recognises and
    // lets other errors pass unchanged.
    virtual MediaDescriptor probe(const MediaLocator& locator) const = 0;

    // Whether this probe should be used for the location: a location without
    // a local path is accepted; otherwise the lower-cased extension of the
    // path must be one of supportedExtensions(). No file access.
    virtual bool canHandle(const MediaLocator& locator) const;
};

} // namespace QVRMediaHolder
