#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Platform/Media/Asset.h"
#include "Platform/Media/AssetReader.h"
#include "Platform/Media/AssetReaderTrackOutput.h"

using platform::MediaTime;
using namespace platform::media;

namespace {

std::string media(const std::string& name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

struct Packet {
    MediaTime presentation = MediaTime::invalid;
    MediaTime decode = MediaTime::invalid;
    MediaTime duration = MediaTime::invalid;
    bool sync = false;
    std::vector<std::uint8_t> bytes;

    bool operator==(const Packet&) const = default;
};

void PrintTo(const Packet& p, std::ostream* os)
{
    *os << "{pts " << p.presentation.value << "/" << p.presentation.timescale << ", dts " << p.decode.value << "/"
        << p.decode.timescale << ", duration " << p.duration.value << "/" << p.duration.timescale
        << (p.sync ? ", sync" : "") << ", " << p.bytes.size() << " bytes}";
}

MediaTime timeOf(std::int64_t ticks, AVRational base)
{
    if (ticks == AV_NOPTS_VALUE)
        return MediaTime::invalid;
    return MediaTime(ticks * base.num, base.den);
}

// One stream's packets as a demuxer that analysed every stream reads them,
// timed from the media's zero (the container's start).
std::vector<Packet> analysedPackets(const std::string& path, int streamIndex)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return {};
    std::vector<Packet> packets;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const AVStream* stream = format->streams[streamIndex];
        const std::int64_t zero = format->start_time == AV_NOPTS_VALUE
            ? 0
            : av_rescale_q(format->start_time, av_make_q(1, AV_TIME_BASE), stream->time_base);
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == streamIndex) {
                Packet p;
                p.presentation = packet->pts == AV_NOPTS_VALUE ? MediaTime::invalid
                                                               : timeOf(packet->pts - zero, stream->time_base);
                p.decode = packet->dts == AV_NOPTS_VALUE ? MediaTime::invalid
                                                         : timeOf(packet->dts - zero, stream->time_base);
                p.duration = packet->duration > 0 ? timeOf(packet->duration, stream->time_base) : MediaTime::invalid;
                p.sync = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                p.bytes.assign(packet->data, packet->data + packet->size);
                packets.push_back(std::move(p));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return packets;
}

std::vector<std::shared_ptr<SampleBuffer>> readTrack(const std::shared_ptr<Asset>& asset,
                                                     const std::shared_ptr<AssetTrack>& track, OutputSettings settings)
{
    auto reader = AssetReader::make(asset);
    auto output = AssetReaderTrackOutput::make(track, std::move(settings));
    EXPECT_TRUE(reader->canAddOutput(output));
    reader->addOutput(output);
    EXPECT_TRUE(reader->startReading());
    std::vector<std::shared_ptr<SampleBuffer>> samples;
    while (auto s = output->copyNextSampleBuffer())
        samples.push_back(std::move(s));
    EXPECT_EQ(reader->status(), AssetReader::Status::completed);
    return samples;
}

std::vector<Packet> asPackets(const std::vector<std::shared_ptr<SampleBuffer>>& samples)
{
    std::vector<Packet> packets;
    for (const auto& s : samples) {
        Packet p;
        p.presentation = s->presentationTimeStamp();
        p.decode = s->decodeTimeStamp();
        p.duration = s->duration();
        p.sync = s->isSync();
        if (const auto& data = s->dataBuffer())
            p.bytes.assign(data->data(), data->data() + data->dataLength());
        packets.push_back(std::move(p));
    }
    return packets;
}

} // namespace

// A reader of a file whose header states every stream opens its demuxer from
// the header and takes the rest of what stream analysis finds from the
// asset's load: it reads the same samples at the same times (B-frames, a
// container start of 0.476 s, sound starting before the pictures) without
// analysing (and so decoding) the streams again. A file whose header leaves
// something to its packets (a fragmented MP4 states no stream start, MPEG-TS
// states nothing) is analysed as before.
TEST(ReaderOpeningTest, ReadersTakeTheAssetsStreamAnalysisWhereTheHeaderSuffices)
{
    struct Case {
        const char* file;
        bool analyses;
    };
    const Case cases[] = {
        {"rs_late_start_b.mp4", false},
        {"mf_edit_list.mov", false},
        {"h264_aac_2997_df.mov", false},
        {"rs_fragmented.mp4", true},
        {"mpeg2_mp2.ts", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto asset = Asset::make(media(c.file));
        asset->load();
        for (const auto& track : asset->tracks()) {
            if (track->mediaType() != MediaType::video && track->mediaType() != MediaType::audio)
                continue;
            SCOPED_TRACE(track->streamIndex());
            const auto expected = analysedPackets(media(c.file), track->streamIndex());
            ASSERT_FALSE(expected.empty());

            const auto before = AssetReader::streamAnalysisCount();
            const auto stored = asPackets(readTrack(asset, track, {}));
            EXPECT_EQ(AssetReader::streamAnalysisCount() > before, c.analyses);
            ASSERT_EQ(stored.size(), expected.size());
            for (std::size_t i = 0; i < stored.size(); ++i)
                ASSERT_EQ(stored[i], expected[i]) << "packet " << i;

            if (track->mediaType() != MediaType::video)
                continue;
            // Every picture, in presentation order, at its packet's time.
            std::vector<MediaTime> times;
            for (const auto& p : expected)
                times.push_back(p.presentation);
            std::sort(times.begin(), times.end());
            const auto pictures = readTrack(asset, track, VideoOutputSettings {kPixelFormatBGRA});
            EXPECT_EQ(AssetReader::streamAnalysisCount() > before, c.analyses);
            ASSERT_EQ(pictures.size(), times.size());
            for (std::size_t i = 0; i < pictures.size(); ++i)
                EXPECT_EQ(pictures[i]->presentationTimeStamp(), times[i]) << "picture " << i;
        }
    }
}

// An asset's facts are of the file it read. Another file written to the path
// afterwards (other streams, other time bases) is analysed by its readers,
// which read it as it is.
TEST(ReaderOpeningTest, AnotherFileAtThePathIsAnalysed)
{
    const auto path = std::filesystem::temp_directory_path() / "reader_opening_replaced.mp4";
    std::filesystem::copy_file(media("rs_late_start_b.mp4"), path, std::filesystem::copy_options::overwrite_existing);
    auto asset = Asset::make(path.string());
    asset->load();
    std::filesystem::copy_file(media("mf_edit_list.mov"), path, std::filesystem::copy_options::overwrite_existing);

    const auto track = asset->tracks(MediaType::video).at(0);
    const auto before = AssetReader::streamAnalysisCount();
    const auto stored = asPackets(readTrack(asset, track, {}));
    EXPECT_GT(AssetReader::streamAnalysisCount(), before);
    EXPECT_EQ(stored, analysedPackets(path.string(), track->streamIndex()));
    std::filesystem::remove(path);
}
