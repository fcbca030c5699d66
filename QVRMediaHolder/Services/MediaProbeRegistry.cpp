/*
 * Keeps probes in a list guarded by one mutex and picks the first that accepts a location. A
 * lookup copies the list and the default under the lock, then asks the copies in order with the
 * lock released. The copied shared pointers keep the probes alive through the call, even if the
 * default is replaced meanwhile.
 */
#include "QVRMediaHolder/Services/MediaProbeRegistry.h"

#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"
#include "QVRMediaHolder/Services/ImageMediaProbe.h"

namespace QVRMediaHolder {

MediaProbeRegistry& MediaProbeRegistry::shared()
{
    static MediaProbeRegistry registry;
    return registry;
}

MediaProbeRegistry::MediaProbeRegistry()
{
    // List order is priority, since probeFor() takes the first match: a probe registered later
    // gets only the locations these two decline.
    probes_.push_back(std::make_shared<const ImageMediaProbe>());
    probes_.push_back(std::make_shared<const AVFoundationMediaProbe>());
    defaultProbe_ = std::make_shared<const AVFoundationMediaProbe>();
}

void MediaProbeRegistry::registerProbe(std::shared_ptr<const MediaProbe> probe)
{
    // A null entry would be dereferenced by probeFor(), so it is dropped here; a null default is
    // allowed, because probeFor() tests it.
    if (!probe)
        return;
    std::lock_guard lock(mutex_);
    probes_.push_back(std::move(probe));
}

void MediaProbeRegistry::setDefault(std::shared_ptr<const MediaProbe> probe)
{
    std::lock_guard lock(mutex_);
    defaultProbe_ = std::move(probe);
}

std::shared_ptr<const MediaProbe> MediaProbeRegistry::probeFor(const MediaLocator& locator) const
{
    // canHandle() is pure and touches no file, but it is still the probe's
    // code: ask it outside the lock, on a copy of the list.
    std::vector<std::shared_ptr<const MediaProbe>> probes;
    std::shared_ptr<const MediaProbe> fallback;
    {
        std::lock_guard lock(mutex_);
        probes = probes_;
        fallback = defaultProbe_;
    }
    for (const auto& probe : probes) {
        if (probe->canHandle(locator))
            return probe;
    }
    if (fallback)
        return fallback;
    return std::make_shared<const AVFoundationMediaProbe>();
}

std::vector<std::shared_ptr<const MediaProbe>> MediaProbeRegistry::registeredProbes() const
{
    std::lock_guard lock(mutex_);
    return probes_;
}

MediaDescriptor MediaProbeRegistry::probe(const MediaLocator& locator) const
{
    return probeFor(locator)->probe(locator);
}

} // namespace QVRMediaHolder
