/*
 * Builds deterministic stereo signals in memory and cuts them into PCM buffers for a meter. Sines
 * and seeded noise become a pair of planes, which can be joined end to end to form longer
 * programs. forEachBuffer then copies successive blocks into fresh buffers and hands them to a
 * callback in order, as a meter with running state needs. The rate is not stored with a signal, so
 * callers must pass the same one when generating and when cutting.
 */
#pragma once

// Test signals and buffers for the meter processor tests.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Audio/PCMBuffer.h"

namespace meter_test {

using platform::audio::AudioFormat;
using platform::audio::CommonFormat;
using platform::audio::PCMBuffer;

constexpr std::size_t bufferFrames = 1024;

// A stereo signal as two planes of equal length.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
    // Reads the left plane only, so both planes must be kept the same length.
    std::size_t frames() const { return left.size(); }
    void append(const Stereo& other)
    {
        left.insert(left.end(), other.left.begin(), other.left.end());
        right.insert(right.end(), other.right.begin(), other.right.end());
    }
};

inline std::vector<float> sine(double frequency, double amplitude, double seconds, double rate,
                               double phase = 0)
{
    // A fractional last sample is dropped.
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> v(n);
    // The angle comes from the index rather than a running sum, so rounding does not build up.
    // Each call starts again at the given phase, so appended tones may jump at the seam.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(amplitude *
                                  std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase));
    return v;
}

inline double dbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }

inline Stereo stereoSine(double frequency, double dbfs, double seconds, double rate)
{
    auto s = sine(frequency, dbToAmplitude(dbfs), seconds, rate);
    return {s, s};
}

// Deterministic white noise, uniform in -amplitude … +amplitude.
class Noise {
public:
    // The seed must not be zero: the shifts and xors would keep the state at zero and every sample
    // would be -amplitude.
    explicit Noise(std::uint64_t seed = 0x1234567) : state_(seed) {}
    float next(float amplitude)
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // The top 53 bits fill a double exactly, so 1 is never reached. A shifted value of 2^52
        // gives 0.5 and hence a sample of 0.
        const double unit = static_cast<double>(state_ >> 11) * 0x1.0p-53; // 0 … 1
        return static_cast<float>((unit * 2 - 1) * amplitude);
    }
    // The level sets the peak, not the RMS: -20 gives samples within ±0.1, with an RMS near 0.058.
    Stereo stereo(double dbfs, double seconds, double rate)
    {
        const auto n = static_cast<std::size_t>(seconds * rate);
        const auto amplitude = static_cast<float>(dbToAmplitude(dbfs));
        Stereo s{std::vector<float>(n), std::vector<float>(n)};
        for (std::size_t i = 0; i < n; ++i) {
            // Channels draw alternately from one sequence, so they differ, and swapping these
            // lines changes both.
            s.left[i] = next(amplitude);
            s.right[i] = next(amplitude);
        }
        return s;
    }

private:
    std::uint64_t state_;
};

inline std::unique_ptr<PCMBuffer> floatBuffer(std::size_t frames, unsigned channels, double rate = 48000,
                                              bool interleaved = false)
{
    auto buffer = PCMBuffer::make(*AudioFormat::make(CommonFormat::pcmFormatFloat32, rate, channels, interleaved),
                                  static_cast<std::uint32_t>(frames));
    buffer->setFrameLength(static_cast<std::uint32_t>(frames));
    return buffer;
}

// A non-interleaved stereo buffer of frames [offset, offset + frames) of the signal.
inline std::unique_ptr<PCMBuffer> stereoBuffer(const Stereo& s, std::size_t offset, std::size_t frames,
                                               double rate = 48000)
{
    auto buffer = floatBuffer(frames, 2, rate);
    for (std::size_t i = 0; i < frames; ++i) {
        // No bounds check: offset + frames must stay within the signal.
        buffer->floatChannelData()[0][i] = s.left[offset + i];
        buffer->floatChannelData()[1][i] = s.right[offset + i];
    }
    return buffer;
}

inline std::unique_ptr<PCMBuffer> monoBuffer(const std::vector<float>& samples, double rate = 48000)
{
    auto buffer = floatBuffer(samples.size(), 1, rate);
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData()[0]);
    return buffer;
}

inline std::unique_ptr<PCMBuffer> constantStereo(float left, float right, std::size_t frames = bufferFrames)
{
    Stereo s{std::vector<float>(frames, left), std::vector<float>(frames, right)};
    return stereoBuffer(s, 0, frames);
}

// Calls f(buffer, index) for each whole 1024-frame buffer of the signal.
template <typename F>
void forEachBuffer(const Stereo& s, double rate, F f)
{
    std::size_t index = 0;
    // A trailing partial block is dropped: 48000 frames give 46 buffers and leave 896 unused. Each
    // buffer dies when f returns, so f must not keep a reference to it.
    for (std::size_t offset = 0; offset + bufferFrames <= s.frames(); offset += bufferFrames, ++index)
        f(*stereoBuffer(s, offset, bufferFrames, rate), index);
}

} // namespace meter_test
