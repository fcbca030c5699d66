// The C interface's conventions: null handling, result codes, last error and
// object ownership.
#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/lines/LineWriter.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

namespace qvr_ffmpeg_core::testing {
namespace {

// Every export with its exact C signature.
template <class Expected, class Actual>
constexpr bool sameSignature(Actual) { return std::is_same_v<Expected, Actual>; }
// The argument's own type is deduced and compared without conversions, so a changed parameter or
// return type stops the build here, even where a call would still compile.
static_assert(sameSignature<void (*)(void)>(&qvr_init));
static_assert(sameSignature<const char* (*)(void)>(&qvr_get_ffmpeg_version));
static_assert(sameSignature<const char* (*)(void)>(&qvr_get_last_error));
static_assert(sameSignature<QvrDecoder* (*)(const char*, const QvrDecoderConfig*)>(&qvr_decoder_create));
static_assert(sameSignature<QvrDecoder* (*)(const char*, int, const QvrDecoderConfig*)>(&qvr_decoder_create_held));
static_assert(sameSignature<void (*)(QvrDecoder*)>(&qvr_decoder_destroy));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*)>(&qvr_decoder_prepare));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*)>(&qvr_decoder_start));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*)>(&qvr_decoder_stop));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*, QvrMediaInfo**)>(&qvr_decoder_get_media_info));
static_assert(sameSignature<void (*)(QvrMediaInfo*, QvrMediaInfoDetails*)>(&qvr_media_info_get_details));
static_assert(sameSignature<QvrResult (*)(QvrMediaInfo*, int32_t, QvrVideoTrack*)>(&qvr_media_info_get_video_track));
static_assert(sameSignature<QvrResult (*)(QvrMediaInfo*, int32_t, QvrAudioTrack*)>(&qvr_media_info_get_audio_track));
static_assert(sameSignature<void (*)(QvrMediaInfo*)>(&qvr_media_info_release));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*, int64_t, int64_t, QvrFrame**)>(&qvr_decoder_get_frame_at));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*, QvrFrame**)>(&qvr_decoder_get_next_frame));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*, int64_t, QvrFrame**)>(&qvr_decoder_seek_precise));
static_assert(sameSignature<void (*)(QvrFrame*, QvrFrameData*)>(&qvr_frame_get_data));
static_assert(sameSignature<void (*)(QvrFrame*)>(&qvr_frame_release));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*, QvrAudioFrame**)>(&qvr_decoder_get_next_audio_frame));
static_assert(sameSignature<void (*)(QvrAudioFrame*, QvrAudioFrameData*)>(&qvr_audio_frame_get_data));
static_assert(sameSignature<void (*)(QvrAudioFrame*)>(&qvr_audio_frame_release));
static_assert(sameSignature<int64_t (*)(QvrDecoder*)>(&qvr_decoder_get_current_time));
static_assert(sameSignature<bool (*)(QvrDecoder*)>(&qvr_decoder_has_audio));
static_assert(sameSignature<uint32_t (*)(QvrDecoder*)>(&qvr_decoder_get_audio_sample_rate));
static_assert(sameSignature<uint32_t (*)(QvrDecoder*)>(&qvr_decoder_get_audio_channels));
static_assert(sameSignature<uint32_t (*)(QvrDecoder*)>(&qvr_decoder_prime_audio_after_seek));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*, int32_t, double)>(&qvr_decoder_start_prefetch));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*)>(&qvr_decoder_stop_prefetch));
static_assert(sameSignature<void (*)(QvrDecoder*, QvrCacheStats*)>(&qvr_decoder_get_cache_stats));
static_assert(sameSignature<QvrResult (*)(QvrDecoder*)>(&qvr_decoder_clear_cache));
// The signatures above name QvrResult itself and would still match if its underlying type changed,
// so the size callers rely on is held separately.
static_assert(sizeof(QvrResult) == 4);

// Each case runs on a fresh thread so the last error starts empty.
template <class F>
void onFreshThread(F&& f)
{
    // Joining at once keeps the caller's variables alive for a lambda that captures them by
    // reference, and lets the cases run one after another. A failed ASSERT inside the lambda
    // leaves the lambda alone; the calling test goes on after the join.
    std::thread(std::forward<F>(f)).join();
}

