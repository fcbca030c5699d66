#include "QVRAudioMeter/Processing/AudioMeterProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "Platform/Audio/DSP.h"

namespace QVRAudioMeter {

namespace dsp = platform::audio::dsp;

namespace {

constexpr float minDB = -100;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// MARK: - True-peak interpolation filter

// The four phases of the 48-tap interpolating filter of ITU-R BS.1770 (Annex 2)
// for four-times oversampling. Phase 0 is the processor's own table; phases 3
// and 2 mirror phases 0 and 1.
constexpr std::size_t truePeakTaps = 12;
constexpr float truePeakFilterCoeffs[4][truePeakTaps] = {
    {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f,
     0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f,
     0.0148925781250f, -0.0083007812500f},
    {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f,
     0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f,
     0.0330810546875f, -0.0189208984375f},
    {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f,
     0.7797851562500f, 0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f,
     0.0292968750000f, -0.0291748046875f},
    {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f,
     0.9721679687500f, 0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f,
     0.0109863281250f, 0.0017089843750f},
};

// MARK: - Level helpers

float linearToDecibels(float x)
{
    if (!(x > 0))
        return minDB;
    return std::max(20.0f * std::log10(x), minDB);
}

float applyBallistics(float current, float previous, const MeterBallistics& ballistics, double sampleRate,
                      std::size_t frameCount)
{
    if (!std::isfinite(previous))
        return current;
    const double dt = static_cast<double>(frameCount) / sampleRate;
    float k;
    if (current > previous) {
        const double tau = ballistics.attackTime > 0.0001 ? ballistics.attackTime : 0.0001;
        k = static_cast<float>(std::exp(-dt / tau));
    } else {
        // No lower bound on the release: 0 drops the level at once. A negative
        // or undefined time would make the step diverge, so it acts as 0 too.
        const double tau = ballistics.releaseTime;
        k = tau > 0 ? static_cast<float>(std::exp(-dt / tau)) : 0.0f;
    }
    return previous + (1.0f - k) * (current - previous);
}

float applyIntegration(float current, float previous, double integrationTime, double sampleRate,
                       std::size_t frameCount)
{
    if (!std::isfinite(previous))
        return current;
    const double dt = static_cast<double>(frameCount) / sampleRate;
    const double tau = integrationTime > 0.0001 ? integrationTime : 0.0001;
    const float k = static_cast<float>(std::exp(-dt / tau));
    return previous + (1.0f - k) * (current - previous);
}

// Pearson correlation of the two channels over one buffer, in double precision
// so quiet signals keep their phase relation. A channel counts as silent (and
// the result is +1) only when its variance is negligible against its own mean
// square: all zeros, or a constant offset.
float calculateStereoCorrelation(const float* left, const float* right, std::size_t n)
{
    if (n == 0)
        return 1.0f;
    double sumL = 0, sumR = 0, sumLL = 0, sumRR = 0, sumLR = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double l = left[i];
        const double r = right[i];
        sumL += l;
        sumR += r;
        sumLL += l * l;
        sumRR += r * r;
        sumLR += l * r;
    }
    const double count = static_cast<double>(n);
    const double meanL = sumL / count;
    const double meanR = sumR / count;
    const double squareL = sumLL / count;
    const double squareR = sumRR / count;
    const double varianceL = squareL - meanL * meanL;
    const double varianceR = squareR - meanR * meanR;
    constexpr double silentFraction = 1e-10;
    if (!(varianceL > squareL * silentFraction) || !(varianceR > squareR * silentFraction))
        return 1.0f;
    const double d = std::sqrt(varianceL * varianceR);
    const double correlation = (sumLR / count - meanL * meanR) / d;
    if (!std::isfinite(correlation))
        return 1.0f;
    return static_cast<float>(std::clamp(correlation, -1.0, 1.0));
}

// MARK: - K-weighting

struct Biquad {
    double b0, b1, b2, a1, a2;
};

// The two stages of the K-weighting, designed from their analog prototypes with
// the bilinear transform at the given rate. At 48 kHz this reproduces the
// coefficient table of ITU-R BS.1770; at other rates the response is the same.
struct KWeightingFilter {
    Biquad shelf;
    Biquad highPass;

