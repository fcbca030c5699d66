/*
 * Exercises file bookmarks and the counted access scope that goes with them. Bookmarks are created
 * from files in a temporary directory, then resolved after the file is edited, replaced or
 * deleted, and after the bookmark bytes are cut, flipped, hand-built or randomly mutated. Failures
 * must surface as platform errors, whose codes tell corrupt data (259), a missing file (260) and
 * an unsuitable URL (262) apart. The count of open accesses is shared by the tests, so the fixture
 * checks that each one leaves it at zero.
 */
#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/SecurityScope.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Platform/Foundation/Error.h"

namespace {

using platform::Bookmark;
using platform::Data;
using platform::PlatformError;
using platform::SecurityScope;
using platform::Url;

class BookmarkTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    void write(const std::string& p, const std::string& content)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // The count outlives the fixture, so an access left open here would distort the next test.
    void TearDown() override { EXPECT_EQ(SecurityScope::openAccessCount(), 0); }
};

// Returns the code of the platform error that f throws, or -1 if it throws nothing. Other
// exception types pass through and fail the calling test.
std::int64_t errorCodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.domain(), "NSCocoaErrorDomain");
        return e.code();
    }
    return -1;
}

TEST_F(BookmarkTest, ResolvesThenReportsStaleForANewInodeAndFailsAfterDeletion)
{
    const std::string file = path("clip one.mov");
    write(file, "first");
    const Url url = Url::fromFilePath(file);
    Data bookmark = Bookmark::create(url);

    {
        Bookmark::Resolved r = Bookmark::resolve(bookmark);
        EXPECT_FALSE(r.isStale);
        // The resolved path is canonical, so the comparison must be too: the temporary directory
        // may be reached through a symbolic link.
        EXPECT_EQ(r.url.path(), std::filesystem::canonical(file).string());
        // The access is closed by its destructor at the end of this block, which the count after
        // it confirms.
        SecurityScope::Access access(r.url);
        EXPECT_TRUE(access.granted());
        EXPECT_EQ(SecurityScope::openAccessCount(), 1);
    }
    EXPECT_EQ(SecurityScope::openAccessCount(), 0);

    // Edited in place: the same file, not stale.
    write(file, "first, edited");
    EXPECT_FALSE(Bookmark::resolve(bookmark).isStale);

    // Replaced by another file at the same path.
    const std::string other = path("replacement");
    // The replacement is created while the original still exists, so the two must have different
    // inodes. Deleting and rewriting the file could get the same inode number back.
    write(other, "second");
    std::filesystem::rename(other, file);
    Bookmark::Resolved stale = Bookmark::resolve(bookmark);
    EXPECT_TRUE(stale.isStale);
    EXPECT_EQ(stale.url.path(), std::filesystem::canonical(file).string());

    std::filesystem::remove(file);
    EXPECT_EQ(errorCodeOf([&] { Bookmark::resolve(bookmark); }), 260);
}

TEST_F(BookmarkTest, CreationNeedsAnExistingFileUrl)
{
    EXPECT_EQ(errorCodeOf([&] { Bookmark::create(*Url::fromString("https://example.com/a.mp4")); }), 262);
    EXPECT_EQ(errorCodeOf([&] { Bookmark::create(Url::fromFilePath(path("missing.mov"))); }), 260);
}

TEST_F(BookmarkTest, LeadingBase64TellsFilesApart)
{
    write(path("a"), "a");
    write(path("b"), "b");
    // Sixteen base64 characters encode exactly 12 bytes, the length of the hash part at the front
    // of a bookmark.
    auto prefix = [](const Data& d) { return d.base64EncodedString().substr(0, 16); };
    const Data a1 = Bookmark::create(Url::fromFilePath(path("a")));
    const Data a2 = Bookmark::create(Url::fromFilePath(path("a")));
    const Data b = Bookmark::create(Url::fromFilePath(path("b")));
    EXPECT_EQ(prefix(a1), prefix(a2));
    EXPECT_NE(prefix(a1), prefix(b));
}

