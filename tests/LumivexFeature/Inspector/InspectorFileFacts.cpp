// The inspector on real files, opened on the route the player takes for each
// (the platform probe for QuickTime, MP4 and WAV, the native core for
// Matroska and MXF) and read from the panel's widgets: every section states
// the file's facts as ffprobe reads them, and the sections and the normalized
// keys tell each fact alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "InspectorTestSupport.h"
#include "LumivexFeature/Engine/FFmpegSupport/FFmpegDecoderBridge.h"
#include "LumivexFeature/Inspector/Components/InspectorRowView.h"
#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"
#include "LumivexFeature/Inspector/InspectorView.h"
#include "LumivexFeature/Inspector/InspectorViewModel.h"
#include "LumivexFeature/Inspector/Sections/CoreNormalizedSection.h"
#include "LumivexFeature/Models/States/MediaState.h"
#include "QVRMediaHolder/Core/MediaHolder.h"
#include "ZOZEZizaz/Public/FFmpegDecoder.h"

using namespace LumivexFeature;
using namespace inspector_test;
using QVRMediaHolder::CoreKey;

namespace {

using Rows = std::map<std::string, std::string>;

// What the panel shows, read from its widgets: "Container/Timebase",
// "Video/Chroma" (the first card's row), "core/video.chroma".
Rows shownRows(const InspectorView& view)
{
    Rows rows;
    const std::pair<InspectorSection, const char*> sections[] = {
        {InspectorSection::container, "Container/"}, {InspectorSection::timecode, "Timecode/"},
        {InspectorSection::videoTracks, "Video/"},   {InspectorSection::audioTracks, "Audio/"}};
    for (const auto& [section, prefix] : sections) {
        const auto* sectionView = view.sectionView(section);
        if (!sectionView || !sectionView->content())
            continue;
        for (const auto* row : sectionView->content()->findChildren<InspectorRowView*>())
            rows.emplace(prefix + row->label().toStdString(), row->value().toStdString());
    }
    if (const auto* core = view.sectionView(InspectorSection::coreNormalized); core && core->content()) {
        for (const auto* row : core->content()->findChildren<CoreKeyRow*>())
            rows.emplace(std::string(row->key().rawValue()), row->value().toStdString());
    }
    return rows;
}

struct Opened {
    QObject appState;
    MediaState* media = new MediaState(&appState);
    InspectorViewModel model{&appState, media};
    InspectorView view{model};

    // Opens the file as the player does: the extensions the platform cannot
    // read go to the native core, the others through the holder's probe.
    void open(const std::string& path)
    {
        view.resize(320, 600);
        view.show();
        const auto url = platform::Url::fromFilePath(path);
        if (FFmpegDecoderBridge::requiresFFmpeg(url)) {
            ZOZEZizaz::FFmpegDecoder decoder(url);
            decoder.prepare();
            const auto info = decoder.mediaInfo();
            ASSERT_TRUE(info);
            media->setFFmpegMedia(url, info->duration(), *info);
        } else {
            auto holder = QVRMediaHolder::MediaHolder::create(url, nullptr,
                                                              QVRMediaHolder::MediaValidationConfig::defaultConfig());
            media->setHolder(holder, MediaMode::from(*holder), holder->duration());
        }
        // The file's size arrives last, read off the main thread on the FFmpeg route.
        ASSERT_TRUE(waitFor([&] {
            const Rows rows = shownRows(view);
            const auto size = rows.find("core/container.size_bytes");
            return rows.count("Container/Bytes") != 0 && size != rows.end() && size->second != "-";
        }));
    }

