#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ZOZEZizaz {

// One block of decoded audio: 32-bit float samples interleaved by channel.
// Immutable; the initialiser checks nothing.
class FFmpegAudioFrame {
public:
    FFmpegAudioFrame(std::vector<float> samples, int sampleCount, int channels, int sampleRate,
                     double presentationTime, double duration, std::int64_t frameNumber);

    const std::vector<float>& samples() const { return samples_; }
    int sampleCount() const { return sampleCount_; }
    int channels() const { return channels_; }
    int sampleRate() const { return sampleRate_; }
    double presentationTime() const { return presentationTime_; }
    double duration() const { return duration_; }
    std::int64_t frameNumber() const { return frameNumber_; }

    // All channels together.
    std::size_t totalSamples() const { return samples_.size(); }
    // sampleCount / sampleRate; 0 without a rate.
    double calculatedDuration() const;
    bool isStereo() const { return channels_ == 2; }
    bool isMono() const { return channels_ == 1; }

    // Channel 0 (1); the whole array when there are fewer than two channels.
    std::vector<float> leftChannelSamples() const;
    std::vector<float> rightChannelSamples() const;
    // Every channels-th sample from `channel`; empty for a channel outside
    // 0 ..< channels.
    std::vector<float> samplesForChannel(int channel) const;

    // Over all samples; 0 when there are none.
    float rmsAmplitude() const;
    float peakAmplitude() const;
    // One RMS per channel (0 for a channel without samples); empty without channels.
    std::vector<float> rmsPerChannel() const;

    // "FFmpegAudioFrame(1024 samples, 2ch, 48000Hz, pts: 0.021s)".
    std::string description() const;

    // Number, time and format agree; samples and duration are not compared.
    friend bool operator==(const FFmpegAudioFrame& a, const FFmpegAudioFrame& b)
    {
        return a.frameNumber_ == b.frameNumber_ && a.presentationTime_ == b.presentationTime_
            && a.sampleCount_ == b.sampleCount_ && a.channels_ == b.channels_ && a.sampleRate_ == b.sampleRate_;
    }
    std::size_t hashValue() const;

private:
    std::vector<float> samples_;
    int sampleCount_;
    int channels_;
    int sampleRate_;
    double presentationTime_;
    double duration_;
    std::int64_t frameNumber_;
};

} // namespace ZOZEZizaz

template <>
struct std::hash<ZOZEZizaz::FFmpegAudioFrame> {
    std::size_t operator()(const ZOZEZizaz::FFmpegAudioFrame& f) const { return f.hashValue(); }
};