    explicit KWeightingFilter(double sampleRate)
    {
        constexpr double pi = std::numbers::pi;
        {
            constexpr double f0 = 1681.974450955533;
            constexpr double gainDB = 3.999843853973347;
            constexpr double q = 0.7071752369554196;
            const double k = std::tan(pi * f0 / sampleRate);
            const double vh = std::pow(10.0, gainDB / 20.0);
            const double vb = std::pow(vh, 0.4996667741545416);
            const double a0 = 1.0 + k / q + k * k;
            shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                     2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
        }
        {
            constexpr double f0 = 38.13547087602444;
            constexpr double q = 0.5003270373238773;
            const double k = std::tan(pi * f0 / sampleRate);
            const double a0 = 1.0 + k / q + k * k;
            highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
        }
    }
};

// Delay values of one channel: two per stage (transposed direct form II).
struct KWeightingState {
    double highShelfState[2] = {0, 0};
    double highPassState[2] = {0, 0};
};

inline double runBiquad(const Biquad& f, double (&s)[2], double x)
{
    const double y = f.b0 * x + s[0];
    s[0] = f.b1 * x - f.a1 * y + s[1];
    s[1] = f.b2 * x - f.a2 * y;
    return y;
}

double loudnessOfMean(double sum, std::size_t count)
{
    if (count == 0)
        return -std::numeric_limits<double>::infinity();
    const double mean = sum / static_cast<double>(count);
    if (!(mean > 0))
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(mean) - 0.691;
}

// MARK: - Weighted-power history

// The last `capacity` values of (weighted left)² + (weighted right)², one per
// sample, with the sums of fixed blocks of them kept beside, so the mean of
// any trailing window costs at most one block of additions plus one addition
// per block in the window — independent of how long metering has run, and
// without the drift a running add-and-subtract sum would collect over hours.
class PowerHistory {
public:
    explicit PowerHistory(std::size_t capacity)
        : capacity_(capacity), values_(capacity), blockSums_(capacity / blockSize + 2, 0.0)
    {
    }

    std::size_t size() const { return static_cast<std::size_t>(std::min<std::uint64_t>(total_, capacity_)); }

    void append(float value)
    {
        if (capacity_ == 0)
            return;
        values_[total_ % capacity_] = value;
        const std::size_t block = blockIndex(total_);
        if (total_ % blockSize == 0)
            blockSums_[block] = 0;
        blockSums_[block] += value;
        ++total_;
    }

    // Sum of the last `window` values (all of them when fewer are held).
    double sumOfLast(std::size_t window) const
    {
        window = std::min(window, size());
        if (window == 0)
            return 0;
        const std::uint64_t start = total_ - window;
        const std::uint64_t firstBlock = start / blockSize;
        const std::uint64_t lastBlock = (total_ - 1) / blockSize;
        if (firstBlock == lastBlock)
            return sumOfValues(start, total_);
        double sum = sumOfValues(start, (firstBlock + 1) * blockSize);
        for (std::uint64_t block = firstBlock + 1; block <= lastBlock; ++block)
            sum += blockSums_[blockIndex(block * blockSize)];
        return sum;
    }

    void clear()
    {
        total_ = 0;
        std::fill(blockSums_.begin(), blockSums_.end(), 0.0);
    }

private:
    static constexpr std::size_t blockSize = 512;

    std::size_t blockIndex(std::uint64_t position) const
    {
        return static_cast<std::size_t>((position / blockSize) % blockSums_.size());
    }

    // Sum of the held values at absolute positions [from, to).
    double sumOfValues(std::uint64_t from, std::uint64_t to) const
    {
        double sum = 0;
        while (from < to) {
            const std::size_t offset = static_cast<std::size_t>(from % capacity_);
            const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, capacity_ - offset));
            for (std::size_t i = 0; i < run; ++i)
                sum += values_[offset + i];
            from += run;
        }
        return sum;
    }

    std::size_t capacity_;
    std::vector<float> values_;
    std::vector<double> blockSums_;
    std::uint64_t total_ = 0;
};

