#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/SecurityScope.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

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
    void TearDown() override { EXPECT_EQ(SecurityScope::openAccessCount(), 0); }
};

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
        EXPECT_EQ(r.url.path(), std::filesystem::canonical(file).string());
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
    EXPECT_TRUE(SecurityScope::startAccessing(file));
    EXPECT_EQ(SecurityScope::openAccessCount(), 2);
    SecurityScope::stopAccessing(file);
    SecurityScope::stopAccessing(file);
    SecurityScope::stopAccessing(file); // unmatched: ignored
    EXPECT_EQ(SecurityScope::openAccessCount(), 0);

    SecurityScope::Access moved(file);
    SecurityScope::Access target = std::move(moved);
    EXPECT_FALSE(moved.granted());
    EXPECT_TRUE(target.granted());
    EXPECT_EQ(SecurityScope::openAccessCount(), 1);
    target.release();
    EXPECT_EQ(SecurityScope::openAccessCount(), 0);

    SecurityScope::setAccessPolicyForTesting([](const Url&) { return false; });
    SecurityScope::Access refused(file);
    EXPECT_FALSE(refused.granted());
    SecurityScope::setAccessPolicyForTesting({});
    EXPECT_EQ(SecurityScope::openAccessCount(), 0);
}

} // namespace
