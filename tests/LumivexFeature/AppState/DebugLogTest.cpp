#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "AppStateTestSupport.h"
#include "LumivexFeature/Models/DebugLog.h"
#include "Platform/Foundation/Logger.h"

using LumivexFeature::DebugLog;

namespace {

// Opens the FIFO at `path` for reading when the test has not finished within
// a generous bound, so that a writer stuck in open() comes back and the test
// fails instead of hanging. Kept open to the end, so that nothing written
// into it ends the process with SIGPIPE.
class StuckWriterRelease {
public:
    explicit StuckWriterRelease(std::string path)
        : thread_([this, path = std::move(path)] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; })) {
                reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                released_ = true;
            }
        })
    {
    }
    ~StuckWriterRelease()
    {
        finish();
        if (reader_ >= 0)
            ::close(reader_);
    }
    // Whether a writer had to be released.
    bool finish()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return released_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool released_ = false;
    int reader_ = -1;
    std::thread thread_;
};

std::size_t warningsAbout(const platform::LogCapture& capture, const std::string& path)
{
    std::size_t count = 0;
    for (const auto& record : capture.records("Lumivex.AppState")) {
        if (record.level == platform::LogLevel::Warning && record.message.find(path) != std::string::npos)
            ++count;
    }
    return count;
}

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

// A file name in a message sets no terminal's title or colour for whoever
// follows the file (`tail -f`), and does not break its line.
TEST_F(DebugLogTest, ControlCharactersOfAMessageAreEscaped)
{
    DebugLog log(path, clock);
    log.write("loadMedia called with: /m/esc\x1b]0;T\a\x1b[31mRED.mp4");
    log.write("loadMedia called with: /m/two\nlines.mp4");
    log.write("loadMedia called with: /m/caf\xc3\xa9 \xe2\x80\x94 tab\there.mp4");
    EXPECT_EQ(contents(path), "[2001-01-01T00:00:00Z] loadMedia called with: /m/esc\\x1b]0;T\\x07\\x1b[31mRED.mp4\n"
                              "[2001-01-01T00:00:00Z] loadMedia called with: /m/two\\nlines.mp4\n"
                              "[2001-01-01T00:00:00Z] loadMedia called with: /m/caf\xc3\xa9 \xe2\x80\x94 tab\there.mp4\n");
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

// Whatever someone else put at the path first, writing neither waits (a
// FIFO would hold the main thread in open() until something reads it) nor
// writes anything into it or through it; the user learns once that the log
// is skipped.
TEST_F(DebugLogTest, SomethingElseAtThePathIsSkippedWithOneWarning)
{
    enum class Planted { fifoNobodyReads, fifoSomethingReads, directory, linkToOurFile, hardLinkToOurFile, anotherUsersFile };
    const struct {
        const char* name;
        Planted planted;
    } cases[] = {
        {"a FIFO nobody reads", Planted::fifoNobodyReads},
        {"a FIFO something reads", Planted::fifoSomethingReads},
        {"a directory", Planted::directory},
        {"a symbolic link to a file of ours", Planted::linkToOurFile},
        // As another user can plant it: a link to a world-writable file of
        // ours elsewhere (a root run's), which would take our lines.
        {"a hard link to a file of ours", Planted::hardLinkToOurFile},
        {"another user's file", Planted::anotherUsersFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        const std::string target = (dir / "target").string();
        std::filesystem::remove(target);
        int reader = -1;
        switch (c.planted) {
        case Planted::fifoNobodyReads: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
        case Planted::fifoSomethingReads:
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            break;
        case Planted::directory: std::filesystem::create_directory(path); break;
        case Planted::linkToOurFile:
            std::ofstream(target) << "untouched\n";
            std::filesystem::create_symlink(target, path);
            break;
        case Planted::hardLinkToOurFile:
            std::ofstream(target) << "untouched\n";
            ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
            std::filesystem::create_hard_link(target, path);
            break;
        case Planted::anotherUsersFile:
            if (::geteuid() != 0)
                continue;  // needs root to give the file to another user
            std::ofstream(path) << "theirs\n";
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
            break;
        }

        platform::LogCapture capture;
        {
            StuckWriterRelease release(path);
            DebugLog log(path, clock);
            log.write("first");
            log.write("second");
            EXPECT_FALSE(release.finish()) << "the write waited in open()";
        }
        EXPECT_EQ(warningsAbout(capture, path), 1u);
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the FIFO";
            ::close(reader);
        }
        if (c.planted == Planted::linkToOurFile || c.planted == Planted::hardLinkToOurFile) {
            EXPECT_EQ(contents(target), "untouched\n");
        }
        if (c.planted == Planted::anotherUsersFile) {
            EXPECT_EQ(contents(path), "theirs\n");
        }
    }
}

// A FIFO or a link planted at the path in the shared directory: the window
// still loads and plays, and nothing goes through the link.
TEST_F(DebugLogTest, AWindowLoadsAndPlaysWhateverSitsAtTheLogPath)
{
    enum class Planted { fifo, link, danglingLink };
    const struct {
        const char* name;
        Planted planted;
    } cases[] = {
        {"a FIFO", Planted::fifo},
        {"a symbolic link to a file", Planted::link},
        {"a symbolic link to nothing", Planted::danglingLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apptest::Window w;
        std::filesystem::remove(w.logPath);
        const std::string target = w.logPath + ".target";
        switch (c.planted) {
        case Planted::fifo: ASSERT_EQ(::mkfifo(w.logPath.c_str(), 0666), 0); break;
        case Planted::link:
            std::ofstream(target) << "untouched\n";
            std::filesystem::create_symlink(target, w.logPath);
            break;
        case Planted::danglingLink: std::filesystem::create_symlink(target, w.logPath); break;
        }

        StuckWriterRelease release(w.logPath);
        w.make(w.givenHolder());
        w.loadHolder(apptest::makeHolder(QVRMediaHolder::MediaType::video));
        ASSERT_TRUE(w.engine());
        w.state->play();
        EXPECT_TRUE(w.state->isPlaying());
        EXPECT_EQ(w.engine()->count("play"), 1);
        EXPECT_FALSE(release.finish()) << "the window waited in open()";
        switch (c.planted) {
        case Planted::fifo: break;
        case Planted::link: EXPECT_EQ(contents(target), "untouched\n"); break;
        case Planted::danglingLink: EXPECT_FALSE(std::filesystem::exists(target)); break;
        }
        w.state.reset();
    }
}
