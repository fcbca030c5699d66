/*
 * Links each metadata key to its raw text and derives the namespace and property names from that
 * text. One table, indexed by the enumeration value, serves both directions: rawValue() reads it
 * by position and fromRawValue() searches it and turns the position back into a key. The group
 * functions return shared static arrays, which together hold each key once.
 */
#include "QVRMediaHolder/Core/CoreNormalized/CoreKey.h"

#include <vector>

#include "QVRMediaHolder/Core/Hasher.h"

namespace QVRMediaHolder {

namespace {

// Row order must match the Value enumeration: videoFPS has the value 10, so row 10 is
// "core/video.fps". A row out of place would silently give keys the wrong text, and a missing row
// would leave an empty text at the end.
constexpr std::array<std::string_view, CoreKey::caseCount> rawValues{{
    "core/asset.id",
    "core/asset.uri",
    "core/asset.fingerprint",
    "core/container.format",
    "core/container.duration_s",
    "core/container.size_bytes",
    "core/container.track_count",
    "core/video.codec",
    "core/video.width",
    "core/video.height",
    "core/video.fps",
    "core/video.scan",
    "core/video.bit_depth",
    "core/video.chroma",
    "core/audio.track_count",
    "core/audio.channels",
    "core/audio.sample_rate_hz",
    "core/audio.bit_depth",
    "core/timecode.start",
    "core/timecode.rate",
    "core/timecode.drop_frame",
    "core/timecode.source_kind",
    "core/timecode.source",
    "core/color.primaries",
    "core/color.transfer",
    "core/color.matrix",
    "core/color.range",
    "core/color.hdr",
}};

// Returns at least one piece, even for empty text, so propertyName() can call back() on the
// result. Adjacent separators give empty pieces. The pieces are views into `text` and are valid
// only as long as it is.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

} // namespace

std::optional<CoreKey> CoreKey::fromRawValue(std::string_view rawValue)
{
    // The cast is valid because the row index equals the enumeration value. A linear search is
    // enough for 28 rows.
    for (std::size_t i = 0; i < rawValues.size(); ++i)
        if (rawValues[i] == rawValue)
            return CoreKey(static_cast<Value>(i));
    return std::nullopt;
}

const std::array<CoreKey, CoreKey::caseCount>& CoreKey::allCases()
{
    // Written out by hand in declaration order, so a new key has to be added here, in the text
    // table and in its group below.
    static const std::array<CoreKey, caseCount> keys{{
        assetId,           assetURI,          assetFingerprint,   containerFormat,   containerDurationSeconds,
        containerSizeBytes, containerTrackCount, videoCodec,      videoWidth,        videoHeight,
        videoFPS,          videoScan,         videoBitDepth,      videoChroma,       audioTrackCount,
        audioChannels,     audioSampleRateHz, audioBitDepth,      timecodeStart,     timecodeRate,
        timecodeDropFrame, timecodeSourceKind, timecodeSource,    colorPrimaries,    colorTransfer,
        colorMatrix,       colorRange,        colorHDR,
    }};
    return keys;
}

const std::array<CoreKey, 3>& CoreKey::assetKeys()
{
    static const std::array<CoreKey, 3> keys{{assetId, assetURI, assetFingerprint}};
    return keys;
}

const std::array<CoreKey, 4>& CoreKey::containerKeys()
{
    static const std::array<CoreKey, 4> keys{
        {containerFormat, containerDurationSeconds, containerSizeBytes, containerTrackCount}};
    return keys;
}

const std::array<CoreKey, 7>& CoreKey::videoKeys()
{
    static const std::array<CoreKey, 7> keys{
        {videoCodec, videoWidth, videoHeight, videoFPS, videoScan, videoBitDepth, videoChroma}};
    return keys;
}

const std::array<CoreKey, 4>& CoreKey::audioKeys()
{
    static const std::array<CoreKey, 4> keys{{audioTrackCount, audioChannels, audioSampleRateHz, audioBitDepth}};
    return keys;
}

const std::array<CoreKey, 5>& CoreKey::timecodeKeys()
{
    static const std::array<CoreKey, 5> keys{
        {timecodeStart, timecodeRate, timecodeDropFrame, timecodeSourceKind, timecodeSource}};
    return keys;
}

const std::array<CoreKey, 5>& CoreKey::colorKeys()
{
    static const std::array<CoreKey, 5> keys{{colorPrimaries, colorTransfer, colorMatrix, colorRange, colorHDR}};
    return keys;
}

std::string_view CoreKey::rawValue() const
{
    return rawValues[static_cast<std::size_t>(value_)];
}

std::string CoreKey::namespaceName() const
{
    // Traced for videoFPS: "core/video.fps" splits at "/" into "core" and "video.fps", and cutting
    // the second piece at its first "." leaves "video".
    std::string_view raw = rawValue();
    std::vector<std::string_view> pieces = split(raw, '/');
    // Each text in the table has a "/", so this only guards the access to pieces[1] should a text
    // without one be added.
    if (pieces.size() < 2)
        return std::string(raw);
    std::string_view piece = pieces[1];
    return std::string(piece.substr(0, piece.find('.')));
}

std::string CoreKey::propertyName() const
{
    // Only "." separates here, so underscores stay: "core/container.duration_s" gives
    // "duration_s".
    return std::string(split(rawValue(), '.').back());
}

std::size_t CoreKey::hashValue() const
{
    Hasher hasher;
    // Hashes the text instead of the number, so the hash does not depend on a key's place in the
    // enumeration. The texts are distinct, which keeps this in line with operator==.
    hasher.combine(rawValue());
    return hasher.finalize();
}

} // namespace QVRMediaHolder
