/*
 * Builds normalized stores from a holder on top of the stores made from its descriptor: one path
 * appends identity and location facts, the other chooses the timecode overload when a timecode is
 * there.
 */
#include "QVRMediaHolder/Core/CoreNormalized/MediaHolderCoreNormalized.h"

#include "QVRMediaHolder/Core/CoreNormalized/MediaDescriptorCoreNormalized.h"

namespace QVRMediaHolder {

CoreNormalizedStore makeCoreNormalizedStore(const MediaHolder& holder, const std::optional<std::string>& source)
{
    const MediaDescriptor& descriptor = holder.descriptor();
    CoreNormalizedStore store = makeCoreNormalizedStore(descriptor, source);
    // Both arms are existing const strings, so the reference binds without a copy; an arm
    // returning a temporary would make this a copy.
    const std::string& from = source ? *source : descriptor.probeBackend();
    store.addCandidate(CoreKey::assetId, CoreValue(holder.id().uuid().uuidString()), from);
    store.addCandidate(CoreKey::assetURI, CoreValue(holder.locator().description()), from);
    if (const auto& contentHash = holder.id().contentHash())
        store.addCandidate(CoreKey::assetFingerprint, CoreValue(*contentHash), from);
    return store;
}

CoreNormalizedStore makeCoreNormalizedStoreWithTimecode(const MediaHolder& holder,
                                                        const std::optional<std::string>& source)
{
    if (const auto& timecode = holder.timecode())
        return makeCoreNormalizedStore(holder.descriptor(), *timecode, source);
    return makeCoreNormalizedStore(holder.descriptor(), source);
}

} // namespace QVRMediaHolder