// MARK: - Gating store

// Every gating value since the last reset, held as an ordered tree (a treap)
// whose nodes carry the count and the summed power 10^(L/10) of their subtree.
// Adding a value, the gated mean above any threshold and the value of any rank
// each take logarithmic time, so the integrated loudness and the loudness range
// can be recomputed from all values for every buffer of an arbitrarily long
// session. Equal values share one node.
class GatingStore {
public:
    std::uint64_t count() const { return root_ < 0 ? 0 : nodes_[root_].subtreeCount; }

    void add(float value)
    {
        root_ = insert(root_, value);
    }

    void clear()
    {
        nodes_.clear();
        root_ = -1;
    }

    // Mean of 10^(L/10) over all values (0 when there are none).
    double meanPower() const
    {
        const std::uint64_t n = count();
        return n == 0 ? 0.0 : nodes_[root_].subtreePower / static_cast<double>(n);
    }

    // Number and summed power of the values strictly above `threshold`.
    std::pair<std::uint64_t, double> above(double threshold) const
    {
        std::uint64_t n = 0;
        double power = 0;
        for (std::int32_t t = root_; t >= 0;) {
            const Node& node = nodes_[t];
            if (static_cast<double>(node.value) > threshold) {
                n += node.count;
                power += node.power;
                if (node.right >= 0) {
                    n += nodes_[node.right].subtreeCount;
                    power += nodes_[node.right].subtreePower;
                }
                t = node.left;
            } else {
                t = node.right;
            }
        }
        return {n, power};
    }

    // The value at `rank` (0-based) in ascending order; rank < count().
    float valueAtRank(std::uint64_t rank) const
    {
        std::int32_t t = root_;
        while (t >= 0) {
            const Node& node = nodes_[t];
            const std::uint64_t leftCount = node.left >= 0 ? nodes_[node.left].subtreeCount : 0;
            if (rank < leftCount) {
                t = node.left;
            } else if (rank < leftCount + node.count) {
                return node.value;
            } else {
                rank -= leftCount + node.count;
                t = node.right;
            }
        }
        return std::numeric_limits<float>::quiet_NaN();
    }

private:
    struct Node {
        float value;
        std::uint32_t count;
        std::int32_t left;
        std::int32_t right;
        std::uint64_t subtreeCount;
        double power;        // count × 10^(value/10)
        double subtreePower; // power of this node and both subtrees
    };

    // Heap priority of a node, derived from its index: a well-mixed hash keeps
    // the tree balanced in expectation whatever order the values arrive in.
    static std::uint32_t priority(std::int32_t index)
    {
        std::uint32_t x = static_cast<std::uint32_t>(index) + 0x9e3779b9u;
        x ^= x >> 16;
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        x ^= x >> 16;
        return x;
    }

    void update(std::int32_t t)
    {
        Node& node = nodes_[t];
        node.subtreeCount = node.count;
        node.subtreePower = node.power;
        if (node.left >= 0) {
            node.subtreeCount += nodes_[node.left].subtreeCount;
            node.subtreePower += nodes_[node.left].subtreePower;
        }
        if (node.right >= 0) {
            node.subtreeCount += nodes_[node.right].subtreeCount;
            node.subtreePower += nodes_[node.right].subtreePower;
        }
    }

    std::int32_t rotateRight(std::int32_t t)
    {
        const std::int32_t l = nodes_[t].left;
        nodes_[t].left = nodes_[l].right;
        nodes_[l].right = t;
        update(t);
        update(l);
        return l;
    }

    std::int32_t rotateLeft(std::int32_t t)
    {
        const std::int32_t r = nodes_[t].right;
        nodes_[t].right = nodes_[r].left;
        nodes_[r].left = t;
        update(t);
        update(r);
        return r;
    }

