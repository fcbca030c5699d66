/*
 * Computes channel extracts, loudness figures, duration and a summary for a block of interleaved
 * float samples. The per-channel figures first copy one channel out with samplesForChannel and
 * then measure the copy. The sample vector and the stated counts are independent inputs, so loops
 * over samples are bounded by the vector's real size.
 */
#include "ZOZEZizaz/Public/FFmpegAudioFrame.h"

#include <cmath>

#include "Platform/Foundation/Format.h"
#include "ZOZEZizaz/Public/FFmpegFrame.h"

namespace ZOZEZizaz {

namespace {

// Square root of the mean square. The samples 0.6 and 0.8 give sqrt((0.36 + 0.64) / 2), about
// 0.71. The empty case returns early because 0 / 0 would give NaN.
float rms(const std::vector<float>& values)
{
    if (values.empty())
        return 0;
    float sum = 0;
    for (float v : values)
        sum += v * v;
    return std::sqrt(sum / static_cast<float>(values.size()));
}

} // namespace

FFmpegAudioFrame::FFmpegAudioFrame(std::vector<float> samples, int sampleCount, int channels, int sampleRate,
                                   double presentationTime, double duration, std::int64_t frameNumber)
    : samples_(std::move(samples))
    , sampleCount_(sampleCount)
    , channels_(channels)
    , sampleRate_(sampleRate)
    , presentationTime_(presentationTime)
    , duration_(duration)
    , frameNumber_(frameNumber)
{
}

double FFmpegAudioFrame::calculatedDuration() const
{
    return sampleRate_ > 0 ? static_cast<double>(sampleCount_) / static_cast<double>(sampleRate_) : 0.0;
}

std::vector<float> FFmpegAudioFrame::leftChannelSamples() const
{
    return channels_ < 2 ? samples_ : samplesForChannel(0);
}

std::vector<float> FFmpegAudioFrame::rightChannelSamples() const
{
    return channels_ < 2 ? samples_ : samplesForChannel(1);
}

std::vector<float> FFmpegAudioFrame::samplesForChannel(int channel) const
{
    std::vector<float> out;
    // This test also rejects a channel count of zero or less, so the step below is at least 1 and
    // the division and loop are well defined.
    if (channel < 0 || channel >= channels_)
        return out;
    const auto step = static_cast<std::size_t>(channels_);
    // The extra one covers an incomplete last group: 5 samples in 2 channels give channel 0 the
    // indices 0, 2 and 4, which is 5 / 2 + 1.
    out.reserve(samples_.size() / step + 1);
    for (auto i = static_cast<std::size_t>(channel); i < samples_.size(); i += step)
        out.push_back(samples_[i]);
    return out;
}

float FFmpegAudioFrame::rmsAmplitude() const
{
    return rms(samples_);
}

float FFmpegAudioFrame::peakAmplitude() const
{
    float peak = 0;
    for (float v : samples_)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

std::vector<float> FFmpegAudioFrame::rmsPerChannel() const
{
    std::vector<float> out;
    for (int c = 0; c < channels_; ++c)
        out.push_back(rms(samplesForChannel(c)));
    return out;
}

std::string FFmpegAudioFrame::description() const
{
    return platform::format("FFmpegAudioFrame(%d samples, %dch, %dHz, pts: %.3fs)", sampleCount_, channels_,
                            sampleRate_, presentationTime_);
}

std::size_t FFmpegAudioFrame::hashValue() const
{
    // Uses two of the fields operator== compares. Adding one it ignores, such as the duration,
    // could make equal frames hash differently.
    return frameHash(frameNumber_, presentationTime_);
}

} // namespace ZOZEZizaz
