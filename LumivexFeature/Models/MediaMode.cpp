/*
 * Asks the holder for its type in a fixed order, where the first yes wins, and spells each mode as
 * a literal.
 */
#include "LumivexFeature/Models/MediaMode.h"

#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

MediaMode MediaMode::from(const QVRMediaHolder::MediaHolder& holder)
{
    if (holder.isVideo()) {
        return video;
    }
    if (holder.isAudioOnly()) {
        return audioOnly;
    }
    if (holder.isImage()) {
        return image;
    }
    return empty;
}

std::string_view MediaMode::name() const
{
    switch (value_) {
    case empty: return "empty";
    case video: return "video";
    case audioOnly: return "audioOnly";
    case image: return "image";
    }
    // Only a value outside the four enumerators gets here.
    return "empty";
}

} // namespace LumivexFeature
