/*
 * Checks how snapshot file paths are built from the image folder prefix and the current capture
 * file. BitmapPath joins the prefix to the capture's name without its last extension, adds ".bmp",
 * and gives nothing when that name has no extension. PngPath swaps the extension of that bitmap
 * path. ConverterArguments returns the converter's argument list with the bitmap path passed as
 * one element.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "output/SnapshotPath.h"

using namespace plovantis;

// Both '\' and '/' end the folder part of the capture path. Only the last extension is dropped, so
// "pass1.part2.kss" keeps ".part2", and a dot in a folder such as "sat.data" is not taken as an
// extension.
TEST(SnapshotPath, BitmapAndPngPaths) {
    struct Case {
        const char* imagePath;
        const char* currentFile;
        const char* bmp;
        const char* png;
    };
    const Case cases[] = {
        {R"(D:\SHOTS\)", R"(C:\caps\pass1.kss)", R"(D:\SHOTS\pass1.bmp)", R"(D:\SHOTS\pass1.png)"},
        {R"(D:\SHOTS\)", R"(C:\caps\dump.txt)", R"(D:\SHOTS\dump.bmp)", R"(D:\SHOTS\dump.png)"},
        {R"(D:\SHOTS\)", "pass1.part2.kss", R"(D:\SHOTS\pass1.part2.bmp)",
         R"(D:\SHOTS\pass1.part2.png)"},
        // Only the extension changes; a folder named after the format stays.
        {"/data/bmpshots/", "/caps/pass1.kss", "/data/bmpshots/pass1.bmp",
         "/data/bmpshots/pass1.png"},
        {"/data/bmp/", "/caps/bmp.kss", "/data/bmp/bmp.bmp", "/data/bmp/bmp.png"},
        // A "/" is a separator and stays, in the folder and in the capture's path.
        {"C:/SHOTS/", "C:/caps/pass1.kss", "C:/SHOTS/pass1.bmp", "C:/SHOTS/pass1.png"},
        {"/home/op/shots/", R"(/home/op/sat.data/pass1.kss)", "/home/op/shots/pass1.bmp",
         "/home/op/shots/pass1.png"},
        // The prefix is used as it stands, no separator added.
        {"/home/op/shot-", "/caps/pass1.kss", "/home/op/shot-pass1.bmp", "/home/op/shot-pass1.png"},
        {"", "pass1.kss", "pass1.bmp", "pass1.png"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> bmp = BitmapPath(c.imagePath, c.currentFile);
        ASSERT_TRUE(bmp.has_value()) << c.currentFile;
        EXPECT_EQ(*bmp, c.bmp) << c.currentFile;
        EXPECT_EQ(PngPath(*bmp), c.png) << c.currentFile;
    }
}

// Each of these has no extension in the name after the last separator, counting an empty name.
TEST(SnapshotPath, NameWithoutExtensionGivesNoPath) {
    const char* noName[] = {"", R"(C:\caps\pass1)", "/home/op/sat.data/pass1", "/caps/", "pass1"};
    for (const char* currentFile : noName) {
        EXPECT_FALSE(BitmapPath(R"(D:\SHOTS\)", currentFile).has_value()) << currentFile;
    }
}

// The space, apostrophe and quotes stay inside the single last element with no quoting added,
// after the fixed options.
TEST(SnapshotPath, ConverterGetsTheBitmapPathAsOneArgument) {
    const std::string path = "/home/op/my shots/it's \"pass1\".bmp";
    const std::vector<std::string> expected = {"-out",   "png", "-colors", "256",
                                               "-quiet", "-D",  path};
    EXPECT_EQ(ConverterArguments(path), expected);
}
