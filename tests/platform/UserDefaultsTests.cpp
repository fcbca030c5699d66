#include "Platform/Foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::Data;
using platform::UserDefaults;

class UserDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const { return (dir.path() + "/" + name).toStdString(); }

    // Reads the file back through a fresh path, so nothing comes from the
    // settings cache of this process: what the INI text really holds.
    std::unique_ptr<UserDefaults> reloaded(UserDefaults& written, const char* copyName)
    {
        written.synchronize();
        std::filesystem::copy_file(written.filePath(), path(copyName));
        return std::make_unique<UserDefaults>(path(copyName));
    }
};

TEST_F(UserDefaultsTest, EveryTypeRoundTripsThroughTheFile)
{
    UserDefaults d(path("a.ini"));
    const Data bytes = Data::fromString(std::string("\x00\x01\xFF,=;\"", 7));
    const std::vector<Data> list = {Data::fromString("bookmark-1"), Data(), bytes};
    d.setBool("showTimecodeOverlay", false);
    d.setBool("showAudioMeter", true);
    d.setDouble("waveformHeightRatio", 0.2);
    d.setDouble("negative", -1.5e-7);
    d.setInteger("count", -9000000000LL);
    d.setString("text", "a,b=c;\"x\" \xC3\xA9 [General]");
    d.setData("blob", bytes);
    d.setDataArray("recentMediaFiles", list);
    d.setDataArray("emptyList", {});

    for (UserDefaults* r : {&d, reloaded(d, "b.ini").release()}) {
        std::unique_ptr<UserDefaults> owner(r == &d ? nullptr : r);
        EXPECT_EQ(r->boolValue("showTimecodeOverlay"), false);
        EXPECT_EQ(r->boolValue("showAudioMeter"), true);
        EXPECT_EQ(r->doubleValue("waveformHeightRatio"), 0.2);
        EXPECT_EQ(r->doubleValue("negative"), -1.5e-7);
        EXPECT_EQ(r->integerValue("count"), -9000000000LL);
        EXPECT_EQ(r->stringValue("text"), "a,b=c;\"x\" \xC3\xA9 [General]");
        EXPECT_EQ(r->dataValue("blob"), bytes);
        EXPECT_EQ(r->dataArrayValue("recentMediaFiles"), list);
        // A stored empty list stays a list; it does not turn into a missing key.
        EXPECT_TRUE(r->contains("emptyList"));
        EXPECT_EQ(r->dataArrayValue("emptyList"), std::vector<Data>{});
    }
}

TEST_F(UserDefaultsTest, BooleansWrittenAsTextReadAsBooleansOtherTextsDoNot)
{
    {
        std::ofstream ini(path("hand.ini"));
        ini << "[General]\nyes=true\nno=false\nbad=abc\nnumber=1\nratio=0.25\nlist=@ByteArray(ab), 5\n";
    }
    UserDefaults d(path("hand.ini"));
    EXPECT_EQ(d.boolValue("yes"), true);
    EXPECT_EQ(d.boolValue("no"), false);
    EXPECT_EQ(d.boolValue("bad"), std::nullopt);
    EXPECT_EQ(d.boolValue("number"), std::nullopt);
    EXPECT_EQ(d.boolValue("missing"), std::nullopt);
    EXPECT_EQ(d.doubleValue("ratio"), 0.25);
    EXPECT_EQ(d.doubleValue("bad"), std::nullopt);
    EXPECT_EQ(d.integerValue("ratio"), std::nullopt);
    EXPECT_EQ(d.dataValue("bad"), std::nullopt);
    // A list with an element that is not byte data is not a data list.
    EXPECT_EQ(d.dataArrayValue("list"), std::nullopt);
    EXPECT_EQ(d.dataArrayValue("yes"), std::nullopt);
}

TEST_F(UserDefaultsTest, RemoveAndRedirectTheStandardDefaults)
{
    UserDefaults::setStandardStorageForTesting(path("standard.ini"));
    UserDefaults& s = UserDefaults::standard();
    EXPECT_EQ(s.filePath(), path("standard.ini"));
    s.setBool("flag", true);
    EXPECT_TRUE(s.contains("flag"));
    s.removeObject("flag");
    EXPECT_FALSE(s.contains("flag"));
    s.setInteger("kept", 3);
    s.synchronize();
    EXPECT_TRUE(std::filesystem::exists(path("standard.ini")));
    UserDefaults::setStandardStorageForTesting(path("other.ini"));
    EXPECT_FALSE(UserDefaults::standard().contains("kept"));
}

} // namespace
