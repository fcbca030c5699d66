/*
 * Supplies the analysis tests with input files, media holders and progress recorders. A holder is
 * built from what the media framework reports about a real file; two further helpers rebuild its
 * descriptor with one part changed but keep the locator, so an analyzer opens the same file under
 * a description that may contradict it. The recorders hand out callbacks that may run on an
 * analyzer's own thread, so their state is guarded by a mutex and read back as copies.
 */
#pragma once

// Media items and ffmpeg-made references for the analysis tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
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

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/MediaTime.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetTrack.h"
#include "Platform/Media/FormatDescription.h"

namespace antest {

inline std::string mediaPath(const std::string& name)
{
    // The directory is a string macro that must be defined when compiling. Nothing checks here
    // that the file exists.
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

inline std::vector<char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Throwing makes a missing reference file stop the test, where an empty vector could pass for
    // a file without samples.
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the file as raw values of T in the machine's own byte order, so T has to be trivially
// copyable and match the file's sample format.
template <class T>
std::vector<T> readSamples(const std::string& path)
{
    auto bytes = readBytes(path);
    // The division drops an incomplete value at the end: 10 bytes read as float give 2 samples,
    // and only 8 bytes are copied.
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
    // An absolute path is used as it is, which lets tests pass files they wrote to a temporary
    // directory; other names are looked up among the generated media.
    const std::string path = name.starts_with('/') ? name : mediaPath(name);
    auto asset = media::Asset::make(path);
    std::vector<VideoTrackDescriptor> video;
    std::vector<AudioTrackDescriptor> audio;
    // Counts every track, including those that are neither video nor audio, so a descriptor's
    // index is the track's position in the asset.
    std::int64_t index = 0;
    for (const auto& track : asset->tracks()) {
        if (track->mediaType() == media::MediaType::video) {
            // The codec is fixed text, not read from the file; the size, frame rate and time range
            // are the track's own.
            video.emplace_back(track->trackID(), index, CodecInfo("avc1", "H.264"),
                               platform::Size {track->naturalSize().width, track->naturalSize().height}, std::nullopt,
                               track->nominalFrameRate(), track->minFrameDuration(), false,
                               ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt),
                               track->timeRange(), 600, std::nullopt);
        } else if (track->mediaType() == media::MediaType::audio) {
            // Takes the first format description only, so an audio track must have at least one,
            // with its basic description filled in.
            const auto& basic = track->formatDescriptions().front()->audioBasicDescription;
            // Labelled PCM whatever the file's real coding, so an MP3 is described this way too.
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
    // Only the item's duration changes. The track descriptors are carried over with their original
    // time ranges, so the two can disagree.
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
    // The media type and duration stay as they were, even when the new lists no longer fit them: a
    // video item given no video tracks still says video.
    const auto& d = holder.descriptor();
    QVRMediaHolder::MediaDescriptor descriptor(d.mediaType(), d.container(), d.duration(), d.timebase(),
                                               std::move(video), std::move(audio), d.keyframeHint(), d.fileSize(),
                                               d.creationDate(), d.modificationDate(), d.fileName(),
                                               d.probeBackend());
    return std::make_shared<QVRMediaHolder::MediaHolder>(QVRMediaHolder::MediaID(), holder.locator(),
                                                         std::move(descriptor));
}

// A mono 16-bit WAV of a 440 Hz tone that states its data size.
inline void writeToneWav(const std::string& path, std::uint32_t rate, std::uint32_t seconds)
{
    // The sizes in the header are 32-bit, so frames × 2 + 36 has to fit in 32 bits; 5 seconds at
    // 48000 Hz come to 480036.
    const std::uint32_t frames = rate * seconds;
    std::string bytes;
    // Appends the low n bytes of v, lowest first, as WAV requires on any machine: 48000 (0xBB80)
    // in four bytes becomes 80 BB 00 00.
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    bytes += "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36, and the samples follow.
    put(36 + frames * 2, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(rate, 4);
    // Bytes per second, then bytes per frame and bits per sample; all three must agree with mono
    // 16-bit samples.
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(frames * 2, 4);
    // The peak of 16000 is just under half of full scale. The cast through int16_t and uint16_t
    // keeps a negative sample's two's complement bits, so -1 is written as FF FF.
    for (std::uint32_t i = 0; i < frames; ++i)
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(
                std::lround(16000.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)))),
            2);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A progress callback that cuts the file to a third of its size at the first
// report, which comes from the pass's own thread while it reads: the file
// changes under the pass without any timing. Keeps the reports.
class CutAtFirstReport {
public:
    explicit CutAtFirstReport(std::string path)
        : path_(std::move(path))
    {
    }
    std::function<void(double)> callback()
    {
        // The callback holds a plain pointer to this object, which therefore has to outlive the
        // pass that reports to it.
        return [this](double p) {
            std::lock_guard lock(mutex_);
            reports_.push_back(p);
            if (!cut_) {
                // Set before the attempt, so a failed cut is not tried again at a later report.
                cut_ = true;
                struct stat st {};
                // A 5-second tone at 48000 Hz is 480044 bytes and is cut to 160014. If either call
                // fails, ok_ stays false.
                ok_ = ::stat(path_.c_str(), &st) == 0 && ::truncate(path_.c_str(), st.st_size / 3) == 0;
            }
        };
    }
    // Whether the cut was made.
    bool cut() const
    {
        std::lock_guard lock(mutex_);
        // False as well when no report ever came, so a test can tell a pass that failed by itself
        // from one that failed because of the cut.
        return cut_ && ok_;
    }
    std::vector<double> reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::string path_;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    bool cut_ = false;
    bool ok_ = false;
    std::vector<double> reports_;
};

// Collects progress reports from any thread.
class ProgressLog {
public:
    std::function<void(double)> callback()
    {
        // Values are kept in the order in which the calls get the lock. The log must outlive any
        // pass that holds this callback.
        return [this](double p) {
            std::lock_guard lock(mutex_);
            values_.push_back(p);
        };
    }
    std::vector<double> values() const
    {
        std::lock_guard lock(mutex_);
        // Each call returns a separate copy, so a begin and end pair must be taken from one stored
        // result.
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<double> values_;
};

} // namespace antest