    // Inserts into the subtree at t and returns its new root. Indices, not
    // references, are kept across the recursion: adding a node may move them.
    std::int32_t insert(std::int32_t t, float value)
    {
        if (t < 0) {
            const double power = std::pow(10.0, static_cast<double>(value) / 10.0);
            nodes_.push_back(Node{value, 1, -1, -1, 1, power, power});
            return static_cast<std::int32_t>(nodes_.size() - 1);
        }
        if (value == nodes_[t].value) {
            Node& node = nodes_[t];
            ++node.count;
            node.power = static_cast<double>(node.count) * std::pow(10.0, static_cast<double>(value) / 10.0);
            update(t);
            return t;
        }
        if (value < nodes_[t].value) {
            const std::int32_t child = insert(nodes_[t].left, value);
            nodes_[t].left = child;
            if (priority(child) > priority(t))
                return rotateRight(t);
        } else {
            const std::int32_t child = insert(nodes_[t].right, value);
            nodes_[t].right = child;
            if (priority(child) > priority(t))
                return rotateLeft(t);
        }
        update(t);
        return t;
    }

    std::vector<Node> nodes_;
    std::int32_t root_ = -1;
};

} // namespace

// MARK: - LUFSProcessor

// Loudness after ITU-R BS.1770 / EBU R 128 for one sample rate: K-weighting,
// momentary (400 ms) and short-term (3 s) loudness over the weighted-power
// history, and integrated loudness and loudness range over the gating values
// (one momentary value per buffer, when above the absolute gate of −70 LUFS).
class LUFSProcessor {
public:
    struct Values {
        float integrated;
        float shortTerm;
        float momentary;
        float range;
    };

    explicit LUFSProcessor(double sampleRate)
        : sampleRate_(sampleRate), filter_(sampleRate),
          gatingBlockSize_(static_cast<std::size_t>(sampleRate * 0.4)),
          shortTermSize_(static_cast<std::size_t>(sampleRate * 3)), history_(shortTermSize_)
    {
    }

    Values process(const float* left, const float* right, std::size_t count)
    {
        applyKWeighting(left, right, count);
        const float momentary = calculateMomentaryLoudness();
        const float shortTerm = calculateShortTermLoudness();
        updateIntegratedLoudness(momentary);
        return {calculateIntegratedLoudness(), shortTerm, momentary, calculateLoudnessRange()};
    }

    void reset()
    {
        kWeightingState_[0] = {};
        kWeightingState_[1] = {};
        history_.clear();
        gatingStore_.clear();
    }

private:
    // Filters both channels and appends each position's weighted power to the
    // history (the history keeps only its last `shortTermSize` values).
    void applyKWeighting(const float* left, const float* right, std::size_t count)
    {
        KWeightingState l = kWeightingState_[0];
        KWeightingState r = kWeightingState_[1];
        for (std::size_t i = 0; i < count; ++i) {
            const double wl = runBiquad(filter_.highPass, l.highPassState,
                                        runBiquad(filter_.shelf, l.highShelfState, left[i]));
            const double wr = runBiquad(filter_.highPass, r.highPassState,
                                        runBiquad(filter_.shelf, r.highShelfState, right[i]));
            history_.append(static_cast<float>(wl * wl + wr * wr));
        }
        // A buffer holding infinities or NaNs would otherwise leave the filters
        // undefined for good; start them afresh instead.
        if (!isFinite(l) || !isFinite(r)) {
            l = {};
            r = {};
        }
        kWeightingState_[0] = l;
        kWeightingState_[1] = r;
    }

    static bool isFinite(const KWeightingState& s)
    {
        return std::isfinite(s.highShelfState[0]) && std::isfinite(s.highShelfState[1]) &&
               std::isfinite(s.highPassState[0]) && std::isfinite(s.highPassState[1]);
    }

    float calculateMomentaryLoudness() const
    {
        const std::size_t window = std::min(gatingBlockSize_, history_.size());
        return static_cast<float>(loudnessOfMean(history_.sumOfLast(window), window));
    }

    float calculateShortTermLoudness() const
    {
        const std::size_t window = history_.size();
        return static_cast<float>(loudnessOfMean(history_.sumOfLast(window), window));
    }

