/*
 * Backs the meter value types with constant tables: raw names, dB limits and colour zones. An enum
 * value serves directly as the index into its table, while lookups by name search the same
 * entries, so text and value convert both ways from one source. A channel reading becomes a bar
 * height by picking the level for the mode, clamping it to the scale and taking its share of the
 * range.
 */
#include "QVRAudioMeter/Processing/MeterTypes.h"

#include <cmath>

namespace QVRAudioMeter {

namespace {

struct ScaleRow {
    MeterScale::Value value;
    std::string_view rawValue;
    float minDB;
    float maxDB;
    float referenceDB;
};

// Rows must stand in the order of MeterScale::Value, because the getters index by value.
// fromRawValue returns the value stored in the row, so a misplaced row would make the two
// directions disagree.
constexpr ScaleRow scaleRows[] = {
    {MeterScale::ebu, "ebu", -18, 9, 0},
    {MeterScale::bbc, "bbc", -12, 12, 0},
    {MeterScale::nordic, "nordic", -42, 9, 0},
    {MeterScale::k20, "k20", -20, 0, -20},
    {MeterScale::k14, "k14", -14, 0, -14},
    {MeterScale::k12, "k12", -12, 0, -12},
    {MeterScale::extended, "extended", -60, 10, 0},
};

// Indexed by MeterMode::Value, so the order must match the enumerators, from peak at 0 to lufs at
// 4.
constexpr std::string_view modeRawValues[] = {"peak", "vu", "ppm", "truePeak", "lufs"};

} // namespace

// MARK: MeterMode

std::optional<MeterMode> MeterMode::fromRawValue(std::string_view rawValue)
{
    for (MeterMode mode : allCases())
        if (mode.rawValue() == rawValue)
            return mode;
    return std::nullopt;
}

std::string_view MeterMode::rawValue() const { return modeRawValues[value_]; }

const std::array<MeterMode, 5>& MeterMode::allCases()
{
    static const std::array<MeterMode, 5> cases{peak, vu, ppm, truePeak, lufs};
    return cases;
}

// MARK: MeterScale

std::optional<MeterScale> MeterScale::fromRawValue(std::string_view rawValue)
{
    for (const ScaleRow& row : scaleRows)
        if (row.rawValue == rawValue)
            return MeterScale(row.value);
    return std::nullopt;
}

std::string_view MeterScale::rawValue() const { return scaleRows[value_].rawValue; }

const std::array<MeterScale, 7>& MeterScale::allCases()
{
    static const std::array<MeterScale, 7> cases{ebu, bbc, nordic, k20, k14, k12, extended};
    return cases;
}

float MeterScale::minDB() const { return scaleRows[value_].minDB; }
float MeterScale::maxDB() const { return scaleRows[value_].maxDB; }
float MeterScale::referenceDB() const { return scaleRows[value_].referenceDB; }

// MARK: ChannelReading

double ChannelReading::levelPercent(MeterScale scale, MeterMode mode) const
{
    float level = peakLevel;
    switch (mode) {
    case MeterMode::peak:
    case MeterMode::ppm: level = peakLevel; break;
    case MeterMode::vu:
    case MeterMode::lufs: level = rmsLevel; break;
    case MeterMode::truePeak: level = truePeakLevel; break;
    }
    const float minDB = scale.minDB();
    const float maxDB = scale.maxDB();
    if (level >= maxDB)
        level = maxDB;
    else if (!(level >= minDB)) // below the scale, or not a number: the bottom
        level = minDB;
    // The clamp above keeps this within 0 to 100, even for an infinite level. On the extended
    // scale, -25 dB gives (-25 + 60) / 70 * 100 = 50.
    const float percent = (level - minDB) / scale.range() * 100.0f;
    return static_cast<double>(percent);
}

// MARK: MeterColors

const std::array<MeterColors::MeterColor, 5>& MeterColors::MeterColor::allCases()
{
    static const std::array<MeterColor, 5> cases{green, yellow, orange, red, clip};
    return cases;
}

MeterColors::MeterColor::RGB MeterColors::MeterColor::rgb() const
{
    switch (value_) {
    case green: return {0.0, 0.8, 0.2};
    case yellow: return {0.9, 0.8, 0.0};
    case orange: return {1.0, 0.5, 0.0};
    case red: return {1.0, 0.15, 0.0};
    case clip: return {1.0, 0.0, 0.0};
    }
    return {0.0, 0.8, 0.2};
}

MeterColors::MeterColor MeterColors::color(float level) const
{
    // Walking from the last zone down makes the first match the highest one, which relies on zones
    // being sorted by rising threshold. With the ebu zones, -5 passes over infinity, 0 and -3 and
    // takes yellow at -9.
    for (auto zone = zones.rbegin(); zone != zones.rend(); ++zone)
        if (zone->thresholdDB <= level)
            return zone->color;
    return MeterColor::green;
}

const MeterColors& MeterColors::ebu()
{
    // The infinite threshold means only a level of positive infinity gets the clip colour; a
    // finite level of 0 or more gets red.
    static const MeterColors colors{{
        {MeterColor::green, -18},
        {MeterColor::yellow, -9},
        {MeterColor::orange, -3},
        {MeterColor::red, 0},
        {MeterColor::clip, std::numeric_limits<float>::infinity()},
    }};
    return colors;
}

const MeterColors& MeterColors::kSystem()
{
    static const MeterColors colors{{
        {MeterColor::green, -12},
        {MeterColor::yellow, -4},
        {MeterColor::orange, -2},
        {MeterColor::red, 0},
        {MeterColor::clip, std::numeric_limits<float>::infinity()},
    }};
    return colors;
}

const MeterColors& MeterColors::default_() { return ebu(); }

} // namespace QVRAudioMeter
