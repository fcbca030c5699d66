/*
 * Builds the fixed media descriptions the inspector tests feed to a MediaState, and pumps the Qt
 * event loop for tests that run on real threads. The track builders feed makeHolder through a
 * HolderSpec on the platform route, while ffmpegVideo and ffmpegAudio feed ffmpegInfo on the
 * FFmpeg route. Fields without a parameter are constants here, and several tests compare against
 * them literally.
 */
#include "InspectorTestSupport.h"

#include <QThread>

#include "Platform/Foundation/MediaTime.h"

namespace inspector_test {

using namespace QVRMediaHolder;

bool waitFor(const std::function<bool()>& condition)
{
    // One 20000 ms budget covers the whole wait. The condition is tested before the deadline, so
    // one that already holds returns true without any event being processed.
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents does not deliver DeferredDelete events when called from a plain loop like
        // this one, so objects released with deleteLater would otherwise outlive the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

VideoTrackDescriptor videoTrack(std::int64_t index, double width, double height, float rate, double seconds,
                                ColorInfo color)
{
    // The index fills both leading arguments. MediaTime(1, 25) stays the same whatever rate is
    // passed, while the range follows `seconds` in 600ths: 10 s gives 6000 ticks.
    return VideoTrackDescriptor(index, index, CodecInfo("avc1", "H.264", std::string("High"), std::string("4.0")),
                                platform::Size{width, height}, 16.0 / 9.0, rate, platform::MediaTime(1, 25), false,
                                std::move(color),
                                platform::MediaTimeRange{platform::MediaTime(0, 600),
                                                         platform::MediaTime::fromSeconds(seconds, 600)},
                                600, 8'000'000.0f);
}

AudioTrackDescriptor audioTrack(std::int64_t index, std::int64_t channels, std::optional<std::string> language)
{
    // The range is fixed at 480000 / 48000 = 10 s, so a holder with a longer duration still
    // carries a ten-second sound track.
    return AudioTrackDescriptor(index, index, CodecInfo("aac ", "AAC"), 48000, channels, std::nullopt, std::nullopt,
                                128000.0f,
                                platform::MediaTimeRange{platform::MediaTime(0, 48000), platform::MediaTime(480000, 48000)},
                                std::move(language));
}

std::shared_ptr<MediaHolder> makeHolder(const HolderSpec& spec)
{
    MediaDescriptor descriptor(spec.type, ContainerInfo("QuickTime", "mov", spec.uti, true),
                               platform::MediaTime::fromSeconds(spec.seconds, 90000), 600, spec.video, spec.audio,
                               KeyframeHint::unknown, spec.fileSize, platform::Date(100.0), platform::Date(200.0),
                               spec.fileName, "AVFoundation");
    // The spec's id is passed on unchanged, so two calls with the same spec give separate holders
    // that share one identity.
    return std::make_shared<MediaHolder>(spec.id, spec.locator, std::move(descriptor), spec.timecode);
}

ZOZEZizaz::FFmpegVideoTrack ffmpegVideo(std::string pixelFormat, std::optional<std::string> transfer, double rate,
                                        std::optional<int> bitDepth,
                                        std::optional<platform::media::FieldOrder> fieldOrder)
{
    return ZOZEZizaz::FFmpegVideoTrack(0, ZOZEZizaz::FFmpegCodec("hevc", "H.265 / HEVC (High Efficiency Video Coding)"),
                                       3840, 2160, rate, 20'000'000, std::move(pixelFormat), false,
                                       std::string("bt2020nc"), std::string("bt2020"), std::move(transfer),
                                       ZOZEZizaz::ColorRange::limited, bitDepth, fieldOrder);
}

ZOZEZizaz::FFmpegAudioTrack ffmpegAudio(int channels, int rate, std::optional<std::string> language,
                                        std::optional<int> bitDepth)
{
    // A layout name is stated for two channels alone; six channels, for example, leave it empty.
    return ZOZEZizaz::FFmpegAudioTrack(1, ZOZEZizaz::FFmpegCodec("opus", "Opus (Opus Interactive Audio Codec)"), rate,
                                       channels, channels == 2 ? std::optional<std::string>("stereo") : std::nullopt,
                                       std::nullopt, std::move(language), bitDepth);
}

ZOZEZizaz::FFmpegMediaInfo ffmpegInfo(const std::string& path, double seconds,
                                      std::vector<ZOZEZizaz::FFmpegVideoTrack> video,
                                      std::vector<ZOZEZizaz::FFmpegAudioTrack> audio)
{
    return ZOZEZizaz::FFmpegMediaInfo(platform::Url::fromFilePath(path), seconds, "matroska,webm", std::move(video),
                                      std::move(audio));
}

} // namespace inspector_test
