#include "QVRAudioMeter/Processing/AudioMeterProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "Platform/Audio/DSP.h"
#include "Platform/Foundation/CheckedInt.h"

namespace QVRAudioMeter {

namespace dsp = platform::audio::dsp;

namespace {

constexpr float minDB = -100;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

// MARK: - True-peak interpolation filter

// The four phases of the 48-tap interpolating filter of ITU-R BS.1770 (Annex 2)
// for four-times oversampling, as four phases of 12 taps; phases 3 and 2 are
// phases 0 and 1 reversed.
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

// Largest magnitude of the four filter outputs (one per phase) for the input
// position x; the filter reads x[0] back to x[-11].
inline float interpolatedPeak(const float* x)
{
    float peak = 0;
    for (const auto& phase : truePeakFilterCoeffs) {
        float y = 0;
        for (std::size_t k = 0; k < truePeakTaps; ++k)
            y += phase[k] * x[-static_cast<std::ptrdiff_t>(k)];
        peak = std::max(peak, std::fabs(y));
    }
    return peak;
}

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
// A corner at or above the Nyquist frequency (the shelf's below about 3.4 kHz)
// would make the transform's stage unstable and every loudness infinite, so it
// is kept just below Nyquist: such rates carry only the band under the corner.
struct KWeightingFilter {
    Biquad shelf;
    Biquad highPass;