TEST(CInterface, NullHandlesAndOutPointersSetNoLastError)
{
    onFreshThread([] {
        qvr_init();
        QvrFrame* frame = nullptr;
        QvrAudioFrame* audio = nullptr;
        QvrMediaInfo* info = nullptr;
        EXPECT_EQ(qvr_decoder_prepare(nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_start(nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_stop(nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_get_media_info(nullptr, &info), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_get_frame_at(nullptr, 0, 0, &frame), QvrResult::InvalidHandle);
        // Both out pointers are valid for this call, so the null handle is the one reason to
        // refuse it. The calls on a live decoder further down null one of them at a time.
        int64_t pts = 0;
        bool found = true;
        EXPECT_EQ(qvr_decoder_picture_time_at(nullptr, 0, 0, &pts, &found), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_get_next_frame(nullptr, &frame), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_seek_precise(nullptr, 0, &frame), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_get_next_audio_frame(nullptr, &audio), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_start_prefetch(nullptr, 1, 1.0), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_stop_prefetch(nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_clear_cache(nullptr), QvrResult::InvalidHandle);
        // The queries have no result code: a null handle answers zero or false, which a caller
        // cannot tell from a file without audio.
        EXPECT_EQ(qvr_decoder_get_current_time(nullptr), 0);
        EXPECT_FALSE(qvr_decoder_has_audio(nullptr));
        EXPECT_EQ(qvr_decoder_get_audio_sample_rate(nullptr), 0u);
        EXPECT_EQ(qvr_decoder_get_audio_channels(nullptr), 0u);
        EXPECT_EQ(qvr_decoder_prime_audio_after_seek(nullptr), 0u);
        // These calls return nothing to compare, so the check is that they come back at all when
        // given null.
        qvr_decoder_get_cache_stats(nullptr, nullptr);
        qvr_decoder_destroy(nullptr);
        qvr_frame_get_data(nullptr, nullptr);
        qvr_frame_release(nullptr);
        qvr_audio_frame_get_data(nullptr, nullptr);
        qvr_audio_frame_release(nullptr);
        qvr_media_info_get_details(nullptr, nullptr);
        qvr_media_info_release(nullptr);
        EXPECT_EQ(qvr_media_info_get_video_track(nullptr, 0, nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_media_info_get_audio_track(nullptr, 0, nullptr), QvrResult::InvalidHandle);

        // This decoder is left unprepared on purpose of the order of checks: the frame and seek
        // calls answer InvalidHandle for a null out pointer, not NotPrepared, so the pointer is
        // looked at before the state.
        QvrDecoder* d = qvr_decoder_create(mediaPath("h264_vorbis.mkv").c_str(), nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(qvr_decoder_get_media_info(d, nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_get_next_frame(d, nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_get_frame_at(d, 0, 0, nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_picture_time_at(d, 0, 0, nullptr, &found), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_picture_time_at(d, 0, 0, &pts, nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_seek_precise(d, 0, nullptr), QvrResult::InvalidHandle);
        EXPECT_EQ(qvr_decoder_get_next_audio_frame(d, nullptr), QvrResult::InvalidHandle);
        qvr_decoder_destroy(d);
        // One check answers for all the calls above: they share this thread, and a later success
        // does not clear a stored text, so a text set by an earlier call would still be here.
        EXPECT_EQ(qvr_get_last_error(), nullptr);
    });
}

TEST(CInterface, LastErrorSurvivesALaterSuccess)
{
    onFreshThread([] {
        QvrDecoder* d = qvr_decoder_create(mediaPath("h264_vorbis.mkv").c_str(), nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(qvr_decoder_start(d), QvrResult::NotPrepared);
        EXPECT_STREQ(qvr_get_last_error(), "Decoder not prepared");
        // Stopping a decoder that was never started counts as a success.
        EXPECT_EQ(qvr_decoder_stop(d), QvrResult::Success);
        EXPECT_EQ(qvr_decoder_prepare(d), QvrResult::Success);
        // A text in the slot says what failed last on this thread, not that the latest call
        // failed. Callers have to look at the result code first and read the text only after a
        // failure.
        EXPECT_STREQ(qvr_get_last_error(), "Decoder not prepared");
        // Reading does not clear it either.
        EXPECT_STREQ(qvr_get_last_error(), "Decoder not prepared");
        qvr_decoder_destroy(d);
    });
}

TEST(CInterface, CreationFailures)
{
    onFreshThread([] {
        EXPECT_EQ(qvr_decoder_create(nullptr, nullptr), nullptr);
        EXPECT_STREQ(qvr_get_last_error(), "Path is null");
        // The file is looked for at creation, so a missing one gives no handle. A file that exists
        // but holds no media gets a handle and is refused by the preparation instead.
        EXPECT_EQ(qvr_decoder_create("/no/such/file.mkv", nullptr), nullptr);
        EXPECT_STREQ(qvr_get_last_error(), "File not found: /no/such/file.mkv");
        // A missing file whose name is not UTF-8 is named by its bytes.
        EXPECT_EQ(qvr_decoder_create("/no/such/\xff\xfe.mkv", nullptr), nullptr);
        EXPECT_STREQ(qvr_get_last_error(), "File not found: /no/such/\xff\xfe.mkv");
    });
}

// A Linux file name is bytes: names that are not UTF-8 open like any other.
TEST(CInterface, AFileWhoseNameIsNotUtf8Opens)
{
    // mkdtemp writes the real name over the six X characters, so the template has to be a writable
    // string, and folder holds the created path afterwards.
    std::string folder = std::filesystem::temp_directory_path() / "qvr-names-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    // A hex escape takes in every hex digit that follows it, so the next character must not be
    // one: in "bad\xffname" the n ends the escape. Keep to that when adding names.
    const char* names[] = {
        "bad\xffname.mkv",       // a byte that is never UTF-8
        "latin1 caf\xe9.mkv",    // Latin-1 text
        "over\xc0\xaflong.mkv", // an overlong form
        "surrogate\xed\xa0\x80.mkv",
        "caf\xc3\xa9.mkv", // valid UTF-8, for comparison
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::filesystem::copy_file(mediaPath("h264_vorbis.mkv"), path);
        onFreshThread([&] {
            // On Linux the path object keeps the bytes it was given, so the decoder is asked for
            // exactly the name the copy was made under.
            QvrDecoder* d = qvr_decoder_create(path.c_str(), nullptr);
            ASSERT_NE(d, nullptr) << (qvr_get_last_error() ? qvr_get_last_error() : "");
            EXPECT_EQ(qvr_decoder_prepare(d), QvrResult::Success);
            EXPECT_TRUE(qvr_decoder_has_audio(d));
            EXPECT_EQ(qvr_decoder_start(d), QvrResult::Success);
            QvrFrame* frame = nullptr;
            EXPECT_EQ(qvr_decoder_get_next_frame(d, &frame), QvrResult::Success);
            EXPECT_NE(frame, nullptr);
            qvr_frame_release(frame);
            qvr_decoder_destroy(d);
        });
    }
    std::filesystem::remove_all(folder);
}

TEST(CInterface, PreparingAFileThatIsNoMediaFails)
{
    onFreshThread([] {
        // A shell script from the source tree serves as a file that exists but is no media:
        // creation gives a handle, and the failure comes from the preparation.
        const std::string path = std::string(LUMIVEX_SOURCE_DIR) + "/tests/support/make-test-media.sh";
        QvrDecoder* d = qvr_decoder_create(path.c_str(), nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(qvr_decoder_prepare(d), QvrResult::InvalidFormat);
        // Searching backwards from position 0 can match nowhere but at the start, so this tests
        // the prefix and leaves the rest of the text open.
        EXPECT_EQ(std::string(qvr_get_last_error()).rfind("Invalid format: ", 0), 0u);
        qvr_decoder_destroy(d);
    });
}

// Failures of the frame, seek and priming calls are logged with the error's
// debug form, not its display text.
TEST(CInterface, FailuresAreLoggedInDebugForm)
{
    qvr_init();
    // Never prepared, so that each of the three calls below fails for the same known reason.
    QvrDecoder* d = qvr_decoder_create(mediaPath("h264_vorbis.mkv").c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    QvrFrame* frame = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qvr_decoder_seek_precise(d, 0, &frame), QvrResult::NotPrepared);
    EXPECT_EQ(qvr_decoder_get_frame_at(d, 0, 0, &frame), QvrResult::NotPrepared);
    // Priming has no result code to return: its failure comes back as 0, and the cause has to be
    // read elsewhere, here from the log.
    EXPECT_EQ(qvr_decoder_prime_audio_after_seek(d), 0u);
    // The lines have to be written out before the capture ends, or the search below could miss
    // them.
    log::flush();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The display text of the same error would read "Decoder not prepared". Only part of a line is
    // searched for, so whatever the logger puts before it does not matter.
    for (const char* line : {"FFI::qvr_decoder_seek_precise - error: NotPrepared",
                             "FFI::qvr_decoder_get_frame_at - error: NotPrepared",
                             "FFI::qvr_decoder_prime_audio_after_seek - error: NotPrepared"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    qvr_decoder_destroy(d);
}

TEST(CInterface, VersionIsTheLinkedFfmpeg)
{
    // The expected text is asked of the library at run time, so a change of FFmpeg needs no change
    // here.
    EXPECT_STREQ(qvr_get_ffmpeg_version(), av_version_info());
    EXPECT_STRNE(qvr_get_ffmpeg_version(), "7.0");
}

TEST(CInterface, FramesOutliveTheirDecoder)
{
    QvrDecoder* d = qvr_decoder_create(mediaPath("h264_vorbis.mkv").c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(qvr_decoder_prepare(d), QvrResult::Success);
    QvrFrame* frame = nullptr;
    // Not started: success with no frame.
    ASSERT_EQ(qvr_decoder_get_next_frame(d, &frame), QvrResult::Success);
    // Success alone does not promise a frame: callers have to check the pointer as well.
    EXPECT_EQ(frame, nullptr);
    ASSERT_EQ(qvr_decoder_start(d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_get_next_frame(d, &frame), QvrResult::Success);
    ASSERT_NE(frame, nullptr);
    QvrAudioFrame* audio = nullptr;
    // Audio frames may come without samples, so this reads on until one has some. Each empty frame
    // is released before its pointer is overwritten, and the loop ends with audio still owning the
    // frame that is checked below. If the calls stop giving frames, the null check ends the test
    // instead of letting it spin.
    do {
        if (audio)
            qvr_audio_frame_release(audio);
        ASSERT_EQ(qvr_decoder_get_next_audio_frame(d, &audio), QvrResult::Success);
        ASSERT_NE(audio, nullptr);
        QvrAudioFrameData ad{};
        qvr_audio_frame_get_data(audio, &ad);
        if (ad.sample_count > 0)
            break;
    } while (true);

    QvrFrameData before{};
    qvr_frame_get_data(frame, &before);
    // The data pointer belongs to the frame, so the pixels are copied out to have something
    // independent to compare with once the decoder is gone.
    const std::vector<uint8_t> copy(before.data, before.data + before.data_size);
    qvr_decoder_destroy(d);

    QvrFrameData after{};
    qvr_frame_get_data(frame, &after);
    EXPECT_EQ(after.width, 320u);
    EXPECT_EQ(after.height, 240u);
    // Four bytes a pixel and no padding: 320 * 4 = 1280 bytes a row, and 1280 * 240 = 307200 for
    // the picture.
    EXPECT_EQ(after.stride, 1280u);
    EXPECT_EQ(after.data_size, size_t(1280) * 240);
    // The first picture may start a little after zero, but within one picture's duration, 40000
    // microseconds at 25 pictures a second.
    EXPECT_GE(after.pts_us, 0);
    EXPECT_LT(after.pts_us, 40000);
    EXPECT_EQ(after.duration_us, 40000);
    EXPECT_TRUE(after.is_keyframe);
    EXPECT_EQ(after.frame_number, 0);
    EXPECT_EQ(after.pixel_format, 0);
    EXPECT_EQ(std::memcmp(after.data, copy.data(), copy.size()), 0);
    // The caller owns each frame by itself: destroying the decoder released neither, so both still
    // need their own release.
    qvr_frame_release(frame);

    QvrAudioFrameData ad{};
    qvr_audio_frame_get_data(audio, &ad);
    EXPECT_EQ(ad.channels, 2u);
    EXPECT_EQ(ad.sample_rate, 48000u);
    ASSERT_NE(ad.samples, nullptr);
    float sum = 0;
    // sample_count is per channel, so two channels give twice as many floats. Squares cannot
    // cancel each other out as positive and negative samples would, so a sum above zero proves
    // that the sound is not all silence.
    for (uint32_t i = 0; i < ad.sample_count * 2; ++i)
        sum += ad.samples[i] * ad.samples[i];
    EXPECT_GT(sum, 0.0f);
    qvr_audio_frame_release(audio);
}

TEST(CInterface, AudioFormatQueries)
{
    struct Case {
        const char* file;
        uint32_t rate, channels;
    };
    // The file without audio expects zeros, and has_audio is checked against the rate, so a new
    // row needs a rate of 0 exactly when its file has no audio. The last row expects 2 channels in
    // spite of its file name: do not take the answer for the file's own layout.
    for (const Case& c : {Case{"flv1_mp3.flv", 48000, 2}, Case{"video_only.mkv", 0, 0}, Case{"pcm_6ch.mkv", 48000, 2}}) {
        QvrDecoder* d = qvr_decoder_create(mediaPath(c.file).c_str(), nullptr);
        ASSERT_NE(d, nullptr);
        // Before the preparation the rate is 0 for files with audio too, so a zero means "no
        // audio" only once the decoder is prepared.
        EXPECT_EQ(qvr_decoder_get_audio_sample_rate(d), 0u) << "before preparation";
        ASSERT_EQ(qvr_decoder_prepare(d), QvrResult::Success);
        EXPECT_EQ(qvr_decoder_get_audio_sample_rate(d), c.rate) << c.file;
        EXPECT_EQ(qvr_decoder_get_audio_channels(d), c.channels) << c.file;
        EXPECT_EQ(qvr_decoder_has_audio(d), c.rate != 0) << c.file;
        qvr_decoder_destroy(d);
    }
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