TEST_F(BookmarkTest, DamagedBookmarksAreRejectedAsCorrupt)
{
    write(path("f"), "x");
    const Data good = Bookmark::create(Url::fromFilePath(path("f")));
    EXPECT_EQ(errorCodeOf([] { Bookmark::resolve(Data()); }), 259);
    // Tries each proper prefix, from no bytes up to one byte short of the whole.
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_EQ(errorCodeOf([&] { Bookmark::resolve(good.subdata(0, cut)); }), 259) << cut;
    // Every byte but the trailing modification time (which only informs) is checked.
    for (std::size_t i = 0; i + 16 < good.size(); ++i) {
        Data bad = good;
        bad.mutableBytes()[i] ^= 0x01;
        EXPECT_EQ(errorCodeOf([&] { Bookmark::resolve(bad); }), 259) << i;
    }
}

TEST_F(BookmarkTest, AccessIsGrantedForFilesOnlyAndCountedUntilStopped)
{
    const Url file = Url::fromFilePath(path("f"));
    const Url web = *Url::fromString("https://example.com/a.mp4");
    EXPECT_FALSE(SecurityScope::startAccessing(web));
    EXPECT_EQ(SecurityScope::openAccessCount(), 0);

    EXPECT_TRUE(SecurityScope::startAccessing(file));
    // Opening the same file twice counts twice, so it takes two stops to close it.
    EXPECT_TRUE(SecurityScope::startAccessing(file));
    EXPECT_EQ(SecurityScope::openAccessCount(), 2);
    SecurityScope::stopAccessing(file);
    SecurityScope::stopAccessing(file);
    SecurityScope::stopAccessing(file); // unmatched: ignored
    EXPECT_EQ(SecurityScope::openAccessCount(), 0);

    SecurityScope::Access moved(file);
    // Moving hands the one open access over: the count stays at 1 and the source no longer holds
    // it.
    SecurityScope::Access target = std::move(moved);
    EXPECT_FALSE(moved.granted());
    EXPECT_TRUE(target.granted());
    EXPECT_EQ(SecurityScope::openAccessCount(), 1);
    target.release();
    EXPECT_EQ(SecurityScope::openAccessCount(), 0);

    // The policy is static and would apply to later tests, so the empty function below has to put
    // the default back.
    SecurityScope::setAccessPolicyForTesting([](const Url&) { return false; });
    SecurityScope::Access refused(file);
    EXPECT_FALSE(refused.granted());
    SecurityScope::setAccessPolicyForTesting({});
    EXPECT_EQ(SecurityScope::openAccessCount(), 0);
}

// Bookmark bytes built by hand with a matching discriminator, as a hostile
// writer could: the checks after the hash must hold on their own.
Data craftedBookmark(const std::string& path, std::uint64_t device, std::uint64_t inode,
                     std::uint64_t declaredLength = ~std::uint64_t{0})
{
    // Appends the n low bytes of v, lowest first: 0x0102 with n = 4 becomes 02 01 00 00.
    auto le = [](std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // The hash covers path, device and inode, but neither the length field nor the last two
    // values.
    std::vector<std::uint8_t> hashed(path.begin(), path.end());
    le(hashed, device, 8);
    le(hashed, inode, 8);
    QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(hashed.data()), static_cast<qsizetype>(hashed.size())),
        QCryptographicHash::Sha256);
    // Layout: 12 hash bytes, 8 tag bytes, a 4-byte path length, the path, then four 8-byte values.
    // A 10-byte path thus gives 66 bytes.
    std::vector<std::uint8_t> out(digest.begin(), digest.begin() + 12);
    for (char c : std::string("LVXBMK01"))
        out.push_back(static_cast<std::uint8_t>(c));
    // The all-ones default stands for the path's real size. It is 64 bits wide, so a caller can
    // still declare 0xFFFFFFFF as a false length.
    le(out, declaredLength == ~std::uint64_t{0} ? path.size() : declaredLength, 4);
    out.insert(out.end(), path.begin(), path.end());
    le(out, device, 8);
    le(out, inode, 8);
    le(out, 0, 8);
    le(out, 0, 8);
    return Data(std::move(out));
}