    Rows rows() const { return shownRows(view); }
};

std::optional<std::string> rowValue(const Rows& rows, const std::string& key)
{
    const auto it = rows.find(key);
    return it == rows.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The number a text starts with ("25.00 fps" gives 25).
double leadingNumber(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// What ffprobe reads in each generated file (tests/support/make-test-media.sh,
// the insp_facts files): `ffprobe -show_format -show_streams`.
struct FileFacts {
    const char* file;
    const char* durationSeconds; // format duration, to the millisecond
    const char* timebase;        // first video stream's time_base units a second; a WAV's sample rate
    const char* startTimecode;   // the timecode tag
    // First video stream (none for the WAV).
    const char* resolution;
    const char* frameRate;
    const char* chroma; // from pix_fmt
    const char* videoBitDepth;
    // First audio stream.
    const char* sampleRate;
    const char* channels;
    const char* audioBitDepth; // bits_per_sample / bits_per_raw_sample; nullptr where the codec has none
};

const FileFacts kFiles[] = {
    // ProRes 422 (yuv422p10le, 1/12288) + pcm_s24le.
    {"insp_facts.mov", "0.125", "12288", "10:00:00:00", "128 x 72", "24.00 fps", "4:2:2", "10-bit", "48.0 kHz", "2",
     "24-bit"},
    // H.264 (yuv420p, 1/12800) + AAC.
    {"insp_facts.mp4", "0.120", "12800", "10:00:00:00", "128 x 72", "25.00 fps", "4:2:0", "8-bit", "48.0 kHz", "2",
     nullptr},
    // H.264 High 4:4:4 (yuv444p, 1/1000) + FLAC s16 at 44.1 kHz.
    {"insp_facts.mkv", "0.120", "1000", "10:00:00:00", "128 x 72", "25.00 fps", "4:4:4", "8-bit", "44.1 kHz", "2",
     "16-bit"},
    // DNxHR HQ (yuv422p, 1/25) + pcm_s16le.
    {"insp_facts.mxf", "0.120", "25", "10:00:00:00", "256 x 144", "25.00 fps", "4:2:2", "8-bit", "48.0 kHz", "2",
     "16-bit"},
    // pcm_s24le, no timecode: the inferred one.
    {"insp_facts.wav", "0.125", "48000", "00:00:00:00", nullptr, nullptr, nullptr, nullptr, "48.0 kHz", "2", "24-bit"},
};

// A section row and the normalized key telling the same fact, with the key's
// text as the row would write it.
struct SameFact {
    const char* row;
    CoreKey key;
    enum class Compare { text, number, bits, resolution, kilohertz } compare = Compare::text;
};

const SameFact kSameFacts[] = {
    {"Container/Format", CoreKey::containerFormat},
    {"Container/Duration (s)", CoreKey::containerDurationSeconds},
    {"Container/Bytes", CoreKey::containerSizeBytes},
    {"Timecode/Start", CoreKey::timecodeStart},
    {"Timecode/Rate", CoreKey::timecodeRate, SameFact::Compare::number},
    {"Timecode/Drop Frame", CoreKey::timecodeDropFrame},
    {"Timecode/Source Kind", CoreKey::timecodeSourceKind},
    {"Timecode/Source", CoreKey::timecodeSource},
    {"Video/Resolution", CoreKey::videoWidth, SameFact::Compare::resolution},
    {"Video/Frame Rate", CoreKey::videoFPS, SameFact::Compare::number},
    {"Video/Bit Depth", CoreKey::videoBitDepth, SameFact::Compare::bits},
    {"Video/Chroma", CoreKey::videoChroma},
    {"Audio/Channel Count", CoreKey::audioChannels},
    {"Audio/Sample Rate", CoreKey::audioSampleRateHz, SameFact::Compare::kilohertz},
    {"Audio/Bit Depth", CoreKey::audioBitDepth, SameFact::Compare::bits},
};

std::string media(const char* name)
{
    return std::string(LUMIVEX_TEST_MEDIA_DIR) + "/" + name;
}

} // namespace

TEST(InspectorFileFacts, SectionsStateWhatFFprobeReads)
{
    for (const auto& facts : kFiles) {
        SCOPED_TRACE(facts.file);
        Opened opened;
        opened.open(media(facts.file));
        const Rows rows = opened.rows();
        const auto expect = [&](const std::string& row, const char* value) {
            EXPECT_EQ(rowValue(rows, row), value ? std::optional<std::string>(value) : std::nullopt) << row;
        };
        expect("Container/Duration (s)", facts.durationSeconds);
        expect("Container/Timebase", facts.timebase);
        expect("Timecode/Start", facts.startTimecode);
        expect("Video/Resolution", facts.resolution);
        expect("Video/Frame Rate", facts.frameRate);
        expect("Video/Chroma", facts.chroma);
        expect("Video/Bit Depth", facts.videoBitDepth);
        expect("Audio/Sample Rate", facts.sampleRate);
        expect("Audio/Channel Count", facts.channels);
        expect("Audio/Bit Depth", facts.audioBitDepth);
        // Each route says when it read the file.
        EXPECT_NE(rowValue(rows, "Container/Probed At").value_or("-"), "-");
    }
}

TEST(InspectorFileFacts, SectionsAndNormalizedKeysAgree)
{
    for (const auto& facts : kFiles) {
        SCOPED_TRACE(facts.file);
        Opened opened;
        opened.open(media(facts.file));
        const Rows rows = opened.rows();
        for (const auto& same : kSameFacts) {
            SCOPED_TRACE(same.row);
            const auto row = rowValue(rows, same.row);
            const std::string core = rowValue(rows, std::string(same.key.rawValue())).value_or("<no row>");
            if (!row) {
                EXPECT_EQ(core, "-") << "a key without its row";
                continue;
            }
            if (core == "-") {
                ADD_FAILURE() << "a row without its key: " << *row;
                continue;
            }
            switch (same.compare) {
            case SameFact::Compare::text: EXPECT_EQ(*row, core); break;
            case SameFact::Compare::number: EXPECT_NEAR(leadingNumber(*row), leadingNumber(core), 0.005); break;
            case SameFact::Compare::bits: EXPECT_EQ(*row, core + "-bit"); break;
            case SameFact::Compare::kilohertz: EXPECT_NEAR(leadingNumber(*row) * 1000, leadingNumber(core), 50); break;
            case SameFact::Compare::resolution:
                EXPECT_EQ(*row, core + " x " + rowValue(rows, "core/video.height").value_or("<no row>"));
                break;
            }
        }
    }
}
