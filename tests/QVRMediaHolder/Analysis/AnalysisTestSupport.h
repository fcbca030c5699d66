#pragma once

// Media items and ffmpeg-made references for the analysis tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Foundation/MediaTime.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/FormatDescription.h"

namespace antest {

inline std::string mediaPath(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

inline std::vector<char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
std::vector<T> readSamples(const std::string& path)
{
    auto bytes = readBytes(path);
    std::vector<T> samples(bytes.size() / sizeof(T));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
    return samples;
}

// A holder described from the media framework's view of a generated file:
// the duration, the tracks' rates and channels, as a probe records them.
inline std::shared_ptr<QVRMediaHolder::MediaHolder> probedHolder(const std::string& name)
{
    namespace media = platform::media;
    using namespace QVRMediaHolder;
    const std::string path = mediaPath(name);
    auto asset = media::Asset::make(path);
    std::vector<VideoTrackDescriptor> video;
    std::vector<AudioTrackDescriptor> audio;
    std::int64_t index = 0;
    for (const auto& track : asset->tracks()) {
        if (track->mediaType() == media::MediaType::video) {
            video.emplace_back(track->trackID(), index, CodecInfo("avc1", "H.264"),
                               platform::Size {track->naturalSize().width, track->naturalSize().height}, std::nullopt,
                               track->nominalFrameRate(), track->minFrameDuration(), false,
                               ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt),
                               track->timeRange(), 600, std::nullopt);
        } else if (track->mediaType() == media::MediaType::audio) {
            const auto& basic = track->formatDescriptions().front()->audioBasicDescription;
            audio.emplace_back(track->trackID(), index, CodecInfo("lpcm", "PCM"), basic->sampleRate,
                               basic->channelCount, std::nullopt, std::nullopt, std::nullopt, track->timeRange(),
                               std::nullopt);
        }
        ++index;
    }
    MediaDescriptor descriptor(video.empty() ? MediaType::audio : MediaType::video,
                               ContainerInfo("test", "test", std::nullopt, false), asset->duration(), 600,
                               std::move(video), std::move(audio), KeyframeHint::unknown, std::nullopt, std::nullopt,
                               std::nullopt, name, "test");
    return std::make_shared<MediaHolder>(MediaID(), MediaLocator::filePath(path), std::move(descriptor));
}

// The same item with a descriptor that claims another duration.
inline std::shared_ptr<QVRMediaHolder::MediaHolder> withClaimedDuration(const QVRMediaHolder::MediaHolder& holder,
                                                                        platform::MediaTime duration)
{
    const auto& d = holder.descriptor();
    QVRMediaHolder::MediaDescriptor descriptor(d.mediaType(), d.container(), duration, d.timebase(), d.videoTracks(),
                                               d.audioTracks(), d.keyframeHint(), d.fileSize(), d.creationDate(),
                                               d.modificationDate(), d.fileName(), d.probeBackend());
    return std::make_shared<QVRMediaHolder::MediaHolder>(QVRMediaHolder::MediaID(), holder.locator(),
                                                         std::move(descriptor));
}

// The same item with its track lists replaced.
inline std::shared_ptr<QVRMediaHolder::MediaHolder> withTracks(
    const QVRMediaHolder::MediaHolder& holder, std::vector<QVRMediaHolder::VideoTrackDescriptor> video,
    std::vector<QVRMediaHolder::AudioTrackDescriptor> audio)
{
    const auto& d = holder.descriptor();
    QVRMediaHolder::MediaDescriptor descriptor(d.mediaType(), d.container(), d.duration(), d.timebase(),
                                               std::move(video), std::move(audio), d.keyframeHint(), d.fileSize(),
                                               d.creationDate(), d.modificationDate(), d.fileName(),
                                               d.probeBackend());
    return std::make_shared<QVRMediaHolder::MediaHolder>(QVRMediaHolder::MediaID(), holder.locator(),
                                                         std::move(descriptor));
}

// Collects progress reports from any thread.
class ProgressLog {
public:
    std::function<void(double)> callback()
    {
        return [this](double p) {
            std::lock_guard lock(mutex_);
            values_.push_back(p);
        };
    }
    std::vector<double> values() const
    {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<double> values_;
};

} // namespace antest