    void updateIntegratedLoudness(float momentary)
    {
        // Only finite values: one corrupt buffer must not poison the whole
        // measurement.
        if (momentary > -70.0f && std::isfinite(momentary))
            gatingStore_.add(momentary);
    }

    float calculateIntegratedLoudness() const
    {
        if (gatingStore_.count() == 0)
            return negativeInfinity;
        const double relativeGate = 10.0 * std::log10(gatingStore_.meanPower()) - 10.0;
        const auto [kept, power] = gatingStore_.above(relativeGate);
        if (kept == 0)
            return negativeInfinity;
        return static_cast<float>(10.0 * std::log10(power / static_cast<double>(kept)));
    }

    float calculateLoudnessRange() const
    {
        const std::uint64_t n = gatingStore_.count();
        if (n <= 10)
            return 0;
        const auto low = static_cast<std::uint64_t>(static_cast<float>(n) * 0.10f);
        auto high = static_cast<std::uint64_t>(static_cast<float>(n) * 0.95f);
        high = std::min(high, n - 1);
        if (low >= high)
            return 0;
        return gatingStore_.valueAtRank(high) - gatingStore_.valueAtRank(low);
    }

    double sampleRate_;
    KWeightingFilter filter_;
    KWeightingState kWeightingState_[2];
    std::size_t gatingBlockSize_;
    std::size_t shortTermSize_;
    PowerHistory history_;
    GatingStore gatingStore_;
};

// MARK: - AudioMeterProcessor

AudioMeterProcessor::AudioMeterProcessor(double sampleRate, const platform::Clock& clock)
    : clock_(clock), sampleRate_(sampleRate)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0)
        throw std::invalid_argument("AudioMeterProcessor needs a finite, positive sample rate");
    lufsProcessor_ = std::make_unique<LUFSProcessor>(sampleRate);
}

AudioMeterProcessor::~AudioMeterProcessor() = default;

MeterMode AudioMeterProcessor::mode() const
{
    std::lock_guard guard(lock_);
    return mode_;
}

void AudioMeterProcessor::setMode(MeterMode mode)
{
    std::lock_guard guard(lock_);
    mode_ = mode;
}

MeterScale AudioMeterProcessor::scale() const
{
    std::lock_guard guard(lock_);
    return scale_;
}

void AudioMeterProcessor::setScale(MeterScale scale)
{
    std::lock_guard guard(lock_);
    scale_ = scale;
}

MeterBallistics AudioMeterProcessor::ballistics() const
{
    std::lock_guard guard(lock_);
    return ballistics_;
}

void AudioMeterProcessor::setBallistics(const MeterBallistics& ballistics)
{
    std::lock_guard guard(lock_);
    ballistics_ = ballistics;
}

MeterReadings AudioMeterProcessor::process(const platform::audio::PCMBuffer& buffer)
{
    const float* const* channelData = buffer.floatChannelData();
    const std::size_t frames = buffer.frameLength();
    if (channelData == nullptr || frames == 0)
        return MeterReadings::empty;

    const platform::audio::AudioFormat& format = buffer.format();
    MeterReadings readings = MeterReadings::empty;
    {
        std::lock_guard guard(lock_);
        if (format.sampleRate() != sampleRate_) {
            sampleRate_ = format.sampleRate();
            lufsProcessor_ = std::make_unique<LUFSProcessor>(sampleRate_);
        }
        const MeterBallistics ballistics = ballistics_;

        // Channel 0 and channel 1 (or channel 0 again for a single channel);
        // interleaved data is gathered into contiguous scratch first.
        const float* left = channelData[0];
        const float* right = channelData[0];
        const bool stereo = format.channelCount() >= 2;
        if (format.isInterleaved()) {
            const std::size_t stride = buffer.stride();
            leftScratch_.resize(frames);
            for (std::size_t i = 0; i < frames; ++i)
                leftScratch_[i] = channelData[0][i * stride];
            left = right = leftScratch_.data();
            if (stereo) {
                rightScratch_.resize(frames);
                for (std::size_t i = 0; i < frames; ++i)
                    rightScratch_[i] = channelData[0][i * stride + 1];
                right = rightScratch_.data();
            }
        } else if (stereo) {
            right = channelData[1];
        }

        readings.left = processChannel(left, frames, leftState_, leftHistory_, ballistics, sampleRate_);
        readings.right = processChannel(right, frames, rightState_, rightHistory_, ballistics, sampleRate_);
        readings.stereoCorrelation = calculateStereoCorrelation(left, right, frames);
        const LUFSProcessor::Values loudness = lufsProcessor_->process(left, right, frames);
        readings.lufsIntegrated = loudness.integrated;
        readings.lufsShortTerm = loudness.shortTerm;
        readings.lufsMomentary = loudness.momentary;
        readings.loudnessRange = loudness.range;
    }
    readings.timestamp = clock_.now();
    return readings;
}

