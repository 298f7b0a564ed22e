#include <gtest/gtest.h>

#include <utility>

#include "input/BatchLoad.h"

using namespace plovantis;

TEST(BatchLoad, SortsWithoutRegardToCase) {
    std::vector<std::string> paths = {"/c/b.kss", "/c/C.kss", "/c/a.kss", "/c/B.kss", "/c/A2.kss"};
    SortLoadList(paths);
    const std::vector<std::string> expected = {"/c/a.kss", "/c/A2.kss", "/c/B.kss", "/c/b.kss",
                                               "/c/C.kss"};
    EXPECT_EQ(paths, expected);
}

TEST(BatchLoad, DialogReturnLengthUsesTheWindowsForm) {
    struct Case {
        std::string folder;
        std::vector<std::string> names;
        std::size_t length;
    };
    const Case cases[] = {
        {"C:\\caps", {}, 0},
        {"C:\\caps", {"pass1.kss"}, 17},               // C:\caps\pass1.kss
        {"C:\\caps", {"a.kss", "bb.kss"}, 7 + 6 + 7},  // folder, NUL a.kss, NUL bb.kss
    };
    for (const auto& c : cases) EXPECT_EQ(DialogReturnLength(c.folder, c.names), c.length);
}

TEST(BatchLoad, BoundIsTwoThousandFortyEightCharacters) {
    const std::string folder(2048 - 1 - 5, 'f');
    EXPECT_FALSE(ExceedsDialogBuffer(folder, {"a.kss"}));
    EXPECT_TRUE(ExceedsDialogBuffer(folder, {"ab.kss"}));
    std::vector<std::string> many(300, "pass-0001.kss");  // 300 * 14 characters
    EXPECT_TRUE(ExceedsDialogBuffer("/data", many));
}

namespace {
std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// UTF-8 pieces and the UTF-16 code units each stands for.
const std::string kAccented = "\xC3\xA9";           // é: 2 bytes, 1 unit
const std::string kCyrillic = "\xD0\xB4";           // д: 2 bytes, 1 unit
const std::string kIdeograph = "\xE5\x90\x8D";      // 名: 3 bytes, 1 unit
const std::string kSatellite = "\xF0\x9F\x9B\xB0";  // U+1F6F0: 4 bytes, 2 units (a pair)

struct Utf16Case {
    const char* name;
    std::string text;
    std::size_t units;
};

const Utf16Case kUtf16Cases[] = {
    {"ASCII", "C:\\caps\\pass1.kss", 17},
    {"accented", "caf" + kAccented + ".kss", 8},
    {"Cyrillic", Repeat(kCyrillic, 5), 5},
    {"ideographs", Repeat(kIdeograph, 3), 3},
    {"beyond the BMP", "a" + kSatellite + "b", 4},
    {"stray continuation byte", "a\x80z", 3},
    {"cut sequence at the end", "a\xD0", 2},
    {"overlong form", "\xC0\xAF", 2},
    {"surrogate written in UTF-8", "\xED\xA0\x80", 3},
};
}  // namespace

TEST(BatchLoad, Utf16LengthCountsWhatWindowsCounts) {
    for (const Utf16Case& c : kUtf16Cases) EXPECT_EQ(Utf16Length(c.text), c.units) << c.name;
}

// Selections at the edge of the bound, in characters of the Windows form. Their byte counts lie
// well beyond 2048, so a count of bytes refuses all of them.
struct EdgeCase {
    const char* name;
    std::string folder;
    std::vector<std::string> names;
    std::size_t units;
};

std::vector<EdgeCase> EdgeCases() {
    const std::string folder = "/caps/" + Repeat(kCyrillic, 10);  // 16 units, 26 bytes
    std::vector<EdgeCase> cases;
    // One file: folder, separator, name.
    cases.push_back({"one accented name", folder, {Repeat(kAccented, 2048 - 16 - 1)}, 2048});
    cases.push_back({"one Cyrillic name", folder, {Repeat(kCyrillic, 2048 - 16 - 1)}, 2048});
    cases.push_back({"one name beyond the BMP",
                     folder,
                     {"x" + Repeat(kSatellite, (2048 - 16 - 1 - 1) / 2)},
                     2048});
    // Several files: folder, then a NUL and a name per file.
    std::vector<std::string> names(8, Repeat(kCyrillic, 253));  // 8 * 254 units
    cases.push_back({"eight Cyrillic names", folder, names, 16 + 8 * 254});
    names.back() = Repeat(kSatellite, 126) + "a";  // 253 units again
    cases.push_back({"Cyrillic names and one beyond the BMP", folder, names, 16 + 8 * 254});
    return cases;
}

TEST(BatchLoad, BoundCountsCharactersOfTheWindowsForm) {
    for (const EdgeCase& c : EdgeCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DialogReturnLength(c.folder, c.names), c.units);
        EXPECT_FALSE(ExceedsDialogBuffer(c.folder, c.names));
        // One character more does not fit, whichever kind it is.
        const std::pair<std::string, std::size_t> extras[] = {
            {"a", 1}, {kAccented, 1}, {kCyrillic, 1}, {kSatellite, 2}};
        for (const auto& [extra, units] : extras) {
            std::vector<std::string> longer = c.names;
            longer.back() += extra;
            EXPECT_EQ(DialogReturnLength(c.folder, longer), c.units + units);
            EXPECT_TRUE(ExceedsDialogBuffer(c.folder, longer));
        }
    }
}
