/*
 * Maps each section to its title and back. The reverse lookup goes through the forward one, so the
 * titles are written down only once.
 */
#include "LumivexFeature/Inspector/InspectorSection.h"

namespace LumivexFeature {

std::string_view rawValue(InspectorSection section)
{
    switch (section) {
    case InspectorSection::identity: return "Identity";
    case InspectorSection::location: return "Location";
    case InspectorSection::container: return "Container";
    case InspectorSection::image: return "Image";
    case InspectorSection::videoTracks: return "Video Tracks";
    case InspectorSection::audioTracks: return "Audio Tracks";
    case InspectorSection::timecode: return "Timecode";
    case InspectorSection::coreNormalized: return "Core Normalized";
    case InspectorSection::analysis: return "Analysis State";
    }
    // A value outside the enumerators gives an empty view.
    return {};
}

std::optional<InspectorSection> inspectorSectionFromRawValue(std::string_view raw)
{
    // The titles are distinct and none is empty, so at most one section matches and empty text
    // finds none.
    for (InspectorSection section : allInspectorSections) {
        if (rawValue(section) == raw) {
            return section;
        }
    }
    return std::nullopt;
}

} // namespace LumivexFeature
