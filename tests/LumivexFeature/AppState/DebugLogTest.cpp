#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "AppStateTestSupport.h"
#include "LumivexFeature/Models/DebugLog.h"

using LumivexFeature::DebugLog;

namespace {

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("debuglog-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "Lumivex_debug.log").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string contents(const std::string& file) const
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir;
    std::string path;
    platform::ManualClock clock {0};
};

} // namespace

TEST_F(DebugLogTest, KeepsTheFixedPathByDefault)
{
    EXPECT_EQ(DebugLog().path(), "/tmp/Lumivex_debug.log");
}

TEST_F(DebugLogTest, CreatesAPrivateFileAndAppendsTimeStampedLines)
{
    DebugLog log(path, clock);
    log.write("first");
    clock.advance(3661.5);
    log.write("second line");
    EXPECT_EQ(contents(path), "[2001-01-01T00:00:00Z] first\n[2001-01-01T01:01:01Z] second line\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An existing file keeps what it has; a new process appends after it.
    DebugLog(path, clock).write("third");
    EXPECT_EQ(contents(path).substr(contents(path).size() - 29), "[2001-01-01T01:01:01Z] third\n");
}

TEST_F(DebugLogTest, NeverWritesThroughASymbolicLink)
{
    const std::string target = (dir / "target").string();
    std::ofstream(target) << "untouched\n";
    std::filesystem::create_symlink(target, path);
    DebugLog(path, clock).write("planted");
    EXPECT_EQ(contents(target), "untouched\n");

    // A dangling link does not create its target either.
    std::filesystem::remove(path);
    const std::string missing = (dir / "missing").string();
    std::filesystem::create_symlink(missing, path);
    DebugLog(path, clock).write("planted");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(DebugLogTest, WritesNothingIntoAnotherUsersFile)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    std::ofstream(path) << "theirs\n";
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    DebugLog(path, clock).write("ours");
    EXPECT_EQ(contents(path), "theirs\n");
}

TEST_F(DebugLogTest, AnUnwritablePlaceDropsTheLineQuietly)
{
    DebugLog((dir / "no-such-dir" / "log").string(), clock).write("dropped");
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-dir"));
}
