/*
 * Checks how ApplyConfIni folds conf.ini text into a StartupSettings, and when ApplyConfIniFile
 * reads the text at a path at all. Every check starts from the default image path with the
 * snapshot button shown, so an expected value equal to that start means the input changed nothing.
 * The text cases fix the line rules: keys match in any case, the value is what follows the first
 * '=', spaces beside the '=' are dropped but a tab is kept, and the last line wins. The file cases
 * put different kinds of object at the path and run each read on its own thread under a time
 * limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "input/ConfIni.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace plovantis;

namespace {
// One text case: content is applied as a whole file's text, and imagePath and showButton are the
// settings expected afterwards.
struct ConfCase {
    const char* name;
    std::string content;
    std::string imagePath;
    bool showButton;
};

const std::string kDefault = "/opt/plovantis/";

// The binary case is built with an explicit length of 9 so its leading NUL byte stays in the text.
// The two lone-ending cases show that a bare CR and a bare LF each end a line.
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
        // Fresh settings for each case, so nothing one case applies carries into the next.
        StartupSettings s{kDefault, true};
        ApplyConfIni(c.content, s);
        EXPECT_EQ(s.imagePath, c.imagePath) << c.name;
        EXPECT_EQ(s.showSnapshotButton, c.showButton) << c.name;
    }
}

// A line of 1 << 20 = 1048576 characters is applied whole, and the line after it still counts.
TEST(ConfIni, VeryLongLineIsJustALine) {
    StartupSettings s{kDefault, true};
    ApplyConfIni("IMAGE_PATH=" + std::string(1 << 20, 'x') + "\nSCREENSHOT=no", s);
    EXPECT_EQ(s.imagePath.size(), std::size_t{1 << 20});
    EXPECT_FALSE(s.showSnapshotButton);
}

// A missing path and a folder at the path both leave the defaults; the same settings then take a
// real file whose key is mixed case and has spaces around '='.
TEST(ConfIni, FileMissingOrPresent) {
    test::TempDir dir;
    StartupSettings s{kDefault, true};
    ApplyConfIniFile(dir.file("conf.ini"), s);
    EXPECT_EQ(s.imagePath, kDefault);
    EXPECT_TRUE(s.showSnapshotButton);

    ApplyConfIniFile(dir.path().string(), s);  // a folder of that name
    EXPECT_EQ(s.imagePath, kDefault);

    // Binary mode keeps the CRLF as written; the temporary stream closes at the end of the
    // statement, so the file is complete before it is read.
    std::ofstream(dir.file("conf.ini"), std::ios::binary) << "Screenshot = No\r\n";
    ApplyConfIniFile(dir.file("conf.ini"), s);
    EXPECT_FALSE(s.showSnapshotButton);
}

namespace {
namespace fs = std::filesystem;

// What lies at the conf.ini path; each makes it in dir and returns the path.
struct ConfFileKind {
    const char* name;
    // Builds the object at the conf.ini path inside the given folder and returns that path;
    // capture-less lambdas convert to this pointer.
    std::string (*make)(const test::TempDir& dir);
    std::string imagePath;
    bool showButton;
};

const std::string kSettings = "IMAGE_PATH=/shots/\r\nSCREENSHOT=NO\r\n";

std::string WriteFile(const test::TempDir& dir, const std::string& content) {
    std::ofstream(dir.file("conf.ini"), std::ios::binary) << content;
    return dir.file("conf.ini");
}

// SCREENSHOT=NO at the start, then filler lines up to 2 MiB; a line that crosses the read
// limit and a setting beyond it must both be ignored.
std::string TwoMebibytes(const test::TempDir& dir) {
    std::string content = "SCREENSHOT=NO\r\n";
    const std::string filler = "# " + std::string(60, '-') + "\r\n";
    // The padding line below ends the content exactly here, so the next line starts 10 bytes
    // before the limit; those 10 bytes are "IMAGE_PATH" alone, which has no '='.
    const std::size_t crossingStart = kConfIniReadLimit - 10;
    while (content.size() + filler.size() + 3 <= crossingStart) content += filler;
    // Its length is 1 + (crossingStart - size - 3) + 2 = crossingStart - size; the loop above
    // leaves size at most crossingStart - 3, so the dash count is never negative.
    content += "#" + std::string(crossingStart - content.size() - 3, '-') + "\r\n";
    content += "IMAGE_PATH=/cut/at/the/limit/\r\n";  // crosses the limit
    while (content.size() < 2 * kConfIniReadLimit) content += filler;
    content += "IMAGE_PATH=/beyond/\r\nSCREENSHOT=YES\r\n";
    return WriteFile(dir, content);
}

const ConfFileKind kConfFileKinds[] = {
    {"regular file", [](const test::TempDir& d) { return WriteFile(d, kSettings); }, "/shots/",
     false},
    {"settings in the last line the limit allows",
     [](const test::TempDir& d) {
         // The '#' run and its LF fill the rest, so the file is exactly kConfIniReadLimit bytes
         // and the setting ends on the last byte allowed, with no line end after it.
         const std::string last = "IMAGE_PATH=/edge/";
         return WriteFile(d, std::string(kConfIniReadLimit - last.size() - 1, '#') + "\n" + last);
     },
     "/edge/", true},
    {"2 MiB file", TwoMebibytes, kDefault, false},
    {"directory",
     [](const test::TempDir& d) {
         fs::create_directory(d.path() / "conf.ini");
         return d.file("conf.ini");
     },
     kDefault, true},
#ifndef _WIN32
    {"symbolic link to a regular file",
     [](const test::TempDir& d) {
         std::ofstream(d.file("settings.txt"), std::ios::binary) << kSettings;
         fs::create_symlink(d.path() / "settings.txt", d.path() / "conf.ini");
         return d.file("conf.ini");
     },
     "/shots/", false},
    {"symbolic link to /dev/zero",
     [](const test::TempDir& d) {
         fs::create_symlink("/dev/zero", d.path() / "conf.ini");
         return d.file("conf.ini");
     },
     kDefault, true},
    {"FIFO",
     [](const test::TempDir& d) {
         // A reader's open of a FIFO with no writer blocks until a writer appears; EXPECT_EQ
         // records a failed mkfifo against the running test.
         EXPECT_EQ(mkfifo(d.file("conf.ini").c_str(), 0600), 0);
         return d.file("conf.ini");
     },
     kDefault, true},
#endif
};
}  // namespace

TEST(ConfIni, OnlyARegularFileIsReadAndOnlyItsFirstMebibyte) {
    for (const ConfFileKind& c : kConfFileKinds) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = c.make(dir);
        StartupSettings s{kDefault, true};
        // A start that blocks (FIFO) or never ends (/dev/zero) must fail the test, not hang it.
        auto done = std::async(std::launch::async, [&] { ApplyConfIniFile(path, s); });
        // On a timeout the thread still holds path and s by reference, so the loop waits for it
        // before leaving the iteration that owns them.
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "reading did not end";
            std::ofstream unblockFifo(path);  // a FIFO's reader waits for a writer
            unblockFifo.close();
            done.wait();
            continue;
        }
        EXPECT_EQ(s.imagePath, c.imagePath);
        EXPECT_EQ(s.showSnapshotButton, c.showButton);
    }
}