TEST_F(BookmarkTest, HandMadeBookmarksResolveOrFailWithPlatformErrors)
{
    const std::string file = path("f");
    write(file, "x");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const std::string real = std::filesystem::canonical(file).string();

    EXPECT_FALSE(Bookmark::resolve(craftedBookmark(real, st.st_dev, st.st_ino)).isStale);
    // With a matching hash but another inode, the path still resolves and is only reported stale.
    EXPECT_TRUE(Bookmark::resolve(craftedBookmark(real, st.st_dev, st.st_ino + 1)).isStale);
    Bookmark::Resolved folder = Bookmark::resolve(craftedBookmark(dir.path().toStdString(), 0, 0));
    EXPECT_TRUE(folder.url.hasDirectoryPath());

    struct Case {
        const char* what;
        Data bytes;
        std::int64_t code; // -2: any PlatformError
    };
    // Longer than Linux allows for a file name (255 bytes) or a path (4096), so the lookup itself
    // fails. Its code is left open.
    const std::string longPath = "/" + std::string(5000, 'a');
    // The 259 cases are wrong in the bytes themselves; the 260 cases are well formed but name no
    // existing file. The explicit length of 2 keeps the NUL inside the string, where a plain
    // literal would end at it.
    const Case cases[] = {
        {"relative path", craftedBookmark("tmp/f", 1, 2), 259},
        {"empty path", craftedBookmark("", 1, 2), 259},
        {"path with NUL", craftedBookmark(real + std::string("\0x", 2), 1, 2), 259},
        {"length past the end", craftedBookmark(real, 1, 2, 0xFFFFFFFFu), 259},
        {"length short by one", craftedBookmark(real, 1, 2, real.size() - 1), 259},
        {"missing file", craftedBookmark(real + ".gone", 1, 2), 260},
        {"not UTF-8", craftedBookmark("/\xFF\xFE/\xC0", 1, 2), 260},
        {"name too long", craftedBookmark(longPath, 1, 2), -2},
    };
    for (const Case& c : cases) {
        try {
            Bookmark::resolve(c.bytes);
            ADD_FAILURE() << c.what << ": resolved";
        } catch (const PlatformError& e) {
            if (c.code != -2) {
                EXPECT_EQ(e.domain(), "NSCocoaErrorDomain") << c.what;
                EXPECT_EQ(e.code(), c.code) << c.what;
            }
        }
    }
}

TEST_F(BookmarkTest, RandomlyDamagedBookmarksGiveOnlyPlatformErrorsOrUrls)
{
    write(path("f"), "x");
    const Data good = Bookmark::create(Url::fromFilePath(path("f")));
    // A fixed seed repeats the same mutations on each run, so a reported mutation number can be
    // found again.
    std::mt19937 rng(1106);
    // Yields 0 to n - 1. n must be at least 1, since n - 1 would wrap around at 0.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int resolved = 0;
    for (int i = 0; i < 3000; ++i) {
        // Each round starts from a fresh copy, so damage does not add up.
        std::vector<std::uint8_t> bytes(good.begin(), good.end());
        switch (pick(4)) {
        // The XOR value is 1 to 255, never 0, so the byte is sure to change.
        case 0: bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1 + pick(255)); break;
        // The new size is always below the old one and may be 0.
        case 1: bytes.resize(pick(bytes.size())); break;
        // Inserts one to eight equal bytes; the + 1 allows the position after the last byte.
        case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() + 1)), 1 + pick(8),
                             static_cast<std::uint8_t>(pick(256)));
            break;
        case 3: bytes[good.size() - 1 - pick(16)] = static_cast<std::uint8_t>(pick(256)); break; // the times
        }
        try {
            Bookmark::resolve(Data(std::move(bytes)));
            ++resolved;
        } catch (const PlatformError&) {
        } catch (const std::exception& e) {
            // An exception of another kind is recorded with its round, and the loop goes on.
            ADD_FAILURE() << "mutation " << i << ": " << e.what();
        }
    }
    EXPECT_GT(resolved, 0); // damage to the modification time alone still resolves
}

} // namespace
