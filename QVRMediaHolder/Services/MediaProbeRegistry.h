#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "QVRMediaHolder/Services/MediaProbe.h"

namespace QVRMediaHolder {

// An ordered list of probes and a default probe; picks the probe for a
// location by the probes' canHandle(). Thread-safe.
class MediaProbeRegistry {
public:
    // The process-wide registry, made on first use.
    static MediaProbeRegistry& shared();

    // A registry holding the image probe and then the AVFoundation probe, with
    // another AVFoundation probe as default. The process uses shared(); a
    // separate registry serves tests and embedders.
    MediaProbeRegistry();
    MediaProbeRegistry(const MediaProbeRegistry&) = delete;
    MediaProbeRegistry& operator=(const MediaProbeRegistry&) = delete;

    // Appends the probe (no duplicate check).
    void registerProbe(std::shared_ptr<const MediaProbe> probe);
    void setDefault(std::shared_ptr<const MediaProbe> probe);
    // The first registered probe that can handle the location, else the
    // default probe, else a new AVFoundation probe. Never fails.
    std::shared_ptr<const MediaProbe> probeFor(const MediaLocator& locator) const;
    std::vector<std::shared_ptr<const MediaProbe>> registeredProbes() const;
    // probeFor(locator), then that probe's probe(); blocking, so never on the
    // main thread. The probe runs outside the registry's lock.
    MediaDescriptor probe(const MediaLocator& locator) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const MediaProbe>> probes_;
    std::shared_ptr<const MediaProbe> defaultProbe_;
};

} // namespace QVRMediaHolder
