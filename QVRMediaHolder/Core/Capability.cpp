/*
 * Turns a capability set into readable text by walking a fixed table of flags and names. The table
 * order, not the bit order or the order of insertion, sets the order of the output.
 */
#include "QVRMediaHolder/Core/Capability.h"

#include <array>
#include <string_view>
#include <utility>

namespace QVRMediaHolder {

std::string Capability::description() const
{
    // The array size is spelled out, so a new row needs a new count. Flags without a row are left
    // out silently: a set holding just reversePlayback prints as "Capability[]", like the empty
    // set.
    static constexpr std::array<std::pair<Capability, std::string_view>, 13> named{{
        {videoPlayback, "videoPlayback"},
        {audioPlayback, "audioPlayback"},
        {randomFrameAccess, "randomFrameAccess"},
        {frameAccurateSeeking, "frameAccurateSeeking"},
        {waveformAvailable, "waveformAvailable"},
        {peakAvailable, "peakAvailable"},
        {keyframeIndexAvailable, "keyframeIndexAvailable"},
        {colorProfileInspection, "colorProfileInspection"},
        {hdrMetadata, "hdrMetadata"},
        {avFoundationBacked, "avFoundationBacked"},
        {rawBacked, "rawBacked"},
        {timecodeAvailable, "timecodeAvailable"},
        {timecodeInferable, "timecodeInferable"},
    }};
    std::string text = "Capability[";
    bool first = true;
    for (const auto& [flag, name] : named) {
        if (!contains(flag))
            continue;
        // A raw value of 3 gives "Capability[videoPlayback, audioPlayback]".
        if (!first)
            text += ", ";
        text += name;
        first = false;
    }
    text += "]";
    return text;
}

} // namespace QVRMediaHolder