    explicit KWeightingFilter(double sampleRate)
    {
        constexpr double pi = std::numbers::pi;
        auto prewarp = [sampleRate](double f0) { return std::tan(pi * std::min(f0 / sampleRate, 0.49)); };
        {
            constexpr double f0 = 1681.974450955533;
            constexpr double gainDB = 3.999843853973347;
            constexpr double q = 0.7071752369554196;
            const double k = prewarp(f0);
            const double vh = std::pow(10.0, gainDB / 20.0);
            const double vb = std::pow(vh, 0.4996667741545416);
            const double a0 = 1.0 + k / q + k * k;
            shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                     2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
        }
        {
            constexpr double f0 = 38.13547087602444;
            constexpr double q = 0.5003270373238773;
            const double k = prewarp(f0);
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

    // Appends values in runs that stay inside one block and one stretch of
    // the ring, so the bookkeeping is per run, not per value.
    void append(const float* values, std::size_t count)
    {
        if (capacity_ == 0)
            return;
        while (count > 0) {
            const std::size_t offset = static_cast<std::size_t>(total_ % capacity_);
            const std::size_t intoBlock = static_cast<std::size_t>(total_ % blockSize);
            const std::size_t run = std::min({count, capacity_ - offset, blockSize - intoBlock});
            double& blockSum = blockSums_[blockIndex(total_)];
            if (intoBlock == 0)
                blockSum = 0;
            double sum = 0;
            for (std::size_t i = 0; i < run; ++i) {
                values_[offset + i] = values[i];
                sum += values[i];
            }
            blockSum += sum;
            values += run;
            count -= run;
            total_ += run;
        }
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

// Every gating value since the last reset, in an ordered tree of wide nodes
// (a B+ tree) whose entries carry the count and the summed power 10^(L/10) of
// what lies below them. Adding a value, the count and power above any
// threshold, and the value at any rank each visit one node per level, and the
// tree stays three or four levels deep for days of audio, so the integrated
// loudness and the loudness range can be recomputed from all values for every
// buffer without the cost growing with the session. Equal values share one
// entry.
class GatingStore {
public:
    std::uint64_t count() const { return total_; }

    // Mean of 10^(L/10) over all values (0 when there are none).
    double meanPower() const { return total_ == 0 ? 0.0 : totalPower_ / static_cast<double>(total_); }

    void clear()
    {
        leaves_.clear();
        inners_.clear();
        root_ = -1;
        height_ = 0;
        total_ = 0;
        totalPower_ = 0;
    }

    void add(float value)
    {
        const double power = std::pow(10.0, static_cast<double>(value) / 10.0);
        if (root_ < 0) {
            leaves_.emplace_back();
            root_ = 0;
            height_ = 0;
        }
        if (isFull(root_, height_)) {
            const auto newRoot = static_cast<std::int32_t>(inners_.size());
            inners_.emplace_back();
            Inner& top = inners_.back();
            top.size = 1;
            top.child[0] = root_;
            top.low[0] = lowestValue(root_, height_);
            top.count[0] = total_;
            top.power[0] = totalPower_;
            root_ = newRoot;
            ++height_;
            splitChild(root_, 0, height_ - 1);
        }

        std::int32_t node = root_;
        for (int level = height_; level > 0; --level) {
            int slot = childSlot(inners_[node], value);
            if (isFull(inners_[node].child[slot], level - 1)) {
                splitChild(node, slot, level - 1);
                if (static_cast<double>(value) >= static_cast<double>(inners_[node].low[slot + 1]))
                    ++slot;
            }
            Inner& inner = inners_[node];
            inner.count[slot] += 1;
            inner.power[slot] += power;
            inner.low[slot] = std::min(inner.low[slot], value);
            node = inner.child[slot];
        }

        Leaf& leaf = leaves_[node];
        const int at = static_cast<int>(std::lower_bound(leaf.value, leaf.value + leaf.size, value) - leaf.value);
        if (at < leaf.size && leaf.value[at] == value) {
            leaf.count[at] += 1;
            leaf.power[at] += power;
        } else {
            for (int i = leaf.size; i > at; --i) {
                leaf.value[i] = leaf.value[i - 1];
                leaf.count[i] = leaf.count[i - 1];
                leaf.power[i] = leaf.power[i - 1];
            }
            leaf.value[at] = value;
            leaf.count[at] = 1;
            leaf.power[at] = power;
            ++leaf.size;
        }
        ++total_;
        totalPower_ += power;
    }

    // Number and summed power of the values strictly above `threshold`.
    std::pair<std::uint64_t, double> above(double threshold) const
    {
        std::uint64_t n = 0;
        double power = 0;
        if (root_ < 0)
            return {0, 0};
        std::int32_t node = root_;
        for (int level = height_; level > 0; --level) {
            const Inner& inner = inners_[node];
            // Children from the first whose lowest value is above the
            // threshold on lie wholly above it; the one before may straddle it.
            int boundary = inner.size;
            while (boundary > 0 && static_cast<double>(inner.low[boundary - 1]) > threshold)
                --boundary;
            for (int i = boundary; i < inner.size; ++i) {
                n += inner.count[i];
                power += inner.power[i];
            }
            if (boundary == 0)
                return {n, power};
            node = inner.child[boundary - 1];
        }
        const Leaf& leaf = leaves_[node];
        for (int i = leaf.size - 1; i >= 0 && static_cast<double>(leaf.value[i]) > threshold; --i) {
            n += leaf.count[i];
            power += leaf.power[i];
        }
        return {n, power};
    }

    // The value at `rank` (0-based) in ascending order; rank < count().
    float valueAtRank(std::uint64_t rank) const
    {
        if (root_ < 0 || rank >= total_)
            return std::numeric_limits<float>::quiet_NaN();
        std::int32_t node = root_;
        for (int level = height_; level > 0; --level) {
            const Inner& inner = inners_[node];
            int i = 0;
            while (i + 1 < inner.size && rank >= inner.count[i]) {
                rank -= inner.count[i];
                ++i;
            }
            node = inner.child[i];
        }
        const Leaf& leaf = leaves_[node];
        int i = 0;
        while (i + 1 < leaf.size && rank >= leaf.count[i]) {
            rank -= leaf.count[i];
            ++i;
        }
        return leaf.value[i];
    }

private:
    static constexpr int capacity = 64;

    struct Leaf {
        int size = 0;
        float value[capacity];
        std::uint32_t count[capacity];
        double power[capacity];
    };

    // Child i holds the values from low[i] up to (not including) low[i + 1].
    struct Inner {
        int size = 0;
        std::int32_t child[capacity];
        float low[capacity];
        std::uint64_t count[capacity];
        double power[capacity];
    };

    bool isFull(std::int32_t node, int level) const
    {
        return (level == 0 ? leaves_[node].size : inners_[node].size) == capacity;
    }

    float lowestValue(std::int32_t node, int level) const
    {
        return level == 0 ? leaves_[node].value[0] : inners_[node].low[0];
    }

    static int childSlot(const Inner& inner, float value)
    {
        const int upper = static_cast<int>(std::upper_bound(inner.low, inner.low + inner.size, value) - inner.low);
        return std::max(upper - 1, 0);
    }

    struct SplitHalves {
        std::int32_t right;
        std::uint64_t leftCount = 0, rightCount = 0;
        double leftPower = 0, rightPower = 0;
        float rightLow;
    };

    static void moveEntry(Leaf& to, int j, const Leaf& from, int i)
    {
        to.value[j] = from.value[i];
        to.count[j] = from.count[i];
        to.power[j] = from.power[i];
    }

    static void moveEntry(Inner& to, int j, const Inner& from, int i)
    {
        to.child[j] = from.child[i];
        to.low[j] = from.low[i];
        to.count[j] = from.count[i];
        to.power[j] = from.power[i];
    }

    static float lowestValue(const Leaf& n) { return n.value[0]; }
    static float lowestValue(const Inner& n) { return n.low[0]; }

    // Moves the upper half of the full node `left` into a new node appended to
    // `nodes`, and sums what each half holds.
    template <typename Node>
    static SplitHalves splitNode(std::vector<Node>& nodes, std::int32_t left)
    {
        constexpr int half = capacity / 2;
        SplitHalves h;
        h.right = static_cast<std::int32_t>(nodes.size());
        nodes.emplace_back();
        Node& a = nodes[left];
        Node& b = nodes[h.right];
        for (int i = half; i < capacity; ++i)
            moveEntry(b, i - half, a, i);
        a.size = half;
        b.size = capacity - half;
        for (int i = 0; i < a.size; ++i) {
            h.leftCount += a.count[i];
            h.leftPower += a.power[i];
        }
        for (int i = 0; i < b.size; ++i) {
            h.rightCount += b.count[i];
            h.rightPower += b.power[i];
        }
        h.rightLow = lowestValue(b);
        return h;
    }

    // Splits the full child at `slot` of `parent` into two halves; the new
    // right half goes in at slot + 1. Indices, not references, are held across
    // the additions, which may move the node arrays.
    void splitChild(std::int32_t parent, int slot, int childLevel)
    {
        const std::int32_t left = inners_[parent].child[slot];
        const SplitHalves h = childLevel == 0 ? splitNode(leaves_, left) : splitNode(inners_, left);

        Inner& p = inners_[parent];
        for (int i = p.size; i > slot + 1; --i)
            moveEntry(p, i, p, i - 1);
        p.child[slot + 1] = h.right;
        p.low[slot + 1] = h.rightLow;
        p.count[slot + 1] = h.rightCount;
        p.power[slot + 1] = h.rightPower;
        p.count[slot] = h.leftCount;
        p.power[slot] = h.leftPower;
        ++p.size;
    }

    std::vector<Leaf> leaves_;
    std::vector<Inner> inners_;
    std::int32_t root_ = -1;
    int height_ = 0; // levels of inner nodes above the leaves
    std::uint64_t total_ = 0;
    double totalPower_ = 0;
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
          gatingBlockSize_(samples(sampleRate * 0.4)), shortTermSize_(samples(sampleRate * 3)),
          history_(shortTermSize_)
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
    // A window length in whole samples (the rate is bounded by the processor).
    static std::size_t samples(double length)
    {
        return static_cast<std::size_t>(platform::checkedInt64(length).value_or(0));
    }

    // Filters both channels and appends each position's weighted power to the
    // history (the history keeps only its last `shortTermSize` values).
    void applyKWeighting(const float* left, const float* right, std::size_t count)
    {
        powers_.resize(count);
        KWeightingState l = kWeightingState_[0];
        KWeightingState r = kWeightingState_[1];
        for (std::size_t i = 0; i < count; ++i) {
            const double wl = runBiquad(filter_.highPass, l.highPassState,
                                        runBiquad(filter_.shelf, l.highShelfState, left[i]));
            const double wr = runBiquad(filter_.highPass, r.highPassState,
                                        runBiquad(filter_.shelf, r.highShelfState, right[i]));
            powers_[i] = static_cast<float>(wl * wl + wr * wr);
        }
        history_.append(powers_.data(), count);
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
    std::vector<float> powers_; // scratch: this buffer's weighted powers
};

// MARK: - AudioMeterProcessor

AudioMeterProcessor::AudioMeterProcessor(double sampleRate, const platform::Clock& clock)
    : clock_(clock), sampleRate_(sampleRate)
{
    if (!(sampleRate > 0 && sampleRate <= maxSampleRate))
        throw std::invalid_argument("AudioMeterProcessor needs a sample rate above 0 and at most 768000 Hz");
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
    const platform::audio::AudioFormat& format = buffer.format();
    if (channelData == nullptr || frames == 0 || !(format.sampleRate() <= maxSampleRate))
        return MeterReadings::empty;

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

    // Eight output positions at a time, each through all four phases, with
    // one running maximum per position: the loop over the eight positions
    // vectorizes, and all four phases share the loaded input.
    constexpr std::size_t lanes = 8;
    float lanePeak[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (std::size_t lane = 0; lane < lanes; ++lane)
            lanePeak[lane] = std::max(lanePeak[lane], interpolatedPeak(input + past + i + lane));
    float peak = dsp::maxMagnitude(samples, count);
    for (; i < count; ++i)
        peak = std::max(peak, interpolatedPeak(input + past + i));
    for (float value : lanePeak)
        peak = std::max(peak, value);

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
