/*
 * Declares the builders shared by the inspector tests, with defaults for an ordinary 1920x1080, 25
 * fps, ten-second clip with stereo sound. A test changes just the facts it is about and leaves the
 * rest alone. Holders are described through HolderSpec, FFmpeg results through the track builders
 * and ffmpegInfo.
 */
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVRMediaHolder/Core/MediaHolder.h"
#include "ZOZEZizaz/Public/FFmpegMediaInfo.h"

namespace inspector_test {

// Runs the event loop until `condition` holds or five seconds pass.
bool waitFor(const std::function<bool()>& condition);

QVRMediaHolder::VideoTrackDescriptor videoTrack(std::int64_t index = 0, double width = 1920, double height = 1080,
                                                float rate = 25, double seconds = 10,
                                                QVRMediaHolder::ColorInfo color = QVRMediaHolder::ColorInfo::sdrRec709());
QVRMediaHolder::AudioTrackDescriptor audioTrack(std::int64_t index = 0, std::int64_t channels = 2,
                                                std::optional<std::string> language = std::nullopt);

// Its default members call videoTrack() and audioTrack(), so both must be declared above it. The
// fields are independent: changing `locator` leaves `fileName` at "clip.mov", and changing
// `seconds` leaves the track ranges at ten seconds.
struct HolderSpec {
    QVRMediaHolder::MediaType type = QVRMediaHolder::MediaType::video;
    double seconds = 10;
    std::vector<QVRMediaHolder::VideoTrackDescriptor> video{videoTrack()};
    std::vector<QVRMediaHolder::AudioTrackDescriptor> audio{audioTrack()};
    std::optional<std::uint64_t> fileSize = 1'048'576;
    std::optional<std::string> fileName = std::string("clip.mov");
    std::optional<QVRMediaHolder::TimecodeExtractionResult> timecode;
    std::optional<std::string> uti = std::string("com.apple.quicktime-movie");
    QVRMediaHolder::MediaLocator locator = QVRMediaHolder::MediaLocator::filePath("/media/clip.mov");
    // Set once for each HolderSpec, not for each holder. Assign a new MediaID before the second
    // makeHolder call when one spec has to describe two different items.
    QVRMediaHolder::MediaID id = QVRMediaHolder::MediaID();
};

std::shared_ptr<QVRMediaHolder::MediaHolder> makeHolder(const HolderSpec& spec = {});

// The bit depth and field order stay unset unless passed, even when the pixel format name hints at
// a depth.
ZOZEZizaz::FFmpegVideoTrack ffmpegVideo(std::string pixelFormat = "yuv420p",
                                        std::optional<std::string> transfer = std::nullopt, double rate = 30,
                                        std::optional<int> bitDepth = std::nullopt,
                                        std::optional<platform::media::FieldOrder> fieldOrder = std::nullopt);
ZOZEZizaz::FFmpegAudioTrack ffmpegAudio(int channels = 2, int rate = 48000,
                                        std::optional<std::string> language = std::nullopt,
                                        std::optional<int> bitDepth = std::nullopt);
ZOZEZizaz::FFmpegMediaInfo ffmpegInfo(const std::string& path, double seconds,
                                      std::vector<ZOZEZizaz::FFmpegVideoTrack> video,
                                      std::vector<ZOZEZizaz::FFmpegAudioTrack> audio);

} // namespace inspector_test
