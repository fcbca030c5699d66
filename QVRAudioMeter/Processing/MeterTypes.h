#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

// Value types shared by the meter processor and the meter views. All are plain
// values: safe to copy from the metering thread to the main thread.
namespace QVRAudioMeter {

// What a meter shows. Raw values are the persisted names.
class MeterMode {
public:
    enum Value : std::uint8_t { peak, vu, ppm, truePeak, lufs };

    constexpr MeterMode(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive match of a raw value; nothing for any other text.
    static std::optional<MeterMode> fromRawValue(std::string_view rawValue);
    std::string_view rawValue() const;
    static const std::array<MeterMode, 5>& allCases();

private:
    Value value_;
};

// A meter's dB range; levels are dBFS and the scale values are used as such.
class MeterScale {
public:
    enum Value : std::uint8_t { ebu, bbc, nordic, k20, k14, k12, extended };

    constexpr MeterScale(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static std::optional<MeterScale> fromRawValue(std::string_view rawValue);
    std::string_view rawValue() const;
    static const std::array<MeterScale, 7>& allCases();

    float minDB() const;
    float maxDB() const;
    float referenceDB() const;
    float range() const { return maxDB() - minDB(); }

private:
    Value value_;
};

// One channel's reading of one buffer.
struct ChannelReading {
    float peakLevel;
    float rmsLevel;
    float truePeakLevel;
    float peakHold;
    bool isClipping;
    std::int64_t clipCount;

    // The mode's measure as a percentage (0…100) of the scale.
    double levelPercent(MeterScale scale, MeterMode mode) const;

    friend bool operator==(const ChannelReading&, const ChannelReading&) = default;
};

// The complete reading of one buffer.
struct MeterReadings {
    double timestamp;
    ChannelReading left;
    ChannelReading right;
    float stereoCorrelation;
    float lufsIntegrated;
    float lufsShortTerm;
    float lufsMomentary;
    float loudnessRange;

    // What the processor returns for a buffer it cannot meter.
    static const MeterReadings empty;

    friend bool operator==(const MeterReadings&, const MeterReadings&) = default;
};

namespace detail {
inline constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
inline constexpr ChannelReading silentChannel{negativeInfinity, negativeInfinity, negativeInfinity,
                                              negativeInfinity, false, 0};
} // namespace detail

inline constexpr MeterReadings MeterReadings::empty{0,
                                                    detail::silentChannel,
                                                    detail::silentChannel,
                                                    1.0f,
                                                    detail::negativeInfinity,
                                                    detail::negativeInfinity,
                                                    detail::negativeInfinity,
                                                    0.0f};

// Time constants of a meter, in seconds.
struct MeterBallistics {
    double attackTime;
    double releaseTime;
    double integrationTime;
    double peakHoldTime;

    static const MeterBallistics ppmTypeI;
    static const MeterBallistics ppmTypeII;
    static const MeterBallistics vu;
    static const MeterBallistics truePeak;
    static const MeterBallistics peakFast;
    // The processor's initial ballistics (`default` is reserved in C++).
    static const MeterBallistics default_;
};

inline constexpr MeterBallistics MeterBallistics::ppmTypeI{0.005, 1.7, 0.005, 2.0};
inline constexpr MeterBallistics MeterBallistics::ppmTypeII{0.01, 2.8, 0.01, 2.0};
inline constexpr MeterBallistics MeterBallistics::vu{0.3, 0.3, 0.3, 2.0};
inline constexpr MeterBallistics MeterBallistics::truePeak{0, 0.3, 0, 2.0};
inline constexpr MeterBallistics MeterBallistics::peakFast{0, 0.2, 0, 2.0};
inline constexpr MeterBallistics MeterBallistics::default_{0.001, 0.3, 0.3, 2.0};

// Colour zones of a meter, lowest threshold first.
struct MeterColors {
    class MeterColor {
    public:
        enum Value : std::uint8_t { green, yellow, orange, red, clip };

        struct RGB {
            double r;
            double g;
            double b;
            friend bool operator==(const RGB&, const RGB&) = default;
        };

        constexpr MeterColor(Value value) : value_(value) {}
        constexpr operator Value() const { return value_; }

        static const std::array<MeterColor, 5>& allCases();
        RGB rgb() const;

    private:
        Value value_;
    };

    struct Zone {
        MeterColor color;
        float thresholdDB;
        friend bool operator==(const Zone&, const Zone&) = default;
    };

    std::vector<Zone> zones;

    // The colour of the highest zone whose threshold is at or below the level;
    // green when none is (or the level is not a number).
    MeterColor color(float level) const;

    static const MeterColors& ebu();
    static const MeterColors& kSystem();
    // The default zones, the same as `ebu` (`default` is reserved in C++).
    static const MeterColors& default_();

    friend bool operator==(const MeterColors&, const MeterColors&) = default;
};

} // namespace QVRAudioMeter

template <>
struct std::hash<QVRAudioMeter::MeterMode> {
    std::size_t operator()(QVRAudioMeter::MeterMode mode) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(QVRAudioMeter::MeterMode::Value(mode)));
    }
};

template <>
struct std::hash<QVRAudioMeter::MeterScale> {
    std::size_t operator()(QVRAudioMeter::MeterScale scale) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(QVRAudioMeter::MeterScale::Value(scale)));
    }
};

template <>
struct std::hash<QVRAudioMeter::MeterColors::MeterColor> {
    std::size_t operator()(QVRAudioMeter::MeterColors::MeterColor color) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(QVRAudioMeter::MeterColors::MeterColor::Value(color)));
    }
};