ChannelReading AudioMeterProcessor::processChannel(const float* samples, std::size_t count, ChannelState& state,
                                                   TruePeakHistory& history, const MeterBallistics& ballistics,
                                                   double sampleRate)
{
    if (count == 0)
        return detail::silentChannel;

    const float peak = dsp::maxMagnitude(samples, count);
    const bool clipping = peak >= 1.0f;
    if (clipping)
        ++state.clipCount;

    state.smoothedPeak = applyBallistics(linearToDecibels(peak), state.smoothedPeak, ballistics, sampleRate, count);

    const float rms = std::sqrt(dsp::sumOfSquares(samples, count) / static_cast<float>(count));
    state.smoothedRMS =
        applyIntegration(linearToDecibels(rms), state.smoothedRMS, ballistics.integrationTime, sampleRate, count);

    const float truePeak = linearToDecibels(calculateTruePeak(samples, count, history));

    const double now = clock_.now();
    if (state.smoothedPeak > state.peakHold || now - state.peakHoldTime > ballistics.peakHoldTime) {
        state.peakHold = state.smoothedPeak;
        state.peakHoldTime = now;
    }

    return ChannelReading{state.smoothedPeak, state.smoothedRMS, truePeak, state.peakHold, clipping,
                          state.clipCount};
}

float AudioMeterProcessor::calculateTruePeak(const float* samples, std::size_t count, TruePeakHistory& history)
{
    constexpr std::size_t past = truePeakTaps - 1;
    static_assert(std::tuple_size_v<TruePeakHistory> == past);
    if (count == 0)
        return 0;

    // The input with the previous buffer's tail in front, so every output
    // sample sees all twelve taps.
    truePeakScratch_.resize(count + past);
    float* input = truePeakScratch_.data();
    std::copy(history.begin(), history.end(), input);
    std::copy(samples, samples + count, input + past);

    float peak = dsp::maxMagnitude(samples, count);
    for (const auto& phase : truePeakFilterCoeffs) {
        float phasePeak = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const float* x = input + i + past;
            float y = 0;
            for (std::size_t k = 0; k < truePeakTaps; ++k)
                y += phase[k] * x[-static_cast<std::ptrdiff_t>(k)];
            const float magnitude = std::fabs(y);
            phasePeak = magnitude > phasePeak ? magnitude : phasePeak;
        }
        peak = phasePeak > peak ? phasePeak : peak;
    }

    std::copy(input + count, input + count + past, history.begin());
    return peak;
}

void AudioMeterProcessor::reset()
{
    std::lock_guard guard(lock_);
    leftState_ = {};
    rightState_ = {};
    leftHistory_ = {};
    rightHistory_ = {};
    lufsProcessor_->reset();
}

void AudioMeterProcessor::resetPeakHold()
{
    std::lock_guard guard(lock_);
    for (ChannelState* state : {&leftState_, &rightState_}) {
        state->peakHold = minDB;
        state->peakHoldTime = 0;
    }
}

void AudioMeterProcessor::resetClipCount()
{
    std::lock_guard guard(lock_);
    leftState_.clipCount = 0;
    rightState_.clipCount = 0;
}

} // namespace QVRAudioMeter
