#include <gtest/gtest.h>

#include <fstream>

#include "input/ConfIni.h"
#include "support/TempDir.h"

using namespace plovantis;

namespace {
struct ConfCase {
    const char* name;
    std::string content;
    std::string imagePath;
    bool showButton;
};

const std::string kDefault = "/opt/plovantis/";

const ConfCase kConfCases[] = {
    {"empty file", "", kDefault, true},
    {"both keys, lower case", "image_path = d:\\shots\\\r\nscreenshot = no\r\n", "d:\\shots\\",
     false},
    {"path keeps its case", "IMAGE_PATH=/Data/Shots/", "/Data/Shots/", true},
    {"yes in any case", "SCREENSHOT=Yes", kDefault, true},
    {"empty value hides", "SCREENSHOT=", kDefault, false},
    {"Y is not yes", "SCREENSHOT=Y", kDefault, false},
    {"no equals sign", "IMAGE_PATH\r\n", kDefault, true},
    {"comment", "#IMAGE_PATH=X", kDefault, true},
    {"blank before # is no comment, key unknown", " #IMAGE_PATH=X", kDefault, true},
    {"value holds =", "IMAGE_PATH=C:\\A=B\\", "C:\\A=B\\", true},
    {"empty path", "IMAGE_PATH=", "", true},
    {"last key wins", "SCREENSHOT=YES\r\nSCREENSHOT=NO", kDefault, false},
    {"tab before = spoils the key", "SCREENSHOT\t=NO", kDefault, true},
    {"tab in value stays", "IMAGE_PATH=\t/x/", "\t/x/", true},
    {"lone CR ends a line", "SCREENSHOT=NO\rIMAGE_PATH=/a/", "/a/", false},
    {"lone LF ends a line", "SCREENSHOT=NO\nIMAGE_PATH=/b/\n", "/b/", false},
    {"unknown key", "COLOUR=RED", kDefault, true},
    {"binary garbage", std::string("\0\xff\x80=\x01\r\n\n\r", 9), kDefault, true},
};
}  // namespace

TEST(ConfIni, AppliesLinesByTheRules) {
    for (const auto& c : kConfCases) {
        StartupSettings s{kDefault, true};
        ApplyConfIni(c.content, s);
        EXPECT_EQ(s.imagePath, c.imagePath) << c.name;
        EXPECT_EQ(s.showSnapshotButton, c.showButton) << c.name;
    }
}

TEST(ConfIni, VeryLongLineIsJustALine) {
    StartupSettings s{kDefault, true};
    ApplyConfIni("IMAGE_PATH=" + std::string(1 << 20, 'x') + "\nSCREENSHOT=no", s);
    EXPECT_EQ(s.imagePath.size(), std::size_t{1 << 20});
    EXPECT_FALSE(s.showSnapshotButton);
}

TEST(ConfIni, FileMissingOrPresent) {
    test::TempDir dir;
    StartupSettings s{kDefault, true};
    ApplyConfIniFile(dir.file("conf.ini"), s);
    EXPECT_EQ(s.imagePath, kDefault);
    EXPECT_TRUE(s.showSnapshotButton);

    ApplyConfIniFile(dir.path().string(), s);  // a folder of that name
    EXPECT_EQ(s.imagePath, kDefault);

    std::ofstream(dir.file("conf.ini"), std::ios::binary) << "Screenshot = No\r\n";
    ApplyConfIniFile(dir.file("conf.ini"), s);
    EXPECT_FALSE(s.showSnapshotButton);
}
