#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace LumivexFeature {

// The inspector's nine collapsible sections. The raw values are the section
// titles; the declaration order (also that of allCases) is not the order the
// panel shows them in.
enum class InspectorSection {
    identity,
    location,
    container,
    image,
    videoTracks,
    audioTracks,
    timecode,
    coreNormalized,
    analysis,
};

inline constexpr std::array<InspectorSection, 9> allInspectorSections{
    InspectorSection::identity,    InspectorSection::location,    InspectorSection::container,
    InspectorSection::image,       InspectorSection::videoTracks, InspectorSection::audioTracks,
    InspectorSection::timecode,    InspectorSection::coreNormalized, InspectorSection::analysis,
};

std::string_view rawValue(InspectorSection section);
// The section whose title is exactly `raw` (case-sensitive); none otherwise.
std::optional<InspectorSection> inspectorSectionFromRawValue(std::string_view raw);

} // namespace LumivexFeature
