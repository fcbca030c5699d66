// The processor's loudness against a direct double-precision transcription of
// the loudness rules: the history kept as a plain list, both windows summed
// afresh for every buffer, every gating value kept and sorted for the range.
// The processor organises the same data differently so that a buffer's cost
// does not grow with the session; the numbers must not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "QVRAudioMeter/Processing/AudioMeterProcessor.h"
#include "tests/QVRAudioMeter/Processing/MeterSignals.h"

using namespace QVRAudioMeter;
using namespace meter_test;

namespace {

constexpr double rate = 48000;
constexpr double negInf = -std::numeric_limits<double>::infinity();

double loudness(double sum, std::size_t count)
{
    if (count == 0 || !(sum / static_cast<double>(count) > 0))
        return negInf;
    return 10.0 * std::log10(sum / static_cast<double>(count)) - 0.691;
}

// Integrated loudness of a list of gating values, as the rules state it.
double integratedOf(const std::vector<float>& gating)
{
    if (gating.empty())
        return negInf;
    double sum = 0;
    for (float l : gating)
        sum += std::pow(10.0, l / 10.0);
    const double gate = 10.0 * std::log10(sum / static_cast<double>(gating.size())) - 10.0;
    double kept = 0;
    std::size_t n = 0;
    for (float l : gating)
        if (l > gate) {
            kept += std::pow(10.0, l / 10.0);
            ++n;
        }
    return n == 0 ? negInf : 10.0 * std::log10(kept / static_cast<double>(n));
}

double rangeOf(std::vector<float> gating)
{
    const std::size_t n = gating.size();
    if (n <= 10)
        return 0;
    std::sort(gating.begin(), gating.end());
    const auto low = static_cast<std::size_t>(static_cast<float>(n) * 0.10f);
    const auto high = static_cast<std::size_t>(static_cast<float>(n) * 0.95f);
    return low >= high ? 0 : gating[high] - gating[low];
}

// The loudness rules at 48 kHz with the coefficient table of ITU-R BS.1770.
class ReferenceLoudness {
public:
    struct Values {
        double integrated, shortTerm, momentary, range;
    };

    Values process(const float* left, const float* right, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const double l = weight(left[i], state_[0]);
            const double r = weight(right[i], state_[1]);
            history_.push_back(static_cast<float>(l * l + r * r));
        }
        while (history_.size() > 144000)
            history_.pop_front();
        const std::size_t window = std::min<std::size_t>(19200, history_.size());
        double momentarySum = 0, shortSum = 0;
        for (std::size_t i = history_.size() - window; i < history_.size(); ++i)
            momentarySum += history_[i];
        for (float v : history_)
            shortSum += v;
        const double momentary = loudness(momentarySum, window);
        if (static_cast<float>(momentary) > -70)
            gating_.push_back(static_cast<float>(momentary));
        return {integratedOf(gating_), loudness(shortSum, history_.size()), momentary, rangeOf(gating_)};
    }

private:
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0; // shelf
        double u1 = 0, u2 = 0, z1 = 0, z2 = 0; // high pass
    };

    static double weight(double x, State& s)
    {
        const double y = 1.53512485958697 * x - 2.69169618940638 * s.x1 + 1.19839281085285 * s.x2 +
                         1.69065929318241 * s.y1 - 0.73248077421585 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        const double z = y - 2.0 * s.u1 + s.u2 + 1.99004745483398 * s.z1 - 0.99007225036621 * s.z2;
        s.u2 = s.u1;
        s.u1 = y;
        s.z2 = s.z1;
        s.z1 = z;
        return z;
    }

    State state_[2];
    std::deque<float> history_;
    std::vector<float> gating_;
};

void expectLoudnessNear(double actual, double expected, double tolerance, const char* what, std::size_t buffer)
{
    if (std::isinf(expected) || std::isinf(actual))
        EXPECT_EQ(actual, expected) << what << " at buffer " << buffer;
    else
        EXPECT_NEAR(actual, expected, tolerance) << what << " at buffer " << buffer;
}

