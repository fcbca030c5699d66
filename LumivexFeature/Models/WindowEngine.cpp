/*
 * Holds one process-wide engine factory, with a mutex guarding each read and replacement.
 */
#include "LumivexFeature/Models/WindowEngine.h"

#include <mutex>

namespace LumivexFeature {

namespace {

struct DefaultFactory {
    std::mutex mutex;
    std::shared_ptr<WindowEngineFactory> factory;
};

DefaultFactory& defaultSlot()
{
    static DefaultFactory slot;
    return slot;
}

} // namespace

void WindowEngineFactory::setDefault(std::shared_ptr<WindowEngineFactory> factory)
{
    auto& slot = defaultSlot();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}

std::shared_ptr<WindowEngineFactory> WindowEngineFactory::defaultFactory()
{
    auto& slot = defaultSlot();
    std::lock_guard lock(slot.mutex);
    // The copy is made under the lock and keeps the factory alive if another replaces it; null
    // until one is set.
    return slot.factory;
}

} // namespace LumivexFeature
