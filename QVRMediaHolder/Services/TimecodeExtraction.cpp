/*
 * Finds a file's start timecode and the rate to count it at. extractTimecode() tries the first
 * timecode track, then metadata text, then an inferred default, and stops at the first that
 * answers. For a track, the format description gives the counter's width, the rate and the
 * drop-frame flag, and the first sample gives the frame number that frameNumberToTimecode() turns
 * into text. Load and read failures are caught and logged, and a fallback takes over.
 * pictureTimingRate() stands apart: it chooses a counting rate from a stream's rates and smallest
 * step.
 */
#include "QVRMediaHolder/Services/TimecodeExtraction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Foundation/CheckedInt.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Text.h"

namespace QVRMediaHolder::timecode {

namespace {

using platform::media::FormatDescription;

constexpr std::uint32_t kTmcd = 0x746D6364; // 'tmcd'
constexpr std::uint32_t kTc64 = 0x74633634; // 'tc64'
constexpr std::uint32_t kCn32 = 0x636E3332; // 'cn32'
constexpr std::uint32_t kCn64 = 0x636E3634; // 'cn64'

std::string describe(const std::exception_ptr& error)
{
    return platform::localizedDescription(error);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

const platform::Logger& probeLogger()
{
    static const platform::Logger logger("com.tarnholt.QVRMediaHolder", "AVFoundationProbe");
    return logger;
}

std::string frameNumberToTimecode(std::int64_t frameNumber, double frameRate, bool dropFrame)
{
    // Frames are counted at the rounded rate, so 23.976 counts 24 to the second. A rate that
    // rounds below 1 or has no integer value gives the zero timecode, which also keeps the
    // divisions by fps below from dividing by zero.
    const auto rounded = platform::checkedInt64(std::round(frameRate));
    if (!rounded || *rounded < 1) {
        return "00:00:00:00";
    }
    const std::int64_t fps = *rounded;
    std::int64_t frame = std::max<std::int64_t>(frameNumber, 0);

    // Drop-frame numbering skips the first k frame numbers of each minute except every tenth, so
    // the shown number runs ahead of the picture count. The tolerance of 0.1 also takes in exactly
    // 30 and 60. At 29.97, k is 2, ten minutes hold 30 * 600 - 18 = 17982 pictures, and a minute
    // with skipped numbers holds 1798.
    if (dropFrame && (std::fabs(frameRate - 29.97) < 0.1 || std::fabs(frameRate - 59.94) < 0.1)) {
        const std::int64_t k = frameRate <= 30 ? 2 : 4;
        const std::int64_t perTenMinutes = fps * 600 - 9 * k;
        const std::int64_t perDroppedMinute = fps * 60 - k;
        const std::int64_t blocks = frame / perTenMinutes;
        const std::int64_t rest = frame % perTenMinutes;
        // Saturate rather than overflow on absurd frame numbers.
        const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 2;
        // Each full ten-minute block has skipped 9 * k numbers: at 29.97, frame 17982 becomes
        // 18000 and reads 00:10:00;00.
        frame = blocks > limit / (9 * k) ? limit : frame + 9 * k * blocks;
        // The first minute of a block skips nothing, and taking k off rest puts the first step
        // exactly at its end. At 29.97, frame 1799 gives 1797 / 1798 = 0 and reads 00:00:59;29,
        // while frame 1800 gives 1, becomes 1802 and reads 00:01:00;02.
        if (rest > k) {
            frame += k * std::min<std::int64_t>(9, (rest - k) / perDroppedMinute);
        }
    }

    const std::int64_t totalSeconds = frame / fps;
    const std::int64_t frames = frame % fps;
    const std::int64_t hours = (totalSeconds / 3600) % 24;
    const std::int64_t minutes = (totalSeconds / 60) % 60;
    const std::int64_t seconds = totalSeconds % 60;
    return platform::format("%02lld:%02lld:%02lld%s%02lld", static_cast<long long>(hours),
                            static_cast<long long>(minutes), static_cast<long long>(seconds), dropFrame ? ";" : ":",
                            static_cast<long long>(frames));
}

bool isValidTimecodeString(const std::string& text)
{
    // ^\d{1,2}[:;]\d{1,2}[:;]\d{1,2}[:;]\d{1,2}$ with ASCII digits only.
    std::size_t i = 0;
    for (int field = 0; field < 4; ++field) {
        std::size_t digits = 0;
        // Takes up to three digits, so a field that is too long shows in the count and is refused
        // below.
        while (i < text.size() && isDigit(text[i]) && digits < 3) {
            ++i;
            ++digits;
        }
        if (digits < 1 || digits > 2) {
            return false;
        }
        if (field < 3) {
            if (i >= text.size() || (text[i] != ':' && text[i] != ';')) {
                return false;
            }
            ++i;
        }
    }
    // Text left over after the fourth field, even a space, makes the string invalid.
    return i == text.size();
}

// Splits at both separators and prints the fields again, so "1;2:3:4" becomes "01:02:03;04": the
// semicolon moves to the last separator wherever it stood. Field ranges are not checked, so 75
// seconds stay 75.
std::string normalizeTimecodeString(const std::string& text)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ':' || c == ';') {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    if (parts.size() != 4) {
        return text;
    }
    long long numbers[4] {};
    for (int i = 0; i < 4; ++i) {
        const std::string& p = parts[static_cast<std::size_t>(i)];
        std::size_t pos = 0;
        bool negative = false;
        if (pos < p.size() && (p[pos] == '+' || p[pos] == '-')) {
            negative = p[pos] == '-';
            ++pos;
        }
        long long value = 0;
        // An empty field, or a sign with no digits after it, counts as 0.
        bool ok = pos < p.size();
        for (; pos < p.size() && ok; ++pos) {
            // The bound keeps value * 10 + 9 within an int. A field that goes past it, or holds
            // something other than a digit, becomes 0 as a whole and is not cut short.
            if (!isDigit(p[pos]) || value > (std::numeric_limits<int>::max() - 9) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + (p[pos] - '0');
        }
        numbers[i] = ok ? (negative ? -value : value) : 0;
    }
    const bool drop = text.find(';') != std::string::npos;
    return platform::format("%02lld:%02lld:%02lld%s%02lld", numbers[0], numbers[1], numbers[2], drop ? ";" : ":",
                            numbers[3]);
}

std::optional<std::string> readFirstTimecodeSample(const ProbeTrack& track, std::uint32_t formatSubType,
                                                   double frameRate, bool dropFrame)
{
    std::optional<std::vector<std::uint8_t>> sample;
    try {
        sample = track.readFirstSample();
    } catch (...) {
        probeLogger().error("Failed to read timecode sample: %s", describe(std::current_exception()));
        return std::nullopt;
    }
    // The counter's width is the format's, whatever the sample's length.
    const std::size_t width = (formatSubType == kTc64 || formatSubType == kCn64) ? 8 : 4;
    // A longer sample is accepted and just its first width bytes are read; a shorter one has no
    // complete counter.
    if (!sample || sample->size() < width) {
        return std::nullopt;
    }
    const auto& bytes = *sample;
    std::int64_t frameNumber = 0;
    if (width == 8) {
        // The counter is stored with its highest byte first. Bytes 00 01 51 80 in a 4-byte sample
        // give 86400, which at 24 fps reads 01:00:00:00.
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            v = (v << 8) | bytes[i];
        }
        frameNumber = static_cast<std::int64_t>(v);
    } else {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            v = (v << 8) | bytes[i];
        }
        // Going through the signed 32-bit type keeps a negative counter negative, and
        // frameNumberToTimecode() then raises it to 0. Widened unsigned, it would become a huge
        // frame number.
        frameNumber = static_cast<std::int32_t>(v);
    }
    return frameNumberToTimecode(frameNumber, frameRate, dropFrame);
}

std::optional<TimecodeExtractionResult> extractFromTimecodeTrack(
    const std::vector<std::shared_ptr<const ProbeTrack>>& tracks)
{
    std::shared_ptr<const ProbeTrack> track;
    for (const auto& t : tracks) {
        // The first timecode track decides: if its format is unusable, later ones are not tried
        // and the caller goes on to metadata.
        if (t && t->mediaType() == platform::media::MediaType::timecode) {
            track = t;
            break;
        }
    }
    if (!track) {
        return std::nullopt;
    }
    ProbeTrack::FormatDescriptions descriptions;
    try {
        descriptions = track->loadFormatDescriptions();
    } catch (...) {
        probeLogger().error("Failed to load timecode track format: %s", describe(std::current_exception()));
        return std::nullopt;
    }
    if (descriptions.empty() || !descriptions.front()) {
        return std::nullopt;
    }
    const FormatDescription& format = *descriptions.front();
    const std::uint32_t subType = format.mediaSubType;
    if (subType != kTmcd && subType != kTc64 && subType != kCn32 && subType != kCn64) {
        return std::nullopt;
    }

    // Used when the format states no valid frame duration.
    double rate = 30.0;
    bool dropFrame = false;
    if (format.extensions) {
        const auto& extensions = *format.extensions;
        if (auto it = extensions.find("FrameDuration"); it != extensions.end()) {
            if (const auto* duration = it->second.asDictionary()) {
                const auto value = duration->find("value");
                const auto timescale = duration->find("timescale");
                if (value != duration->end() && timescale != duration->end()) {
                    const auto* v = value->second.asInteger();
                    const auto* ts = timescale->second.asInteger();
                    // The frame duration is value / timescale seconds and the rate is its inverse:
                    // 1001 / 30000 gives 29.97. Requiring both to be at least 1 rules out a
                    // division by zero and a negative rate.
                    if (v && ts && *v >= 1 && *ts >= 1 && *ts <= std::numeric_limits<std::int32_t>::max()) {
                        rate = static_cast<double>(*ts) / static_cast<double>(*v);
                    }
                }
            }
        }
        if (auto it = extensions.find("TimeCodeFlags"); it != extensions.end()) {
            const auto* flags = it->second.asInteger();
            if (flags && *flags >= 0 && *flags <= std::numeric_limits<std::uint32_t>::max()) {
                // The lowest bit of the flags marks drop-frame counting.
                dropFrame = (*flags & 1) != 0;
            }
        }
    }

    // A sample that cannot be read does not discard the track: its rate and drop-frame flag still
    // hold, and the start becomes zero.
    const auto start = readFirstTimecodeSample(*track, subType, rate, dropFrame);
    return TimecodeExtractionResult {
        .start = start.value_or("00:00:00:00"),
        .rate = rate,
        .dropFrame = dropFrame,
        .sourceKind = "tmcd",
        .source = "timecode track " + std::to_string(track->trackID()),
        .confidence = 0.95,
    };
}

std::optional<TimecodeExtractionResult> extractFromTimedMetadata(const ProbeAsset& asset)
{
    auto matchValue = [](const platform::media::MetadataItem& item) -> std::optional<std::string> {
        if (!item.stringValue || !isValidTimecodeString(*item.stringValue)) {
            return std::nullopt;
        }
        return item.stringValue;
    };
    // The text carries no rate, so 30 is reported. Drop frame is read from the original value,
    // where a semicolon in any position counts, in agreement with normalizeTimecodeString().
    auto result = [](const std::string& value, std::string source) {
        return TimecodeExtractionResult {
            .start = normalizeTimecodeString(value),
            .rate = 30.0,
            .dropFrame = value.find(';') != std::string::npos,
            .sourceKind = "metadata",
            .source = std::move(source),
            .confidence = 0.8,
        };
    };
    // Common metadata is searched before the format-specific items, and a match returns before the
    // later loads run. A load that throws ends the whole search, including formats not yet read.
    try {
        for (const auto& item : asset.loadCommonMetadata()) {
            if (!item.commonKey) {
                continue;
            }
            const std::string lower = platform::text::lowercased(*item.commonKey);
            if (lower.find("timecode") == std::string::npos && lower.find("starttime") == std::string::npos) {
                continue;
            }
            // A key that fits but whose text is not a timecode is passed over, and the search goes
            // on.
            if (auto value = matchValue(item)) {
                return result(*value, "common metadata: " + *item.commonKey);
            }
        }
        for (const auto& format : asset.loadAvailableMetadataFormats()) {
            for (const auto& item : asset.loadMetadata(format)) {
                if (item.identifier.empty()
                    || platform::text::lowercased(item.identifier).find("timecode") == std::string::npos) {
                    continue;
                }
                if (auto value = matchValue(item)) {
                    return result(*value, "format metadata: " + format);
                }
            }
        }
    } catch (...) {
        probeLogger().debug("Failed to load metadata for timecode: %s", describe(std::current_exception()));
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Picture rates of cameras, screens and their recordings.
constexpr double standardPictureRates[] = {
    10,  12,  15,  20,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 48000.0 / 1001, 48, 50, 60000.0 / 1001,
    60,  72,  90,  100, 120000.0 / 1001, 120, 144, 240,
};

// The coarsest tick containers keep picture times to (Matroska, WebM, FLV).
constexpr double millisecond = 0.001;

bool wholeMilliseconds(const platform::MediaTime& time)
{
    // The 128-bit product cannot overflow for large 64-bit time values.
    return time.timescale > 0 && static_cast<__int128>(time.value) * 1000 % time.timescale == 0;
}

// A rate this much above the nominal one says that pictures are missing
// from the stream; the nominal rate of a constant-rate stream is off its
// pictures' rate by far less (its last picture's length, say).
constexpr double variableRateMargin = 1.05;

// How far the average of jittered times may lie from the rate they are
// jittered around: one picture's length over a clip of some seconds.
constexpr double jitteredRateMargin = 0.01;

bool usableRate(double rate)
{
    return std::isfinite(rate) && rate > 0 && rate <= 240 * 1.001;
}

// Above the nominal rate by the margin, and not its double: an interlaced
// stream may state its field rate, or time its fields one by one.
bool countsMissingPictures(double rate, double nominalRate)
{
    // With a nominal rate of 22, a rate of 30 counts (ratio 1.36). With 30, a rate of 60 does not,
    // nor does another whose ratio lies within 0.1 of 2.
    return rate > nominalRate * variableRateMargin && std::fabs(rate / nominalRate - 2.0) >= 0.1;
}

} // namespace

double pictureTimingRate(double nominalRate, std::optional<double> statedRate, platform::MediaTime smallestStep)
{
    if (!(std::isfinite(nominalRate) && nominalRate > 0))
        return nominalRate;
    const double step = smallestStep.isNumeric() && smallestStep.value > 0 ? smallestStep.seconds() : 0;
    // The times are kept to the step's timescale: a step may be off by one
    // of its units (a millisecond in Matroska). Times once kept to the
    // millisecond keep that rounding when a stream copy puts them in a finer
    // timescale (a Matroska recording copied into MP4): a step of whole
    // milliseconds there may be off by one of those.
    const double unit = step <= 0 ? 0
        : wholeMilliseconds(smallestStep) ? std::max(1.0 / smallestStep.timescale, millisecond)
                                          : 1.0 / smallestStep.timescale;
    // The stated rate is refused when pictures come closer together than it allows. With times in
    // milliseconds, a stated 60 accepts a step of 16 ms (limit 15.67), while a stated 30 refuses
    // 17 ms (limit 32.33). Without a known step it is taken on the rate tests alone.
    if (statedRate && usableRate(*statedRate) && countsMissingPictures(*statedRate, nominalRate)
        && (step <= 0 || step >= 1.0 / *statedRate - unit - 1e-9))
        return *statedRate;
    if (step <= 0)
        return nominalRate;
    double best = 0;
    double bestError = 0;
    for (const double rate : standardPictureRates) {
        const double error = std::fabs(1.0 / rate - step);
        // Several standard rates can fit within one unit, so the closest wins. A step of 33 ms is
        // 0.33 ms off 30 and 0.37 ms off 29.97, so 30 is chosen; with a nominal rate of 18 it is
        // then returned.
        if (error <= unit + 1e-9 && (best == 0 || error < bestError)) {
            best = rate;
            bestError = error;
        }
    }
    if (best > 0 && countsMissingPictures(best, nominalRate))
        return best;
    // Pictures closer than a nominal frame, with no pictures missing: times
    // jittered around a rate (a phone's 30 fps). A nominal rate this near a
    // standard one is that rate, off it by the length given to the last
    // picture; counted at the nominal rate the seconds would drift from the
    // pictures' times by up to that much.
    if (step < 1.0 / nominalRate - unit - 1e-9) {
        // With a nominal rate of 29.99 and a step of 30 ms, both 29.97 and 30 lie within the
        // margin, and 30 is nearer. If none lies within it, the nominal rate stands.
        double nearest = 0;
        for (const double rate : standardPictureRates)
            if (std::fabs(rate / nominalRate - 1) <= jitteredRateMargin
                && (nearest == 0 || std::fabs(rate - nominalRate) < std::fabs(nearest - nominalRate)))
                nearest = rate;
        if (nearest > 0)
            return nearest;
    }
    return nominalRate;
}

TimecodeExtractionResult extractTimecode(const ProbeAsset& asset,
                                         const std::vector<std::shared_ptr<const ProbeTrack>>& tracks,
                                         float nominalFrameRate)
{
    if (auto fromTrack = extractFromTimecodeTrack(tracks)) {
        probeLogger().debug("Extracted timecode from tmcd track: %s", fromTrack->start);
        return *fromTrack;
    }
    if (auto fromMetadata = extractFromTimedMetadata(asset)) {
        probeLogger().debug("Extracted timecode from metadata: %s", fromMetadata->start);
        return *fromMetadata;
    }
    // The nominal rate matters only here; a track or metadata result brings its own.
    const double rate = static_cast<double>(nominalFrameRate);
    probeLogger().debug("No embedded timecode found, using inferred: 00:00:00:00 @ %f fps", rate);
    return TimecodeExtractionResult::inferred(rate);
}

} // namespace QVRMediaHolder::timecode