// A program that exercises every gate: noise and tones at levels from well
// above the relative gate to below the absolute gate, and digital silence.
Stereo program(double seconds)
{
    Noise noise(99);
    const double levels[] = {-20, -14, -35, -80, -8, -50, -24, -64, -18, -28};
    Stereo s;
    int segment = 0;
    while (static_cast<double>(s.frames()) < seconds * rate) {
        const double level = levels[segment % 10];
        if (segment % 7 == 3)
            s.append(Stereo{std::vector<float>(24000, 0.0f), std::vector<float>(24000, 0.0f)});
        else if (segment % 3 == 0)
            s.append(stereoSine(200.0 + 100 * segment, level, 0.5 + 0.1 * (segment % 4), rate));
        else
            s.append(noise.stereo(level, 0.5 + 0.15 * (segment % 5), rate));
        ++segment;
    }
    return s;
}

} // namespace

TEST(LoudnessReferenceTest, MatchesTheRulesBufferByBuffer)
{
    platform::ManualClock clock;
    AudioMeterProcessor processor{rate, clock};
    ReferenceLoudness reference;
    const Stereo s = program(20);
    forEachBuffer(s, rate, [&](const PCMBuffer& b, std::size_t index) {
        const MeterReadings r = processor.process(b);
        const auto e = reference.process(b.floatChannelData()[0], b.floatChannelData()[1], b.frameLength());
        expectLoudnessNear(r.lufsMomentary, e.momentary, 1e-3, "momentary", index);
        expectLoudnessNear(r.lufsShortTerm, e.shortTerm, 1e-3, "short-term", index);
        expectLoudnessNear(r.lufsIntegrated, e.integrated, 1e-3, "integrated", index);
        expectLoudnessNear(r.loudnessRange, e.range, 1e-3, "range", index);
        if (::testing::Test::HasFailure())
            GTEST_SKIP() << "stopped at the first mismatch";
    });
}

TEST(LoudnessReferenceTest, GatedResultsOverManyValuesEqualTheFormulas)
{
    // Short buffers give many gating values quickly. Integrated loudness and
    // range are recomputed here from the processor's own momentary values, so
    // the ordered store is checked exactly, duplicates included: the periodic
    // tone repeats its momentary value bit for bit once the filters settle.
    platform::ManualClock clock;
    AudioMeterProcessor processor{rate, clock};
    constexpr std::size_t frames = 64;
    Noise noise(7);
    Stereo s = program(12);
    s.append(stereoSine(750, -17, 6, rate)); // 64 samples per cycle
    s.append(noise.stereo(-45, 4, rate));
    s.append(stereoSine(750, -17, 4, rate));

    std::vector<float> gating;
    std::size_t checks = 0;
    const std::size_t buffers = s.frames() / frames;
    for (std::size_t index = 0; index < buffers; ++index) {
        const MeterReadings r = processor.process(*stereoBuffer(s, index * frames, frames));
        if (r.lufsMomentary > -70)
            gating.push_back(r.lufsMomentary);
        if (index % 97 == 0 || index + 1 == buffers) {
            ++checks;
            const double integrated = integratedOf(gating);
            if (std::isinf(integrated))
                ASSERT_EQ(r.lufsIntegrated, integrated) << index;
            else
                ASSERT_NEAR(r.lufsIntegrated, integrated, 1e-5) << index;
            ASSERT_EQ(r.loudnessRange, static_cast<float>(rangeOf(gating))) << index;
        }
    }
    EXPECT_GT(gating.size(), 15000u);
    std::vector<float> sorted = gating;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(std::unique(sorted.begin(), sorted.end()) - sorted.begin(),
              static_cast<std::ptrdiff_t>(gating.size()) - 1000)
        << "the signal should repeat gating values";
    EXPECT_GT(checks, 100u);
}
