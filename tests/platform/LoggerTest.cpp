#include "Platform/Foundation/Logger.h"
#include "Platform/Foundation/PrintLine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using platform::LogCapture;
using platform::Logger;
using platform::LogLevel;

TEST(Logger, CaptureSeesMessagesWithTheirCategory)
{
    LogCapture capture;
    const Logger engine("Lumivex", "Engine");
    const Logger scrub("Lumivex", "Scrubbing");
    engine.info("Engine started");
    scrub.debug("GOP cache hit near %fs", 1.5);
    engine.error("Invalid audio format: %ldHz, %ldch", 0L, 2L);
    engine.debug("flag=%{bool}d, name=%{public}@", true, "clip.mov");

    EXPECT_EQ(engine.name(), "Lumivex.Engine");
    EXPECT_TRUE(capture.contains("Engine", "Engine started"));
    EXPECT_TRUE(capture.contains("Scrubbing", "GOP cache hit near 1.500000s"));
    EXPECT_TRUE(capture.contains("Engine", "Invalid audio format: 0Hz, 2ch"));
    EXPECT_TRUE(capture.contains("Engine", "flag=true, name=clip.mov"));
    EXPECT_FALSE(capture.contains("Scrubbing", "Engine started"));

    const auto records = capture.records("Lumivex.Engine");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].subsystem, "Lumivex");
    EXPECT_EQ(records[0].level, LogLevel::Info);
    EXPECT_EQ(records[1].level, LogLevel::Error);
}

TEST(Logger, TextWithoutArgumentsIsNotAFormat)
{
    LogCapture capture;
    const Logger logger("Lumivex", "AppState");
    logger.notice("Loading 100%d_file.mov");
    logger.warning("%s", "50% done");
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0].message, "Loading 100%d_file.mov");
    EXPECT_EQ(capture.records()[0].level, LogLevel::Notice);
    EXPECT_EQ(capture.records()[1].message, "50% done");
}

TEST(Logger, CapturesAreIndependentAndEndWithTheirScope)
{
    const Logger logger("com.tarnholt.QVRMediaHolder", "Cache");
    logger.info("before");
    LogCapture outer;
    {
        LogCapture inner;
        logger.fault("inside");
        EXPECT_EQ(inner.records().size(), 1u);
    }
    logger.info("after");
    ASSERT_EQ(outer.records().size(), 2u);
    EXPECT_EQ(outer.records()[0].level, LogLevel::Fault);
    EXPECT_EQ(outer.records()[1].message, "after");
    outer.clear();
    EXPECT_TRUE(outer.records().empty());
}

TEST(Logger, ManyThreadsLogWithoutLoss)
{
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            const Logger logger("Lumivex", "Worker" + std::to_string(t));
            for (int i = 0; i < 100; ++i)
                logger.debug("item %d", i);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(capture.records().size(), 400u);
    EXPECT_EQ(capture.records("Lumivex.Worker2").size(), 100u);
}

TEST(PrintLine, WholeLinesFromManyThreads)
{
    platform::PrintLineCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                platform::printLine("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
}

} // namespace
