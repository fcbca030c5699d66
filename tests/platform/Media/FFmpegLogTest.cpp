#include "Platform/Media/FFmpegLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "tests/support/LineWriterContract.h"

namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

CodecContext h264Context()
{
    return CodecContext(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
}

std::string prefixOf(const AVCodecContext* context)
{
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[h264 @ %p] ", static_cast<const void*>(context));
    return prefix;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// FFmpeg's messages keep FFmpeg's own form: the "[codec @ address]" prefix on
// a message that begins a line, a line given in pieces as one line, control
// characters shown as '?', and only the levels av_log_get_level() lets
// through (FFmpeg's own default, "info", unless it is changed).
TEST(FFmpegLog, LinesKeepFFmpegsFormAndLevel)
{
    platform::media::sendFFmpegLogToStandardError();
    ASSERT_EQ(av_log_get_level(), AV_LOG_INFO);
    testsupport::UnreadPipe standardError(STDERR_FILENO);
    ASSERT_TRUE(standardError.valid());
    const auto context = h264Context();
    ASSERT_NE(context, nullptr);
    const std::string prefix = prefixOf(context.get());

    av_log(context.get(), AV_LOG_WARNING, "error while decoding MB %d %d, bytestream %d\n", 0, 22, 137);
    av_log(context.get(), AV_LOG_DEBUG, "a debug line\n");
    av_log(context.get(), AV_LOG_ERROR, "concealing %d DC, ", 89);
    av_log(context.get(), AV_LOG_ERROR, "%d AC errors in P frame\n", 89);
    av_log(context.get(), AV_LOG_WARNING, "bytes \x1b[2J\x01 of a damaged file\n");
    av_log(nullptr, AV_LOG_INFO, "no context\n");
    av_log_set_level(AV_LOG_DEBUG);
    av_log(context.get(), AV_LOG_DEBUG, "a debug line let through\n");
    av_log_set_level(AV_LOG_INFO);
    av_log(context.get(), AV_LOG_INFO, "the last line\n");

    const bool read = standardError.readUntil([&](const auto& lines) { return hasLine(lines, prefix + "the last line"); });
    standardError.restore();
    ASSERT_TRUE(read);
    const auto lines = standardError.lines();
    const std::vector<std::string> expected = {
        prefix + "error while decoding MB 0 22, bytestream 137",
        prefix + "concealing 89 DC, 89 AC errors in P frame",
        prefix + "bytes ?[2J? of a damaged file",
        "no context",
        prefix + "a debug line let through",
        prefix + "the last line",
    };
    std::vector<std::string> ours;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(ours), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0 || line == "no context";
    });
    EXPECT_EQ(ours, expected);
}

// With standard error going to a pipe nobody reads, a decoding thread's
// warnings never make it wait (nor the other threads that log meanwhile):
// FFmpeg's default output would block the first of them in write(2) and the
// rest on FFmpeg's log lock.
TEST(FFmpegLog, AStandardErrorNobodyReadsHoldsNoDecodingThreadBack)
{
    platform::media::sendFFmpegLogToStandardError();
    av_log(nullptr, AV_LOG_WARNING, "started\n"); // the writer is set up before the stall
    testsupport::UnreadPipe standardError(STDERR_FILENO);
    ASSERT_TRUE(standardError.valid());
    ASSERT_TRUE(standardError.fill());
    const auto context = h264Context();
    ASSERT_NE(context, nullptr);
    const bool returned = testsupport::returnsWithoutTheReader(
        [&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 2000; ++i)
                        av_log(context.get(), AV_LOG_WARNING, "thread %d: error while decoding MB %d\n", t, i);
                });
            for (auto& thread : threads)
                thread.join();
        },
        [&] { standardError.readUntil([](const auto&) { return false; }, 5000); });
    const std::string last = prefixOf(context.get()) + "the last line";
    av_log(context.get(), AV_LOG_WARNING, "the last line\n");
    const bool read = standardError.readUntil([&](const auto& lines) { return !lines.empty() && lines.back() == last; });
    standardError.restore();
    EXPECT_TRUE(returned) << "a thread that logged waited for standard error's reader";
    EXPECT_TRUE(read) << "the newest line never came";
}
