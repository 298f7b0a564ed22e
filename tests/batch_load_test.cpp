#include <gtest/gtest.h>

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
