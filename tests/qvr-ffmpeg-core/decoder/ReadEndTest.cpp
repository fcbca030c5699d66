// A read that fails is not the end of the file: the audio loop and the C
// interface report it instead of draining the decoder as at the end.

#include "qvr_ffmpeg_core.h"
#include "qvr-ffmpeg-core/src/decoder/FFmpegContext.h"
#include "qvr-ffmpeg-core/src/error/Error.h"
#include "tests/qvr-ffmpeg-core/support/MediaTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qvr_ffmpeg_core::testing {
namespace {

namespace fs = std::filesystem;
using decoder::DecoderConfig;
using decoder::FFmpegContext;
using error::Error;

// A copy of a test file that the test may cut.
class ScratchCopy {
public:
    explicit ScratchCopy(const std::string& name)
    {
        dir_ = fs::temp_directory_path() / ("qvr-readend-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(dir_);
        path_ = (dir_ / name).string();
        fs::copy_file(mediaPath(name), path_, fs::copy_options::overwrite_existing);
    }
    ~ScratchCopy()
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const std::string& path() const { return path_; }
    std::uintmax_t size() const { return fs::file_size(path_); }
    void cutTo(std::uintmax_t bytes) const { fs::resize_file(path_, bytes); }

private:
    fs::path dir_;
    std::string path_;
};

// Wraps an open file's reads so that they fail with EIO after `left` more
// bytes, as a failing disk or a lost network mount would. The I/O context
// keeps its own opaque pointer (FFmpeg's other callbacks read it); the one
// wrapper in use is found through a pointer of the test's own.
struct FailingReads {
    static inline FailingReads* current = nullptr;
    int (*read)(void*, uint8_t*, int) = nullptr;
    int64_t left = 0;
    AVIOContext* pb = nullptr;

    static int failingRead(void* opaque, uint8_t* buf, int size)
    {
        FailingReads* self = current;
        if (self->left <= 0)
            return AVERROR(EIO);
        const int r = self->read(opaque, buf, static_cast<int>(std::min<int64_t>(size, self->left)));
        if (r > 0)
            self->left -= r;
        return r;
    }
    void install(AVIOContext* io, int64_t bytes)
    {
        pb = io;
        read = io->read_packet;
        left = bytes;
        current = this;
        io->read_packet = &failingRead;
    }
    ~FailingReads()
    {
        if (pb)
            pb->read_packet = read;
        if (current == this)
            current = nullptr;
    }
};

enum class Damage { none, cutBeforeOpening, cutWhileReading, failingReads };

struct Outcome {
    int64_t samples = 0;
    std::optional<Error> error;
};

TEST(AudioReadEnd, AFailedReadIsAnErrorNotTheEnd)
{
    struct Case {
        const char* name;
        Damage damage;
        bool fails;
    };
    const Case cases[] = {
        {"intact", Damage::none, false},
        // Cut before it was opened: the data simply ends early.
        {"cut before opening", Damage::cutBeforeOpening, false},
        {"cut while it is read", Damage::cutWhileReading, true},
        {"reads fail part-way", Damage::failingReads, true},
    };
    int64_t intactSamples = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchCopy file("pcm_6ch.mkv");
        const auto fullSize = file.size();
        if (c.damage == Damage::cutBeforeOpening)
            file.cutTo(fullSize / 2);
        Outcome outcome;
        {
            auto ctx = FFmpegContext::open(file.path(), DecoderConfig{});
            FailingReads failing; // gone before the context closes the file
            // A few blocks come before anything goes wrong.
            for (int i = 0; i < 3; ++i) {
                auto block = ctx->decode_next_audio_frame();
                ASSERT_TRUE(block);
                outcome.samples += block->sampleCount;
            }
            if (c.damage == Damage::cutWhileReading)
                file.cutTo(fullSize / 2);
            if (c.damage == Damage::failingReads)
                failing.install(ctx->input()->pb, 2048);
            try {
                while (auto block = ctx->decode_next_audio_frame())
                    outcome.samples += block->sampleCount;
            } catch (const Error& e) {
                outcome.error = e;
            }
        }
        if (c.damage == Damage::none)
            intactSamples = outcome.samples;
        EXPECT_EQ(outcome.error.has_value(), c.fails) << (outcome.error ? outcome.error->display() : "");
        if (outcome.error) {
            EXPECT_EQ(outcome.error->kind(), Error::Kind::DecodeFailed);
            EXPECT_NE(outcome.error->display().find("Read failed"), std::string::npos) << outcome.error->display();
        } else if (c.damage == Damage::cutBeforeOpening) {
            EXPECT_GT(outcome.samples, 0);
            EXPECT_LT(outcome.samples, intactSamples);
        }
    }
}

// The C interface hands the failure on as a result and the last-error text,
// not as the end of the audio.
TEST(AudioReadEnd, CInterfaceReportsAFileCutWhileItIsRead)
{
    ScratchCopy file("pcm_6ch.mkv");
    QvrDecoder* d = qvr_decoder_create(file.path().c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(qvr_decoder_prepare(d), QvrResult::Success);
    ASSERT_EQ(qvr_decoder_start(d), QvrResult::Success);
    QvrAudioFrame* block = nullptr;
    ASSERT_EQ(qvr_decoder_get_next_audio_frame(d, &block), QvrResult::Success);
    ASSERT_NE(block, nullptr);
    qvr_audio_frame_release(block);
    file.cutTo(file.size() / 2);
    QvrResult result = QvrResult::Success;
    for (int i = 0; i < 10000 && result == QvrResult::Success; ++i) {
        block = nullptr;
        result = qvr_decoder_get_next_audio_frame(d, &block);
        if (result != QvrResult::Success)
            break;
        if (block == nullptr)
            break; // the end: the failure went unnoticed
        qvr_audio_frame_release(block);
    }
    EXPECT_NE(result, QvrResult::Success);
    EXPECT_NE(std::string(qvr_get_last_error()).find("became shorter"), std::string::npos) << qvr_get_last_error();
    qvr_decoder_destroy(d);
}

} // namespace
} // namespace qvr_ffmpeg_core::testing
