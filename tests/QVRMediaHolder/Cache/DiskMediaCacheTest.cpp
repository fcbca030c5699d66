/*
 * Runs the disk cache against real folders and files and then checks both its answers and what is
 * left on disk. In the fixture's tests, caches are built on one temporary folder and share a clock
 * moved by hand, so a second cache on the folder stands for a later run or another user of it. The
 * helpers go round the cache: they plant entry files, index files, FIFOs and locks before a cache
 * opens, and read the index back from disk afterwards. A cache reads its folder at its first
 * working operation and not at construction, so the tests prepare the folder first and then
 * trigger that opening, often with a removeAll of an identity that has no entries.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CacheTestSupport.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/PropertyListCoder.h"
#include "QVRMediaHolder/Cache/DiskMediaCache.h"

using namespace QVRMediaHolder;
using cachetest::fixedID;
using cachetest::listFolder;
using cachetest::peak;
using cachetest::textOfEncodedSize;
using cachetest::waveform;
namespace fs = std::filesystem;
namespace coding = platform::coding;

namespace {

// Entry names begin with the decimal hash of an identity, so a digit or a minus sign, and cannot
// collide with this name.
constexpr const char* indexName = "_index.plist";

// The data type is part of the key and so of the file name, but it does not tie down the value:
// many tests store plain strings under peak keys, and the type to decode is named by each retrieve
// call.
MediaCacheKey key(std::uint8_t n, CacheDataType type = CacheDataType::peak,
                  std::optional<std::string> variant = std::nullopt)
{
    return MediaCacheKey(fixedID(n), type, std::move(variant));
}

// GoogleTest builds a new fixture object for each test, so no test sees another's folder or clock.
// The caches are locals of the test bodies and are gone before the folder and the clock are
// destroyed.
class DiskMediaCacheTest : public ::testing::Test {
protected:
    // Two levels below the temporary folder, and neither level exists at first. The first store
    // has to create both, and a test can list the parent to see that nothing was written beside
    // the cache.
    fs::path folder() const { return temp.path() / "caches" / "QVRMediaHolder"; }
    // The defaults leave room for everything the small tests store, and an age limit of 604,800
    // seconds, which is seven days. Repeated calls give separate caches on the same folder, so a
    // test that needs an empty start calls clear() on the new one.
    std::unique_ptr<DiskMediaCache> makeCache(std::int64_t maxSize = 1'000'000, double maxAge = 604'800)
    {
        return std::make_unique<DiskMediaCache>(folder(), maxSize, maxAge, clock);
    }
    // Parses the file itself instead of asking a cache, so it shows what was really saved. It
    // needs an index that exists and is well formed.
    coding::Value readIndex() const
    {
        const std::string bytes = cachetest::readFile(folder() / indexName);
        return coding::parseBinaryPropertyList(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    // Gives the size an entry file for this text has, since an entry is the encoded value with
    // nothing around it.
    std::int64_t encodedSize(const std::string& text) const
    {
        return static_cast<std::int64_t>(coding::PropertyListEncoder().encode(text).size());
    }

    cachetest::TempDir temp;
    // Starts at the same 1000 as the dates in the sample peaks and waveforms and in hand-made
    // records, so these count as brand new until a test moves the clock.
    platform::ManualClock clock{1000};
};

// A metadata record for a hand-made index.
coding::Value record(const std::string& hash, const std::string& dataType, std::optional<std::string> variant,
                     std::int64_t size, double createdAt = 1000)
{
    coding::Object keyObject;
    keyObject.set("mediaIDHash", coding::Value::string(hash));
    keyObject.set("dataType", coding::Value::string(dataType));
    // An absent variant is left out of the key and not written as an empty string. The two are
    // different keys: with a hash H they give H_peak.cache and H_peak_.cache.
    if (variant)
        keyObject.set("variant", coding::Value::string(*variant));
    coding::Object rec;
    rec.set("key", coding::Value::object(keyObject));
    // Both times are set to the one argument. The default equals the fixture's starting clock, so
    // a record is never refused for its age unless the caller asks for another time.
    rec.set("createdAt", coding::Value::date(platform::Date(createdAt)));
    rec.set("accessedAt", coding::Value::date(platform::Date(createdAt)));
    rec.set("sizeBytes", coding::Value::integer(size));
    rec.set("dataTypeName", coding::Value::string("String"));
    return coding::Value::object(rec);
}

// Replaces the whole index file, so a caller that wants to keep other records must start from a
// copy of the current ones. The folder has to exist already, because the file helper does not
// create it.
void writeIndex(const fs::path& folder, const coding::Object& index)
{
    const platform::Data bytes = coding::toBinaryPropertyList(coding::Value::object(index));
    cachetest::writeFile(folder / indexName, bytes.toString());
}

// The exact bytes the cache would put in an entry file for this text, used to plant files that no
// cache has stored.
std::string encoded(const std::string& text) { return coding::PropertyListEncoder().encode(text).toString(); }

void makeFifo(const fs::path& path)
{
    // A fatal assertion returns only from this helper, not from the test that called it. The
    // helper returns nothing because such assertions require a void function.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Runs the operation on another thread and reports whether it ever waited on
// the FIFO: a reader that opens a FIFO without O_NONBLOCK blocks until a
// writer comes, and a non-blocking open of the write end succeeds only while
// such a reader is there. Opening and closing the write end then releases the
// reader (it reads an empty file), so a fault fails the test instead of
// hanging it.
bool waitedOnFifo(const fs::path& fifo, const std::function<void()>& operation)
{
    // The launch policy matters: a deferred task would not start until get(), wait_for would never
    // report it ready, and the loop below would not end.
    auto done = std::async(std::launch::async, operation);
    bool waited = false;
    // An operation that ends before the first probe cannot have been stuck. One that is stuck
    // stays in its open call, so a later round of this loop is sure to meet it.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        // The operation may replace the FIFO by a file meanwhile.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        // With no reader on the FIFO the non-blocking open fails, the descriptor is negative and
        // the loop goes on probing.
        if (fd >= 0) {
            struct stat st {};
            // Once the operation has put a regular file in place of the FIFO, opening that for
            // writing succeeds too, so only a descriptor that really is a FIFO counts. The result
            // is accumulated, so later rounds cannot undo a wait already seen.
            waited |= ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
            ::close(fd);
        }
    }
    // Rethrows whatever the operation threw. Callers that expect an exception must catch it inside
    // the operation.
    done.get();
    return waited;
}

// Starts the writer process of the multi-process tests with its standard
// input on `input`; gives its id, or -1.
pid_t spawnWriter(const std::vector<std::string>& arguments, int input)
{
    // The program's own path is the first word. It is used as a path as it stands, because
    // posix_spawn does not search PATH.
    std::vector<std::string> words = {LUMIVEX_DISK_CACHE_WRITER};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings held by the word list, so the list must stay unchanged
    // and alive until the process has been started.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    // The argument array has to end with a null pointer, or the call would read past its end.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made on standard input does not carry the close-on-exec flag, so it survives into
    // the child while the pipe's original descriptors, opened with that flag, do not.
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    pid_t pid = -1;
    // Failure comes back as a non-zero error number and not as -1 with errno set, hence the
    // comparison with zero below.
    const int result = ::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

// Waits at most `bound` for a child process to end and gives its wait status;
// a child still running then is killed, and nothing is given.
std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds bound)
{
    // A steady clock keeps the bound right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        // With WNOHANG the call gives 0 while the child is still running, which matches neither
        // branch below and leads on to the deadline check.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        // An interrupted call is simply tried again in the next round. Another error, such as the
        // child not being ours or already reaped, would not go away, so it ends the wait.
        if (ended < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The killed child must still be collected, or it would stay as a zombie. This wait
            // can block without harm to the bound, because SIGKILL cannot be caught or ignored.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A process id that no process has: a child that has ended and been reaped.
pid_t endedProcessID()
{
    char truePath[] = "/bin/true";
    char* argv[] = {truePath, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, truePath, nullptr, nullptr, argv, environ) != 0)
        return -1;
    // Collecting the child is what frees its id. Before that it is a zombie, and a probe of the id
    // would still find a process.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

// Bytes this process has read through read() and its kin so far (the kernel's
// count), or nothing where the system does not give it.
std::optional<std::int64_t> bytesReadSoFar()
{
    // A missing file reads as an empty string, so a system without /proc falls into the "nothing"
    // branch below. The count includes the bytes of this very read, so differences between two
    // calls are a little above zero even when nothing else was read.
    const std::string io = cachetest::readFile("/proc/self/io");
    const auto at = io.find("rchar: ");
    if (at == std::string::npos)
        return std::nullopt;
    // The 7 skips the label "rchar: ", and the conversion stops at the line's end.
    return std::strtoll(io.c_str() + at + 7, nullptr, 10);
}

// The records of the index file as it stands on disk: file name → sizeBytes.
std::map<std::string, std::int64_t> indexRecordSizes(const coding::Value& index)
{
    // A value that is not an object gives an empty map. Each record of an object must hold an
    // integer sizeBytes, because both lookups are dereferenced directly. Being a map, the result
    // can be compared as a whole with a listing of the folder.
    std::map<std::string, std::int64_t> sizes;
    if (const coding::Object* object = index.asObject())
        for (const auto& [name, rec] : *object)
            sizes[name] = *rec.member("sizeBytes")->asInteger();
    return sizes;
}

} // namespace

// The cases show the order of choice: an absolute XDG folder wins, otherwise an absolute home
// folder with .cache added, otherwise nothing. Null stands for an unset variable, and empty or
// relative texts are treated just like it. With "cache" and "home" both are relative, so there is
// no folder at all.
TEST(DiskMediaCacheFolder, DefaultFolderComesFromTheEnvironmentAndIsNeverRelative)
{
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"/x/cache", "/home/u", fs::path("/x/cache/QVRMediaHolder")},
        {nullptr, "/home/u", fs::path("/home/u/.cache/QVRMediaHolder")},
        {"", "/home/u", fs::path("/home/u/.cache/QVRMediaHolder")},
        {"relative", "/home/u", fs::path("/home/u/.cache/QVRMediaHolder")},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
        {"cache", "home", std::nullopt},
    };
    // Null pointers are replaced by a text in the message, since streaming a null character
    // pointer is undefined behaviour.
    for (const auto& c : cases)
        EXPECT_EQ(DiskMediaCache::defaultCacheDirectory(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(null)") << " / " << (c.home ? c.home : "(null)");
}

TEST(DiskMediaCacheFolder, WithoutAUserCacheFolderStoreFailsAndNothingIsWrittenHere)
{
    // Restores the environment in its destructor, so the variables come back even when an
    // exception or a fatal assertion ends the test early. Other tests in the process depend on
    // them, the temporary folders among the things that may.
    struct EnvGuard {
        std::optional<std::string> xdg, home;
        EnvGuard()
        {
            // The value is copied into a string before the variable is removed, because the
            // pointer from getenv need not stay valid after the environment changes.
            if (const char* v = std::getenv("XDG_CACHE_HOME"))
                xdg = v;
            if (const char* v = std::getenv("HOME"))
                home = v;
            ::unsetenv("XDG_CACHE_HOME");
            ::unsetenv("HOME");
        }
        ~EnvGuard()
        {
            // A variable that was not set before needs no action here, as the constructor has left
            // it unset. One that was set but empty is kept as an empty string and put back as
            // such.
            if (xdg)
                ::setenv("XDG_CACHE_HOME", xdg->c_str(), 1);
            if (home)
                ::setenv("HOME", home->c_str(), 1);
        }
    } guard;
    // A cache that fell back to a relative path would show up as a new item in the working folder,
    // so its listing is taken before and compared at the end.
    const auto before = listFolder(fs::current_path());
    DiskMediaCache cache(std::nullopt, 1000, 100);
    EXPECT_EQ(cache.cacheDirectory(), std::nullopt);
    // Without a folder the two operations that must deliver something throw, while remove,
    // removeAll and clear return quietly and contains just says no.
    EXPECT_THROW(cache.store(std::string("v"), key(1)), platform::PlatformError);
    EXPECT_THROW((void)cache.retrieve<std::string>(key(1)), platform::PlatformError);
    cache.remove(key(1));
    cache.removeAll(fixedID(1));
    cache.clear();
    EXPECT_FALSE(cache.contains(key(1)));
    EXPECT_EQ(listFolder(fs::current_path()), before);
}

TEST_F(DiskMediaCacheTest, FirstStoreCreatesTheFolderTheEntryAndTheIndex)
{
    auto cache = makeCache();
    EXPECT_FALSE(fs::exists(folder())); // constructing touches nothing
    cache->store(peak(3), key(1));
    const std::string name = DiskMediaCache::filename(key(1));
    // The listing includes hidden names, so the equality also proves that the write left no
    // temporary or lock file behind.
    EXPECT_EQ(listFolder(folder()), (std::set<std::string>{name, indexName}));
    // The entry is the value's own coded form, nothing around it.
    EXPECT_EQ(cachetest::readFile(folder() / name), coding::PropertyListEncoder().encode(peak(3)).toString());

    const coding::Value index = readIndex();
    const coding::Value* rec = index.member(name);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(*rec->member("key")->member("mediaIDHash")->asString(), DiskMediaCache::mediaIDHash(fixedID(1)));
    EXPECT_EQ(*rec->member("key")->member("dataType")->asString(), "peak");
    EXPECT_EQ(rec->member("key")->member("variant"), nullptr);
    EXPECT_EQ(*rec->member("createdAt")->asDate(), platform::Date(1000));
    EXPECT_EQ(*rec->member("sizeBytes")->asInteger(),
              static_cast<std::int64_t>(fs::file_size(folder() / name)));
    EXPECT_EQ(*rec->member("dataTypeName")->asString(), "PeakData");
}

// A name is built as hash, type and, if there is one, variant, joined by underscores. Letters,
// digits, dots, hyphens and underscores of the variant stay as they are; the other bytes tried
// here become a percent sign and two hex digits.
TEST_F(DiskMediaCacheTest, FileNamesFollowHashTypeAndVariant)
{
    const std::string hash = DiskMediaCache::mediaIDHash(fixedID(1));
    EXPECT_EQ(DiskMediaCache::filename(key(1)), hash + "_peak.cache");
    EXPECT_EQ(DiskMediaCache::filename(key(1, CacheDataType::storeSnapshot, "x")), hash + "_storeSnapshot_x.cache");
    // An empty variant keeps its separator, so it gets a file of its own apart from the key
    // without a variant.
    EXPECT_EQ(DiskMediaCache::filename(key(1, CacheDataType::peak, "")), hash + "_peak_.cache");
    EXPECT_EQ(DiskMediaCache::filename(key(1, CacheDataType::peak, "a-b_c.D9")), hash + "_peak_a-b_c.D9.cache");
    // Only the slash has to go to keep the name inside the folder. The two dots are harmless in
    // the middle of a longer name.
    EXPECT_EQ(DiskMediaCache::filename(key(1, CacheDataType::peak, "../x")), hash + "_peak_..%2Fx.cache");
    // Encoding works byte by byte, so the two UTF-8 bytes of the accented letter give two escapes.
    // The percent sign is escaped as well, and that keeps variants apart: "a/b" becomes a%2Fb,
    // while "a%2Fb" becomes a%252Fb.
    EXPECT_EQ(DiskMediaCache::filename(key(1, CacheDataType::peak, "a b%\xC3\xA9")),
              hash + "_peak_a%20b%25%C3%A9.cache");
    // Distinct variants never share a file.
    EXPECT_NE(DiskMediaCache::filename(key(1, CacheDataType::peak, "a/b")),
              DiskMediaCache::filename(key(1, CacheDataType::peak, "a%2Fb")));

    // The hash is fixed from run to run (entries outlive the process) and
    // covers all three identity fields.
    EXPECT_EQ(hash, DiskMediaCache::mediaIDHash(fixedID(1)));
    // Pins the value itself and not just its repeatability within one run. If the hash changed,
    // the files already on disk would carry names that no key leads to any more.
    EXPECT_EQ(hash, "-2881471730581939218");
    // Six identities that are easy to confuse: an unset hash against an empty one, the empty one
    // in either field, and "a" with "b" against "ab" alone, which differ only in where one field
    // ends.
    std::set<std::string> hashes = {hash,
                                    DiskMediaCache::mediaIDHash(fixedID(2)),
                                    DiskMediaCache::mediaIDHash(fixedID(1, "")),
                                    DiskMediaCache::mediaIDHash(fixedID(1, std::nullopt, "")),
                                    DiskMediaCache::mediaIDHash(fixedID(1, "a", "b")),
                                    DiskMediaCache::mediaIDHash(fixedID(1, "ab", std::nullopt))};
    EXPECT_EQ(hashes.size(), 6u);

    // Both signs occur; a negative hash text begins with "-".
    bool negative = false, positive = false;
    for (int n = 0; n < 64; ++n) {
        const std::string name = DiskMediaCache::filename(key(static_cast<std::uint8_t>(n)));
        (name[0] == '-' ? negative : positive) = true;
    }
    EXPECT_TRUE(negative && positive);
}

TEST_F(DiskMediaCacheTest, AVariantWithPathCharactersStaysInsideTheFolder)
{
    auto cache = makeCache();
    // Each variant would leave the folder or need a sub-folder if it were used raw as a path.
    for (const char* variant : {"../x", "/etc/passwd", "..", "a/../../b", "sub/dir"}) {
        const MediaCacheKey k = key(1, CacheDataType::thumbnail, std::string(variant));
        cache->store(std::string(variant), k);
        EXPECT_EQ(cache->retrieve<std::string>(k), std::string(variant));
    }
    // Nothing outside the folder, no sub-folders inside it.
    EXPECT_EQ(listFolder(folder().parent_path()), (std::set<std::string>{"QVRMediaHolder"}));
    for (const auto& name : listFolder(folder()))
        EXPECT_TRUE(fs::is_regular_file(folder() / name)) << name;
    // Five entries and the index.
    EXPECT_EQ(listFolder(folder()).size(), 6u);

    // The index keeps the raw variant.
    const coding::Value index = readIndex();
    const coding::Value* rec = index.member(DiskMediaCache::filename(key(1, CacheDataType::thumbnail, "../x")));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(*rec->member("key")->member("variant")->asString(), "../x");

    // And a new instance reads them back.
    auto again = makeCache();
    EXPECT_EQ(again->retrieve<std::string>(key(1, CacheDataType::thumbnail, "a/../../b")), "a/../../b");
}

// The inner scope destroys the first cache before the second is used, so whatever the second knows
// can only have come from the files.
TEST_F(DiskMediaCacheTest, ASecondInstanceReadsTheFirstOnesEntries)
{
    {
        auto first = makeCache();
        first->store(waveform(5), key(1, CacheDataType::waveform));
        first->store(peak(2), key(2));
    }
    auto second = makeCache();
    // Nothing is read before the first operation that sets the cache up.
    EXPECT_FALSE(second->contains(key(2)));
    // Neither contains nor statistics opens the cache, so both still answer as if the folder were
    // empty. The retrieve below is what loads the index, and the same questions then get real
    // answers.
    EXPECT_EQ(second->statistics().entryCount, 0);

    const auto wave = second->retrieve<WaveformData>(key(1, CacheDataType::waveform));
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->count(), 5);
    EXPECT_EQ(wave->generatedAt(), platform::Date(1000));
    EXPECT_TRUE(second->contains(key(2)));
    EXPECT_EQ(second->statistics().entryCount, 2);
    // The total covers the entry files only; the index file's own size is not part of it.
    EXPECT_EQ(second->sizeBytes(),
              static_cast<std::int64_t>(fs::file_size(folder() / DiskMediaCache::filename(key(1, CacheDataType::waveform)))
                                        + fs::file_size(folder() / DiskMediaCache::filename(key(2)))));
}

TEST_F(DiskMediaCacheTest, StoringTwiceKeepsOneEntryWithTheNewerSizeAndAge)
{
    auto cache = makeCache();
    cache->store(peak(100), key(1));
    clock.advance(500);
    cache->store(peak(2), key(1));
    // One entry file and the index: the second store wrote to the same name.
    EXPECT_EQ(listFolder(folder()).size(), 2u);
    const auto stats = cache->statistics();
    EXPECT_EQ(stats.entryCount, 1);
    EXPECT_EQ(stats.memoryUsageBytes, static_cast<std::int64_t>(coding::PropertyListEncoder().encode(peak(2)).size()));
    const coding::Value index = readIndex();
    const coding::Value* rec = index.member(DiskMediaCache::filename(key(1)));
    ASSERT_NE(rec, nullptr);
    // The replacement starts a new life for the entry: 1000 plus the 500 advanced gives 1500 for
    // both times.
    EXPECT_EQ(*rec->member("createdAt")->asDate(), platform::Date(1500));
    EXPECT_EQ(*rec->member("accessedAt")->asDate(), platform::Date(1500));
}

// The byte-limit scenarios, with sizes as close to 40/30/20 as the format
// allows (a binary property list is never below 42 bytes): every size has 100
// added.
TEST_F(DiskMediaCacheTest, EvictionTakesTheLeastRecentlyUsedUntilTheValueFits)
{
    const std::string s140 = textOfEncodedSize(140), s130 = textOfEncodedSize(130), s120 = textOfEncodedSize(120);
    const std::string s160 = textOfEncodedSize(160), s401 = textOfEncodedSize(401);

    {
        // Limit 264: 140 then 130 (270 > 264) evicts the 140, then 120 fits (250).
        auto cache = makeCache(264);
        cache->store(s140, key(1));
        // The clock moves between stores so that each entry has its own time of last use. With
        // equal times the order of eviction would not be determined.
        clock.advance(1);
        cache->store(s130, key(2));
        clock.advance(1);
        cache->store(s120, key(3));
        EXPECT_FALSE(cache->contains(key(1)));
        EXPECT_TRUE(cache->contains(key(2)));
        EXPECT_TRUE(cache->contains(key(3)));
        EXPECT_EQ(cache->sizeBytes(), 250);
        EXPECT_FALSE(fs::exists(folder() / DiskMediaCache::filename(key(1))));
        // The next block opens a cache on the same folder, so whatever stays here would be counted
        // against its limit.
        cache->clear();
    }
    {
        // Limit 400 holding 140, 130, 120 (used in that order): a further 130
        // evicts the 140 only (250 + 130 = 380).
        auto cache = makeCache(400);
        for (auto [n, text] : {std::pair{1, &s140}, {2, &s130}, {3, &s120}}) {
            cache->store(*text, key(static_cast<std::uint8_t>(n)));
            clock.advance(1);
        }
        // 140 + 130 + 120 = 390, still below 400, so nothing has been evicted yet.
        EXPECT_EQ(cache->sizeBytes(), 390);
        cache->store(s130, key(4));
        EXPECT_EQ(cache->sizeBytes(), 380);
        EXPECT_EQ(cache->statistics().entryCount, 3);
        EXPECT_FALSE(cache->contains(key(1)));

        // Use moves an entry to the recent end: the 130 of key 2, now the
        // oldest, is read, so the 120 of key 3 goes for a 140 (380 - 120 + 140 = 400,
        // exactly the limit: nothing more goes).
        clock.advance(1);
        ASSERT_TRUE(cache->retrieve<std::string>(key(2)));
        clock.advance(1);
        cache->store(s140, key(5));
        EXPECT_EQ(cache->sizeBytes(), 400);
        EXPECT_TRUE(cache->contains(key(2)));
        EXPECT_FALSE(cache->contains(key(3)));
        EXPECT_TRUE(cache->contains(key(4)));

        // A value larger than the limit empties the cache and is still stored.
        clock.advance(1);
        cache->store(s401, key(6));
        EXPECT_EQ(cache->sizeBytes(), 401);
        EXPECT_EQ(cache->statistics().entryCount, 1);
        EXPECT_EQ(listFolder(folder()), (std::set<std::string>{DiskMediaCache::filename(key(6)), indexName}));
        (void)s160;
    }
}

TEST_F(DiskMediaCacheTest, ReplacingAKeyDoesNotCountItsOldSizeAgainstTheLimit)
{
    const std::string s140 = textOfEncodedSize(140), s130 = textOfEncodedSize(130), s120 = textOfEncodedSize(120);
    // The limit is chosen to tell the two ways of counting apart. The stores of 140 and 130 make
    // 270. Adding the new 120 without taking off the old 130 would give 390, above 280, and would
    // push out key 1.
    auto cache = makeCache(280);
    cache->store(s140, key(1));
    clock.advance(1);
    cache->store(s130, key(2));
    clock.advance(1);
    // 270 - 130 + 120 = 260: key 1 must survive.
    cache->store(s120, key(2));
    EXPECT_TRUE(cache->contains(key(1)));
    EXPECT_EQ(cache->sizeBytes(), 260);
    EXPECT_EQ(cache->statistics().entryCount, 2);
    // A replacement never evicts itself, even when alone and too large.
    auto small = makeCache(100);
    // Both caches share the folder, so this also removes the entries written through the first
    // one.
    small->clear();
    // At 140 bytes the value is already above the limit of 100 and is kept all the same. The next
    // store replaces it with 130 bytes, also above the limit, and has no other entry to evict.
    small->store(s140, key(3));
    small->store(s130, key(3));
    EXPECT_EQ(small->sizeBytes(), 130);
    EXPECT_TRUE(small->contains(key(3)));
    // The shorter value must fill the file alone. Were the old file written over in place, ten
    // bytes of the longer one could remain at its end.
    EXPECT_EQ(cachetest::readFile(folder() / DiskMediaCache::filename(key(3))),
              coding::PropertyListEncoder().encode(s130).toString());
}

TEST_F(DiskMediaCacheTest, ExpiryCountsFromTheStoreAndUseDoesNotExtendIt)
{
    auto cache = makeCache(1'000'000, 7200);
    cache->store(peak(1), key(1));
    // The clock is set to absolute times here, so each step reads directly as the store time plus
    // an age.
    clock.set(1000 + 7199);
    EXPECT_TRUE(cache->retrieve<PeakData>(key(1)));
    clock.set(1000 + 7200);
    EXPECT_TRUE(cache->retrieve<PeakData>(key(1))); // exactly maxAge: live
    clock.set(1000 + 7200.001);
    EXPECT_FALSE(cache->contains(key(1)));
    EXPECT_EQ(cache->statistics().entryCount, 1); // contains leaves it
    EXPECT_EQ(cache->retrieve<PeakData>(key(1)), std::nullopt);
    // The fields are entries, bytes, hits and misses. The two hits are the retrieves at ages 7199
    // and 7200 and the miss is the one past the limit; contains counts as neither.
    EXPECT_EQ(cache->statistics(), (CacheStatistics{0, 0, 2, 1}));
    EXPECT_EQ(listFolder(folder()), (std::set<std::string>{indexName}));
}

TEST_F(DiskMediaCacheTest, AnEntryFileDeletedFromOutsideIsAMiss)
{
    auto cache = makeCache();
    cache->store(peak(1), key(1));
    cache->store(peak(50), key(2));
    const std::int64_t before = cache->sizeBytes();
    const auto size2 = static_cast<std::int64_t>(fs::file_size(folder() / DiskMediaCache::filename(key(2))));
    fs::remove(folder() / DiskMediaCache::filename(key(2)));

    // The record is still there at this point, so contains must look for the file as well.
    EXPECT_FALSE(cache->contains(key(2)));
    EXPECT_EQ(cache->retrieve<PeakData>(key(2)), std::nullopt);
    EXPECT_EQ(cache->statistics().missCount, 1);
    EXPECT_EQ(cache->statistics().entryCount, 1);
    // The retrieve that found no file also dropped the record, took its bytes off the total and
    // saved the index without it.
    EXPECT_EQ(cache->sizeBytes(), before - size2);
    EXPECT_EQ(readIndex().member(DiskMediaCache::filename(key(2))), nullptr);
}

TEST_F(DiskMediaCacheTest, ADamagedEntryIsAHitThatFailsToDecode)
{
    auto cache = makeCache();
    cache->store(peak(1), key(1));
    cache->store(std::string("text"), key(2));
    // The replacement is 19 bytes long, less than any binary property list and so less than the
    // recorded size. That matters, because a file longer than its record is dropped as a miss
    // before decoding is tried.
    cachetest::writeFile(folder() / DiskMediaCache::filename(key(1)), "not a property list");

    for (int round = 0; round < 2; ++round) {
        try {
            if (round == 0)
                (void)cache->retrieve<PeakData>(key(1));
            else
                (void)cache->retrieve<PeakData>(key(2)); // intact, but not a PeakData
            FAIL() << "expected decodingFailed";
        } catch (const MediaCacheError& error) {
            EXPECT_EQ(error.kind(), MediaCacheError::Kind::decodingFailed);
            EXPECT_EQ(error.description().rfind("Cache decoding failed: ", 0), 0u);
        }
    }
    // A retrieve counts as a hit once it has the entry's bytes, even if decoding then fails. The
    // failure does not remove the entry either, so both are still counted.
    EXPECT_EQ(cache->statistics().hitCount, 2);
    EXPECT_EQ(cache->statistics().entryCount, 2);
    EXPECT_TRUE(cache->contains(key(1)));
}

// Builds a folder by hand with one acceptable record among many that must be refused, then lets a
// cache load it. A refused record is left out, and does not spoil the rest of the index.
TEST_F(DiskMediaCacheTest, IndexRecordsAreCheckedWhenLoaded)
{
    fs::create_directories(folder());
    const std::string hash = DiskMediaCache::mediaIDHash(fixedID(1));
    const std::string good = hash + "_peak.cache";
    cachetest::writeFile(folder() / good, coding::PropertyListEncoder().encode(std::string("good")).toString());
    cachetest::writeFile(temp.path() / "outside.cache", "secret");

    coding::Object index;
    // The record says 50 bytes while the file has 46: 42 for an empty text and four letters. The
    // total of 50 checked further down shows that the record's number is the one counted.
    index.set(good, record(hash, "peak", std::nullopt, 50));
    // A name that leaves the folder, as its key spells it.
    index.set("../../outside.cache", record("../../outside", "cache", std::nullopt, 1)); // name ≠ key's name
    // Here the name is exactly the one its key gives, so comparing the two is not enough to refuse
    // it.
    index.set("../x_peak.cache", record("../x", "peak", std::nullopt, 1));
    index.set(".", record(".", "peak", std::nullopt, 1));
    index.set("..", record("..", "peak", std::nullopt, 1));
    // The lengths 14 and 3 are passed because a string built from the bare literal would end at
    // the zero character. Again name and key agree, so the record has to be refused for another
    // reason.
    index.set(std::string("a\0b_peak.cache", 14), record(std::string("a\0b", 3), "peak", std::nullopt, 1));
    // A name that is not the one its key gives.
    index.set(hash + "_waveform.cache", record(hash, "peak", std::nullopt, 1));
    // A raw variant under its raw name instead of the encoded one.
    index.set(hash + "_peak_a/b.cache", record(hash, "peak", std::string("a/b"), 1));
    // Sizes that cannot be right.
    const std::string hash2 = DiskMediaCache::mediaIDHash(fixedID(2));
    index.set(hash2 + "_peak.cache", record(hash2, "peak", std::nullopt, -5));
    const std::string hash3 = DiskMediaCache::mediaIDHash(fixedID(3));
    // Added to the 50 of the good record, this size would overflow a signed 64-bit total.
    index.set(hash3 + "_peak.cache", record(hash3, "peak", std::nullopt, std::numeric_limits<std::int64_t>::max()));
    writeIndex(folder(), index);

    auto cache = makeCache();
    cache->removeAll(fixedID(9)); // sets the cache up and rewrites the index
    EXPECT_EQ(cache->statistics().entryCount, 1);
    EXPECT_EQ(cache->sizeBytes(), 50);
    EXPECT_EQ(cache->retrieve<std::string>(key(1)), "good");
    EXPECT_EQ(cachetest::readFile(temp.path() / "outside.cache"), "secret");

    const coding::Value rewritten = readIndex();
    ASSERT_NE(rewritten.asObject(), nullptr);
    // The refused records are gone from the file as well and not just skipped in memory.
    EXPECT_EQ(rewritten.asObject()->size(), 1u);
}

TEST_F(DiskMediaCacheTest, AFailedEntryWriteChangesNoAccounting)
{
    auto cache = makeCache();
    cache->store(peak(1), key(1));
    const auto before = cache->statistics();
    // The index is compared byte by byte later, so even a save with the same records but a changed
    // time would be noticed.
    const std::string indexBefore = cachetest::readFile(folder() / indexName);

    // A non-empty folder where the entry file should go: the rename fails.
    fs::create_directories(folder() / DiskMediaCache::filename(key(2)) / "blocker");
    try {
        cache->store(peak(2), key(2));
        FAIL() << "expected ioError";
    } catch (const MediaCacheError& error) {
        EXPECT_EQ(error.kind(), MediaCacheError::Kind::ioError);
        EXPECT_EQ(error.description().rfind("Cache I/O error: ", 0), 0u);
    }
    // The statistics are equal in all four fields: the failed store added no entry, no bytes, and
    // neither a hit nor a miss.
    EXPECT_EQ(cache->statistics(), before);
    EXPECT_EQ(cachetest::readFile(folder() / indexName), indexBefore);
    // No temporary file is left behind.
    EXPECT_EQ(listFolder(folder()),
              (std::set<std::string>{DiskMediaCache::filename(key(1)), DiskMediaCache::filename(key(2)), indexName}));
}

TEST_F(DiskMediaCacheTest, AFailedReplacementKeepsTheOldValue)
{
    // The limit is generous so that no eviction takes part. The old value may then be lost only
    // through the failed write itself.
    auto cache = makeCache(100'000'000);
    cache->store(peak(4), key(1));
    cache->store(peak(4), key(2));
    const auto before = cache->statistics();

    // A file-size limit makes the write of the large new value fail part way
    // (this works whatever the permissions of the user running the test).
    const auto large = waveform(4'000);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a file grows past its limit. Ignored, it lets
    // the write fail with an error that the cache can report.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered, because it can be raised again without privileges. The new
    // value has to encode to more than these 16 KiB for the write to fail.
    limited.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The outcome is only noted while the limit is in force and is checked after it has been
    // lifted, so the limit is restored on each path out of the try block.
    bool failedAsIOError = false;
    try {
        cache->store(large, key(1));
    } catch (const MediaCacheError& error) {
        failedAsIOError = error.kind() == MediaCacheError::Kind::ioError;
    } catch (...) {
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The handler comes back after the limit, so at no moment does the low limit meet the signal's
    // default action.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(failedAsIOError);
    EXPECT_EQ(cache->statistics(), before);
    // Reading the value back proves more than the unchanged counts: the old file is still whole
    // and decodes to its four peaks.
    EXPECT_EQ(cache->retrieve<PeakData>(key(1))->peaks().size(), 4u);
    EXPECT_EQ(listFolder(folder()).size(), 3u); // no temporary file left
    // A new instance sees the same, consistent index.
    auto again = makeCache(100'000'000);
    EXPECT_EQ(again->retrieve<PeakData>(key(1))->peaks().size(), 4u);
    EXPECT_EQ(again->sizeBytes(), before.memoryUsageBytes);
}

TEST_F(DiskMediaCacheTest, AFailedIndexSaveIsReportedAndMemoryStands)
{
    auto cache = makeCache();
    // A folder that is not empty stands where the index belongs, so it can be neither read nor
    // replaced by a file.
    fs::create_directories(folder() / indexName / "blocker");
    // The entry file is written and counted before the index is saved. The exception therefore
    // reports the index alone, and the value is already in the cache, as the next two checks show.
    EXPECT_THROW(cache->store(peak(1), key(1)), platform::PlatformError);
    EXPECT_TRUE(cache->contains(key(1)));
    EXPECT_EQ(cache->statistics().entryCount, 1);
}

TEST_F(DiskMediaCacheTest, ClearEmptiesTheFolderButKeepsIt)
{
    auto cache = makeCache();
    cache->store(peak(1), key(1));
    (void)cache->retrieve<PeakData>(key(1));
    (void)cache->retrieve<PeakData>(key(2));
    // Neither the hidden file nor the nested folders belong to the cache. Clearing removes the
    // whole content of the folder, the index included, and not just the entries it knows.
    cachetest::writeFile(folder() / ".hidden", "x");
    fs::create_directories(folder() / "sub" / "deeper");
    cache->clear();
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(listFolder(folder()).empty());
    // The hit and the miss made above are forgotten too, so the counters start again from zero.
    EXPECT_EQ(cache->statistics(), (CacheStatistics{0, 0, 0, 0}));
    EXPECT_EQ(cache->sizeBytes(), 0);
}

TEST_F(DiskMediaCacheTest, RemoveAndRemoveAll)
{
    auto cache = makeCache();
    cache->store(peak(1), key(1));
    cache->store(peak(1), key(1, CacheDataType::waveform, "v"));
    cache->store(peak(1), key(2));
    // The same UUID and type with a content hash is a different identity, so the removeAll below
    // must leave it alone.
    cache->store(peak(1), MediaCacheKey(fixedID(1, "content"), CacheDataType::peak));

    cache->remove(key(2));
    cache->remove(key(2)); // absent: nothing
    EXPECT_FALSE(cache->contains(key(2)));
    cache->removeAll(fixedID(1));
    // Four entries were stored. The remove took one, and removeAll took the two of the plain
    // identity, its peak and its waveform with a variant.
    EXPECT_EQ(cache->statistics().entryCount, 1);
    EXPECT_TRUE(cache->contains(MediaCacheKey(fixedID(1, "content"), CacheDataType::peak)));
    EXPECT_EQ(listFolder(folder()).size(), 2u);

    // removeAll of an item without entries still writes the index.
    fs::remove(folder() / indexName);
    cache->removeAll(fixedID(7));
    EXPECT_TRUE(fs::exists(folder() / indexName));
    // pruneExpired with nothing expired writes nothing.
    fs::remove(folder() / indexName);
    // The missing index serves as a detector: it would reappear if this call saved anything.
    cache->pruneExpired();
    EXPECT_FALSE(fs::exists(folder() / indexName));
}

TEST_F(DiskMediaCacheTest, PruneExpiredRemovesOldEntries)
{
    auto cache = makeCache(1'000'000, 100);
    cache->store(peak(1), key(1));
    clock.advance(60);
    cache->store(peak(1), key(2));
    clock.advance(60);
    // The clock stands at 1120, so the entries are 120 and 60 seconds old against a limit of 100,
    // and only the first goes.
    cache->pruneExpired();
    EXPECT_EQ(cache->statistics().entryCount, 1);
    EXPECT_EQ(listFolder(folder()), (std::set<std::string>{DiskMediaCache::filename(key(2)), indexName}));
    // Expired records in an index read later are pruned when it loads.
    clock.advance(60);
    // At 1180 the remaining entry is 120 seconds old. The new cache meets it for the first time
    // while loading and deletes its file along with the record.
    auto later = makeCache(1'000'000, 100);
    EXPECT_EQ(later->retrieve<PeakData>(key(2)), std::nullopt);
    EXPECT_EQ(listFolder(folder()), (std::set<std::string>{indexName}));
}

TEST_F(DiskMediaCacheTest, UsageIsAFractionOfTheLimit)
{
    const std::string s = textOfEncodedSize(100);
    auto half = makeCache(200);
    half->store(s, key(1));
    // 100 of 200 bytes is exactly one half, which a double holds without rounding, so plain
    // equality is right here.
    EXPECT_EQ(half->usagePercent(), 0.5);

    // It gets a folder of its own, so the entry stored above is not counted in it.
    auto zero = std::make_unique<DiskMediaCache>(temp.path() / "zero", 0, 100, clock);
    // The fraction is a plain floating-point division: zero bytes of a zero limit is not a number,
    // and with an entry of 100 bytes it becomes infinite.
    EXPECT_TRUE(std::isnan(zero->usagePercent()));
    zero->store(s, key(1));
    EXPECT_TRUE(std::isinf(zero->usagePercent()));
}

// Each case stores a value, swaps something else in at its path and retrieves. What is not a
// regular file ends as a decoding failure and a hit; a regular file longer than its record ends as
// a miss and is deleted.
TEST_F(DiskMediaCacheTest, AnEntryIsReadOnlyFromARegularFileAndNoFurtherThanItsRecord)
{
    enum class Expect { storedValue, decodingFailed, dropped };
    struct Case {
        const char* what;
        // Puts something else at the entry path; gives the FIFO to watch, if any.
        std::function<std::optional<fs::path>(const fs::path& entry, const fs::path& outside)> replace;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {"a symlink to a file holding another value",
         [](const fs::path& entry, const fs::path& outside) -> std::optional<fs::path> {
             cachetest::writeFile(outside / "decoy", encoded("decoy"));
             fs::remove(entry);
             // The decoy is a well-formed text, so a cache that followed the link would return
             // "decoy" without an error. The expected failure therefore shows that the link was
             // not followed.
             fs::create_symlink(outside / "decoy", entry);
             return std::nullopt;
         },
         Expect::decodingFailed},
        {"a symlink to a FIFO",
         [](const fs::path& entry, const fs::path& outside) -> std::optional<fs::path> {
             makeFifo(outside / "fifo");
             fs::remove(entry);
             fs::create_symlink(outside / "fifo", entry);
             // The FIFO to watch is the link's target and not the entry path, since the probe
             // refuses to open symbolic links.
             return outside / "fifo";
         },
         Expect::decodingFailed},
        {"a FIFO",
         [](const fs::path& entry, const fs::path&) -> std::optional<fs::path> {
             fs::remove(entry);
             makeFifo(entry);
             return entry;
         },
         Expect::decodingFailed},
        {"a folder",
         [](const fs::path& entry, const fs::path&) -> std::optional<fs::path> {
             fs::remove(entry);
             fs::create_directory(entry);
             return std::nullopt;
         },
         Expect::decodingFailed},
        {"the stored file grown far beyond its recorded size",
         [](const fs::path& entry, const fs::path&) -> std::optional<fs::path> {
             // Adds 64 MiB to a file whose record gives only the few bytes stored. The added range
             // takes no disk space and would read as zeros.
             fs::resize_file(entry, fs::file_size(entry) + (64u << 20)); // sparse
             return std::nullopt;
         },
         Expect::dropped},
    };

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A numbered folder for each case, because what one case leaves outside the cache folder
        // is not cleared before the next.
        const fs::path outside = temp.path() / ("outside" + std::to_string(++n));
        fs::create_directories(outside);
        auto cache = makeCache();
        // Also disposes of whatever the previous case left at the entry path, be it a link, a FIFO
        // or a folder.
        cache->clear();
        cache->store(std::string("stored value"), key(1));
        const std::optional<fs::path> fifo = c.replace(folder() / DiskMediaCache::filename(key(1)), outside);

        std::optional<std::string> value;
        std::optional<MediaCacheError::Kind> failure;
        // The error is caught in here because the FIFO helper would pass it on to the test when it
        // collects the result.
        auto retrieve = [&] {
            try {
                value = cache->retrieve<std::string>(key(1));
            } catch (const MediaCacheError& error) {
                failure = error.kind();
            }
        };
        if (fifo)
            EXPECT_FALSE(waitedOnFifo(*fifo, retrieve));
        else
            retrieve();

        if (c.expect == Expect::dropped) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_EQ(value, std::nullopt);
            EXPECT_EQ(cache->statistics().missCount, 1);
            EXPECT_FALSE(fs::exists(folder() / DiskMediaCache::filename(key(1))));
            continue;
        }
        if (c.expect == Expect::storedValue) {
            EXPECT_EQ(value, std::string("stored value"));
        } else {
            EXPECT_EQ(failure, MediaCacheError::Kind::decodingFailed);
            EXPECT_EQ(value, std::nullopt);
        }
        // As with damaged bytes, an entry that fails to decode still counts as a hit.
        EXPECT_EQ(cache->statistics().hitCount, 1);
    }
}

// A record and its file can claim any size (anyone may write the folder);
// nothing the cache writes is larger than its limit or than its record, so
// such an entry leaves the cache without a byte of it read, as an expired one
// does: a miss, no record, no file.
TEST_F(DiskMediaCacheTest, AnEntryLargerThanTheLimitOrItsRecordIsDroppedUnread)
{
    constexpr std::int64_t limit = 1 << 20;
    constexpr std::int64_t huge = std::int64_t(256) << 20; // sparse: takes no disk
    struct Case {
        const char* what;
        std::int64_t recordSize; // 0: the size the store recorded
        std::int64_t fileSize;   // 0: as stored
    };
    const Case cases[] = {
        {"record and file both claim far more than the limit", huge, huge},
        {"file far beyond the limit and its record", 0, huge},
        {"file beyond its record, within the limit", 0, limit / 2},
        {"file beyond its record by one byte", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder need not exist yet, as only the path is formed here.
        const fs::path entry = folder() / DiskMediaCache::filename(key(1));
        std::int64_t stored = 0;
        {
            // The writer is gone before the files are altered, and a new cache then has to load
            // the altered state from disk.
            auto writer = makeCache(limit);
            writer->clear();
            writer->store(std::string("stored value"), key(1));
            writer->store(std::string("other value"), key(2));
            stored = static_cast<std::int64_t>(fs::file_size(entry));
        }
        if (c.recordSize != 0) {
            const std::string hash = DiskMediaCache::mediaIDHash(fixedID(1));
            // Works on a copy of the saved records and replaces just the one of key 1, so key 2
            // keeps a valid record throughout.
            coding::Object index = *readIndex().asObject();
            index.set(DiskMediaCache::filename(key(1)), record(hash, "peak", std::nullopt, c.recordSize));
            writeIndex(folder(), index);
        }
        // A file size of -1 in the table means one byte more than was stored, the smallest excess
        // there is. The other sizes are used as given, for example 524,288 bytes for half the
        // limit.
        fs::resize_file(entry, static_cast<std::uintmax_t>(c.fileSize == -1 ? stored + 1 : c.fileSize));

        auto cache = makeCache(limit);
        const std::optional<std::int64_t> readBefore = bytesReadSoFar();
        std::optional<std::string> value;
        EXPECT_NO_THROW(value = cache->retrieve<std::string>(key(1)));
        const std::optional<std::int64_t> readAfter = bytesReadSoFar();

        EXPECT_EQ(value, std::nullopt);
        // The bound is the limit and not zero because the measured stretch also reads the index
        // and the counter file. Both are tiny beside the 256 MiB that the oversized entries would
        // add.
        if (readBefore && readAfter)
            EXPECT_LT(*readAfter - *readBefore, limit) << "the entry was read";
        const CacheStatistics stats = cache->statistics();
        EXPECT_EQ(stats.hitCount, 0);
        EXPECT_EQ(stats.missCount, 1);
        EXPECT_EQ(stats.entryCount, 1);
        EXPECT_FALSE(cache->contains(key(1)));
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_EQ(indexRecordSizes(readIndex()).count(DiskMediaCache::filename(key(1))), 0u);
        // Key 2 is the only entry left, so the total must equal its record alone. A size wrongly
        // subtracted for key 1, such as the huge claimed one, would show here.
        EXPECT_EQ(cache->sizeBytes(), indexRecordSizes(readIndex()).at(DiskMediaCache::filename(key(2))));
        // The other entry is untouched.
        EXPECT_EQ(cache->retrieve<std::string>(key(2)), "other value");
    }

    // A value stored larger than the limit is kept by the store, but is as
    // large as anything a retrieve refuses to read.
    auto small = makeCache(100);
    small->clear();
    // 130 bytes against a limit of 100. The store accepts it and contains agrees, and only the
    // retrieve drops it.
    small->store(textOfEncodedSize(130), key(3));
    EXPECT_TRUE(small->contains(key(3)));
    EXPECT_EQ(small->retrieve<std::string>(key(3)), std::nullopt);
    EXPECT_FALSE(small->contains(key(3)));
    EXPECT_EQ(small->sizeBytes(), 0);
}

// The entry files carry enough to do without an index: the name gives the key and the file gives
// the size. Each case spoils the index in one way and expects a new cache to find both entries and
// to save a usable index again.
TEST_F(DiskMediaCacheTest, AnUnreadableIndexIsRebuiltFromTheEntryFiles)
{
    struct Case {
        const char* what;
        // Spoils the index file; gives the FIFO to watch, if any.
        std::function<std::optional<fs::path>(const fs::path& index, const fs::path& outside)> spoil;
    };
    const std::vector<Case> cases = {
        {"damaged bytes",
         [](const fs::path& index, const fs::path&) -> std::optional<fs::path> {
             // The text starts with the marker of a binary property list, so the damage shows only
             // when the rest is parsed.
             cachetest::writeFile(index, "bplist00 garbage");
             return std::nullopt;
         }},
        {"missing",
         [](const fs::path& index, const fs::path&) -> std::optional<fs::path> {
             fs::remove(index);
             return std::nullopt;
         }},
        {"a FIFO",
         [](const fs::path& index, const fs::path&) -> std::optional<fs::path> {
             fs::remove(index);
             makeFifo(index);
             return index;
         }},
        {"a symlink to an index elsewhere",
         [](const fs::path& index, const fs::path& outside) -> std::optional<fs::path> {
             // The copy holds the same valid records, so the retrieves would succeed through the
             // link as well. What tells the cases apart is the check that a regular file has taken
             // the link's place.
             fs::copy_file(index, outside / "other.plist");
             fs::remove(index);
             fs::create_symlink(outside / "other.plist", index);
             return std::nullopt;
         }},
        {"larger than any index could be",
         [](const fs::path& index, const fs::path&) -> std::optional<fs::path> {
             // Grows the file by 65 MiB, mostly unwritten space. The records at its start are
             // whole, so it is the size that makes it unusable.
             fs::resize_file(index, fs::file_size(index) + (65u << 20)); // sparse
             return std::nullopt;
         }},
    };

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path outside = temp.path() / ("outside" + std::to_string(++n));
        fs::create_directories(outside);
        // The slash is stored encoded in the file name, so a rebuild has to decode the name to
        // arrive at this key again.
        const MediaCacheKey waveKey = key(2, CacheDataType::waveform, "a/b");
        {
            auto cache = makeCache();
            cache->clear();
            cache->store(peak(3), key(1));
            cache->store(waveform(4), waveKey);
        }
        cachetest::writeFile(folder() / "notes.txt", "someone else's");
        // Measured before the spoiling, which leaves the entry files alone, so the rebuilt total
        // can be compared with it.
        const std::int64_t entryBytes
            = static_cast<std::int64_t>(fs::file_size(folder() / DiskMediaCache::filename(key(1)))
                                        + fs::file_size(folder() / DiskMediaCache::filename(waveKey)));
        const std::optional<fs::path> fifo = c.spoil(folder() / indexName, outside);

        // The entries stay and are found again by a new instance.
        auto cache = makeCache();
        std::optional<PeakData> found;
        auto firstOperation = [&] { found = cache->retrieve<PeakData>(key(1)); };
        if (fifo)
            EXPECT_FALSE(waitedOnFifo(*fifo, firstOperation));
        else
            firstOperation();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->peaks().size(), 3u);
        EXPECT_EQ(cache->retrieve<WaveformData>(waveKey)->count(), 4);
        // Two entries with their bytes and two hits, one for each retrieve. The rebuild itself
        // adds to neither hits nor misses.
        EXPECT_EQ(cache->statistics(), (CacheStatistics{2, entryBytes, 2, 0}));
        EXPECT_TRUE(fs::exists(folder() / "notes.txt"));

        // The rebuilt index is written in place of the unreadable one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / indexName)));
        // Read from disk, so this proves that the rebuilt records were saved and not just held in
        // memory. Two records also means that the text file beside the entries was not taken for
        // one.
        const auto records = indexRecordSizes(readIndex());
        EXPECT_EQ(records.size(), 2u);
        EXPECT_EQ(records.count(DiskMediaCache::filename(waveKey)), 1u);
    }
}

// Plants files without records beside a properly stored entry and opens a new cache. Files that
// bear an entry's name and hold a usable value are adopted; those with an entry's name but
// anything else inside are removed; files with other names are left alone.
TEST_F(DiskMediaCacheTest, OnOpenEntryFilesThatNoRecordNamesAreAdoptedOrRemoved)
{
    fs::create_directories(temp.path() / "outside");
    cachetest::writeFile(temp.path() / "outside" / "target", encoded("outside"));
    {
        auto first = makeCache();
        first->store(std::string("recorded"), key(1));
    }
    struct Orphan {
        const char* what;
        std::string name;
        std::function<void(const fs::path&)> make;
        std::optional<MediaCacheKey> adoptedAs; // the key it is found under, when adopted
        bool stays;
    };
    auto writeText = [](const std::string& text) {
        // The text is captured by value because the returned function runs long after the argument
        // it was made from has gone.
        return [text](const fs::path& path) { cachetest::writeFile(path, encoded(text)); };
    };
    const MediaCacheKey variantKey = key(3, CacheDataType::thumbnail, "a/b c");
    const std::vector<Orphan> orphans = {
        {"a value", DiskMediaCache::filename(key(2)), writeText("orphan 2"), key(2), true},
        {"a value under an encoded variant", DiskMediaCache::filename(variantKey), writeText("orphan 3"), variantKey,
         true},
        {"not a property list", DiskMediaCache::filename(key(4)),
         [](const fs::path& path) { cachetest::writeFile(path, "not a property list"); }, std::nullopt, false},
        {"a FIFO", DiskMediaCache::filename(key(5)), [](const fs::path& path) { makeFifo(path); }, std::nullopt,
         false},
        {"a symlink", DiskMediaCache::filename(key(6)),
         [&](const fs::path& path) { fs::create_symlink(temp.path() / "outside" / "target", path); }, std::nullopt,
         false},
        {"a value older than the age limit", DiskMediaCache::filename(key(7)),
         [](const fs::path& path) {
             cachetest::writeFile(path, encoded("too old"));
             // Written 604,801 s before the cache's clock reads 1000.
             const struct timespec old {
                 // One second more than the default age limit of 604,800. An adopted file has no
                 // record of its creation, so its modification time decides its age. File times
                 // count from 1970, hence the conversion.
                 static_cast<std::time_t>(platform::Date(1000 - 604'801).timeIntervalSince1970()), 0
             };
             const struct timespec times[2] = {old, old};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         std::nullopt, false},
        {"a sparse file far larger than the size limit", DiskMediaCache::filename(key(9)),
         [](const fs::path& path) {
             cachetest::writeFile(path, encoded("huge"));
             // 3 GiB against a limit of 1,000,000 bytes. The file still starts with a well-formed
             // value, so the size is the reason to remove it.
             fs::resize_file(path, std::uintmax_t{3} << 30);
         },
         std::nullopt, false},
        {"a file of someone else", "notes.txt", writeText("notes"), std::nullopt, true},
        {"a temporary file being written", "." + DiskMediaCache::filename(key(8)) + ".a1B2c3", writeText("partial"),
         std::nullopt, true},
    };
    for (const auto& orphan : orphans)
        orphan.make(folder() / orphan.name);

    // The remaining files carry the real time of writing, which lies after the hand-set clock's
    // reading, and so they do not count as too old.
    auto cache = makeCache();
    cache->removeAll(fixedID(99)); // the first operation opens the cache

    std::int64_t expectedBytes = static_cast<std::int64_t>(fs::file_size(folder() / DiskMediaCache::filename(key(1))));
    std::int64_t expectedEntries = 1;
    for (const auto& orphan : orphans) {
        SCOPED_TRACE(orphan.what);
        // Looks at the name itself without following a link. The outside target exists all along
        // and says nothing about whether the link was removed.
        EXPECT_EQ(fs::exists(fs::symlink_status(folder() / orphan.name)), orphan.stays);
        if (orphan.adoptedAs) {
            expectedBytes += static_cast<std::int64_t>(fs::file_size(folder() / orphan.name));
            ++expectedEntries;
        }
    }
    EXPECT_EQ(cache->statistics().entryCount, expectedEntries);
    EXPECT_EQ(cache->sizeBytes(), expectedBytes);
    EXPECT_EQ(indexRecordSizes(readIndex()).size(), static_cast<std::size_t>(expectedEntries));
    EXPECT_FALSE(cache->contains(key(9)));
    EXPECT_EQ(cache->retrieve<std::string>(key(2)), "orphan 2");
    EXPECT_EQ(cache->retrieve<std::string>(variantKey), "orphan 3");
    // Removing the link must delete only the link. The file it pointed to is still there with its
    // content.
    EXPECT_EQ(cachetest::readFile(temp.path() / "outside" / "target"), encoded("outside"));
}

// Covers the hidden files a writer fills before renaming them into place. A held lock protects one
// at any age. Without a lock it goes if the process named in it has ended or if it is old; a
// recent one that names no process stays.
TEST_F(DiskMediaCacheTest, OnOpenTemporaryFilesWhoseWriterIsGoneAreRemoved)
{
    {
        auto first = makeCache();
        first->store(std::string("recorded"), key(1));
    }
    const pid_t gone = endedProcessID();
    ASSERT_GT(gone, 0);
    const std::string goneID = std::to_string(gone);
    // The test's own id is one that certainly belongs to a running process.
    const std::string selfID = std::to_string(::getpid());
    const std::string entry = DiskMediaCache::filename(key(2));
    struct Temp {
        const char* what;
        std::string name;
        bool locked; // its writer holds it
        bool old;    // written two hours before the cache's clock
        bool stays;
    };
    const std::vector<Temp> temps = {
        {"an entry's, of a writer that is gone", "." + entry + "." + goneID + ".a1B2c3", false, false, false},
        {"the index's, of a writer that is gone", "._index.plist." + goneID + ".d4E5f6", false, false, false},
        {"of a writer at work", "." + entry + "." + selfID + ".g7H8i9", true, false, true},
        {"of a writer at work for long", "." + entry + "." + selfID + ".j1K2l3", true, true, true},
        {"old, unlocked, naming a running process (an id used again)", "." + entry + "." + selfID + ".m4N5o6", false,
         true, false},
        {"old, naming no process", "." + entry + ".p7Q8r9", false, true, false},
        {"recent, naming no process", "." + entry + ".s1T2u3", false, false, true},
        {"not a name of this cache's", ".notes.txt." + goneID + ".v4W5x6", false, true, true},
    };
    std::vector<int> held;
    for (const auto& t : temps) {
        const fs::path path = folder() / t.name;
        cachetest::writeFile(path, encoded("partial"));
        if (t.old) {
            const struct timespec old {
                // Two hours before the clock's 1000. The files not marked old keep their real time
                // of writing.
                static_cast<std::time_t>(platform::Date(1000 - 7200).timeIntervalSince1970()), 0
            };
            const struct timespec times[2] = {old, old};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        if (t.locked) {
            // The lock belongs to this particular open of the file. The cache opens the file
            // separately, so it finds the lock taken although it runs in the same process.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // The descriptor has to stay open until the checks are done, since closing it gives up
            // the lock.
            held.push_back(fd);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        }
    }

    auto cache = makeCache();
    cache->removeAll(fixedID(99)); // the first operation opens the cache
    for (const auto& t : temps) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(fs::exists(fs::symlink_status(folder() / t.name)), t.stays);
    }
    for (int fd : held)
        ::close(fd);
    EXPECT_EQ(cache->retrieve<std::string>(key(1)), "recorded");
}

// A process stopped while it holds the folder lock (here another open of the
// folder holds it, which the lock treats as another holder) stalls no other
// cache: they wait a bounded time, then fail; a retrieve is a miss. Nothing
// is left waiting for the lock once they have given up.
TEST_F(DiskMediaCacheTest, AFolderLockedForTooLongFailsTheOperationInsteadOfWaiting)
{
    // This unnamed cache is gone at the end of the statement and leaves just the stored entry and
    // its index.
    makeCache()->store(std::string("stored"), key(1));
    const int holder = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // Linux lists one item there for each thread of the process. Where the folder cannot be read,
    // the count is zero both times and the comparison still holds.
    const auto threadCount = [] {
        std::error_code error;
        return std::distance(fs::directory_iterator("/proc/self/task", error), fs::directory_iterator());
    };
    const auto threadsBefore = threadCount();

    // The last argument bounds the wait for the folder lock, here to 50 milliseconds, so that
    // several operations in a row fail quickly.
    auto cache = std::make_unique<DiskMediaCache>(folder(), 1'000'000, 604'800, clock, std::chrono::milliseconds(50));
    struct Outcome {
        std::optional<std::string> found;
        bool storeFailed = false;
        CacheStatistics statistics;
    };
    // The operations run on a thread of their own so that the test can stop waiting after 20
    // seconds even if one of them never returns.
    auto operations = std::async(std::launch::async, [&] {
        Outcome outcome;
        outcome.found = cache->retrieve<std::string>(key(1));
        try {
            cache->store(std::string("new"), key(2));
        } catch (const platform::PlatformError&) {
            outcome.storeFailed = true;
        }
        // Taken before the remaining calls, so it reflects just the failed retrieve and the failed
        // store.
        outcome.statistics = cache->statistics();
        // These three give up without throwing; an exception would surface when the result is
        // collected. That they also did nothing is seen from the unchanged folder, even after the
        // clear.
        cache->remove(key(1));
        cache->removeAll(fixedID(1));
        cache->clear();
        return outcome;
    });
    const bool ended = operations.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    Outcome outcome;
    if (ended)
        outcome = operations.get();  // and the operations' thread is joined
    // Still held: a wait given up but left running would still be here.
    const auto threadsLeft = threadCount();
    // Letting go ends a wait that has no bound, so that such a fault fails
    // the test instead of hanging it.
    ::close(holder);
    EXPECT_TRUE(ended) << "the operations waited for the lock for more than 20 seconds";
    // The lock has been released by now, so operations that were still waiting can finish and be
    // joined.
    if (!ended)
        outcome = operations.get();
    EXPECT_EQ(threadsLeft, threadsBefore) << "waits for the lock outlived the operations that gave up on them";
    EXPECT_EQ(outcome.found, std::nullopt);
    EXPECT_TRUE(outcome.storeFailed);
    // The only trace is one miss, from the retrieve. The entry on disk is not counted, because the
    // index could not be loaded without the lock.
    EXPECT_EQ(outcome.statistics, (CacheStatistics{0, 0, 0, 1}));
    // Nothing in the folder changed, and the failed store left no temporary file.
    EXPECT_EQ(listFolder(folder()), (std::set<std::string>{DiskMediaCache::filename(key(1)), indexName}));

    // With the lock free again, the cache works.
    EXPECT_EQ(cache->retrieve<std::string>(key(1)), "stored");
}

TEST_F(DiskMediaCacheTest, ACacheFolderThatIsASymbolicLinkIsRefused)
{
    // Someone else's folder, with what looks like a cache in it.
    const fs::path elsewhere = temp.path() / "elsewhere";
    {
        // Builds a complete and valid cache behind the link, so following the link would work and
        // give "theirs". The refusal must therefore come from the link itself.
        DiskMediaCache there(elsewhere, 1'000'000, 604'800, clock);
        there.store(std::string("theirs"), key(1));
    }
    cachetest::writeFile(elsewhere / "precious.txt", "keep me");
    const auto before = listFolder(elsewhere);
    fs::create_directories(folder().parent_path());
    fs::create_symlink(elsewhere, folder());

    auto cache = makeCache();
    // The pattern is the one of a cache that has no folder: store and retrieve throw, the removing
    // calls do nothing, and contains says no.
    EXPECT_THROW(cache->store(std::string("mine"), key(2)), platform::PlatformError);
    EXPECT_THROW((void)cache->retrieve<std::string>(key(1)), platform::PlatformError);
    cache->remove(key(1));
    cache->removeAll(fixedID(1));
    cache->pruneExpired();
    cache->clear();
    EXPECT_FALSE(cache->contains(key(1)));
    EXPECT_EQ(listFolder(elsewhere), before);
    // The link is still a link, so the clear neither emptied its target nor removed it.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder())));
}

TEST_F(DiskMediaCacheTest, TwoInstancesOnOneFolderSeeAndKeepEachOthersRecords)
{
    auto a = makeCache();
    auto b = makeCache();
    a->store(std::string("a1"), key(1));
    b->store(std::string("b2"), key(2));
    // The first cache had already loaded the index before the second one stored, so it has to look
    // at the file again to find this record.
    EXPECT_EQ(a->retrieve<std::string>(key(2)), "b2");
    a->store(std::string("a3"), key(3));
    // The save made by the first cache kept the record of the second. Writing out only what it had
    // loaded earlier would have lost it.
    EXPECT_EQ(indexRecordSizes(readIndex()).size(), 3u);
    b->remove(key(1));
    EXPECT_EQ(a->retrieve<std::string>(key(1)), std::nullopt);
    // Three records less the one removed through the other cache.
    EXPECT_EQ(a->statistics().entryCount, 2);
    EXPECT_EQ(b->retrieve<std::string>(key(3)), "a3");
}

TEST_F(DiskMediaCacheTest, TwoProcessesStoringAtOnceKeepARecordForEveryEntryFile)
{
    // Two writers with 40 values each make 80, well above the 15 that the tighter case has room
    // for.
    constexpr int perProcess = 40;
    const std::string value(100, 'v');
    const std::int64_t valueSize = encodedSize(value);
    struct Case {
        const char* what;
        std::int64_t limit;
    };
    const std::vector<Case> cases = {
        {"room for all", 100'000'000},
        {"room for 15, so both evict", 15 * valueSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // A fresh start for each case, since files left from the first would exceed the limit of
        // the second.
        fs::remove_all(folder(), ec);

        int barrier[2];
        // Close-on-exec keeps the children from inheriting the write end. If one held it open, the
        // pipe would never report its end and the writers would go on waiting.
        ASSERT_EQ(::pipe2(barrier, O_CLOEXEC), 0);
        std::vector<pid_t> writers;
        for (int writer = 0; writer < 2; ++writer) {
            const pid_t pid = spawnWriter({folder().string(), std::to_string(c.limit), std::to_string(writer),
                                           std::to_string(perProcess)},
                                          barrier[0]);
            // Not a fatal assertion, so that the pipe is still closed and a writer that did start
            // is still waited for. The count of writers is asserted after that.
            EXPECT_GT(pid, 0);
            if (pid > 0)
                writers.push_back(pid);
        }
        // Both start when the pipe closes.
        ::close(barrier[0]);
        ::close(barrier[1]);
        for (pid_t pid : writers) {
            const std::optional<int> status = waitForChild(pid, std::chrono::seconds(120));
            ASSERT_TRUE(status) << "a writer did not end within two minutes";
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        }
        ASSERT_EQ(writers.size(), 2u);

        // The index file names exactly the entry files on disk, with their sizes.
        std::map<std::string, std::int64_t> onDisk;
        for (const auto& name : listFolder(folder()))
            if (name != indexName)
                onDisk[name] = static_cast<std::int64_t>(fs::file_size(folder() / name));
        const auto records = indexRecordSizes(readIndex());
        EXPECT_EQ(records.size(), onDisk.size());
        // Compares names and sizes in both directions at once: an entry file without a record, a
        // record without a file and a wrong size would each make the maps differ.
        EXPECT_TRUE(records == onDisk);
        std::int64_t total = 0;
        for (const auto& [name, size] : records)
            total += size;
        // With room for all 80 values none may be missing. With the tight limit the number that
        // remains depends on how the two processes interleave, so only the total is bounded.
        if (c.limit >= 2 * perProcess * valueSize)
            EXPECT_EQ(records.size(), 2u * perProcess);
        else
            EXPECT_LE(total, c.limit);
    }
}
