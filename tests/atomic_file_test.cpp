#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "output/AtomicFile.h"
#include "support/Frames.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

using namespace plovantis;
using plovantis::test::ReadFileBytes;
using plovantis::test::TempDir;

namespace {

std::string Reason(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// Everything in the folder but the given names: leftovers such as temporary files.
std::vector<std::string> OtherEntries(const TempDir& dir, const std::vector<std::string>& known) {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

}  // namespace

TEST(AtomicWrite, WritingTwiceReplacesAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("pass1.tlm");
    ASSERT_TRUE(WriteFileAtomically(path, "first\r\n").ok);
    EXPECT_EQ(ReadFileBytes(path), "first\r\n");
#ifndef _WIN32
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    const WriteOutcome second = WriteFileAtomically(path, "second, longer\r\n");
    EXPECT_TRUE(second.ok) << second.error;
    EXPECT_EQ(ReadFileBytes(path), "second, longer\r\n");
    EXPECT_TRUE(OtherEntries(dir, {"pass1.tlm"}).empty());
#ifndef _WIN32
    // The replacement keeps the permissions the earlier file had.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

// Targets that cannot be written even by root, each with the system's reason.
TEST(AtomicWrite, UnwritableTargetKeepsWhatWasThereAndSaysWhy) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "pass1_beacon.csv");
    ASSERT_TRUE(WriteBytes(dir.file("pass1_beacon.csv") + "/inside.txt", "kept"));
    ASSERT_TRUE(WriteBytes(dir.file("capture.kss"), "earlier bytes\r\n"));

    struct Case {
        std::string path;
        int reason;
    };
    const Case cases[] = {
        {dir.file("pass1_beacon.csv"), EISDIR},                    // a folder of that name
        {dir.file("missing") + "/pass1_beacon.csv", ENOENT},       // no such folder
        {dir.file("capture.kss") + "/pass1_beacon.csv", ENOTDIR},  // under a regular file
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        const WriteOutcome outcome = WriteFileAtomically(c.path, "new content\r\n");
        EXPECT_FALSE(outcome.ok) << c.path;
        EXPECT_EQ(outcome.error, Reason(c.reason)) << c.path;
    }
    EXPECT_EQ(ReadFileBytes(dir.file("capture.kss")), "earlier bytes\r\n");
    EXPECT_EQ(ReadFileBytes(dir.file("pass1_beacon.csv") + "/inside.txt"), "kept");
    EXPECT_TRUE(OtherEntries(dir, {"pass1_beacon.csv", "capture.kss"}).empty());
}

#ifndef _WIN32
// A write that fails halfway (a full disk, a size limit) must not touch the earlier file.
TEST(AtomicWrite, FailedWriteKeepsTheEarlierFileByteIdentical) {
    TempDir dir;
    const std::string path = dir.file("pass1_beacon.csv");
    const std::string earlier = "time;earlier\r\n";
    ASSERT_TRUE(WriteBytes(path, earlier));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const WriteOutcome outcome = WriteFileAtomically(path, std::string(20000, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, Reason(EFBIG));
    EXPECT_EQ(ReadFileBytes(path), earlier);
    EXPECT_TRUE(OtherEntries(dir, {"pass1_beacon.csv"}).empty());
}

TEST(AtomicWrite, ReadOnlyFileIsNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TempDir dir;
    const std::string path = dir.file("pass1.tlm");
    ASSERT_TRUE(WriteBytes(path, "earlier"));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    const WriteOutcome outcome = WriteFileAtomically(path, "new");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, Reason(EACCES));
    EXPECT_EQ(ReadFileBytes(path), "earlier");
}
#endif

// The writer gathers small pieces in its own buffer and passes large ones straight on; the file
// holds the same bytes however the pieces fall on the buffer's edges.
TEST(AtomicWrite, PiecesOfAnySizeGiveTheSameBytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {"small lines", std::vector<std::size_t>(40000, 301)},
        {"one piece larger than the buffer", {3 * kMiB + 17}},
        {"small, then exactly a buffer, then small", {5, kMiB, 7}},
        {"filling the buffer to its last byte", {kMiB - 1, 1, kMiB - 1, 2}},
        {"empty pieces", {0, 10, 0, 0, 10}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("pass1_beacon.csv");
        std::string expected;
        AtomicFileWriter file(path);
        for (std::size_t size : c.pieces) {
            std::string piece(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                piece[i] = static_cast<char>('a' + (expected.size() + i) % 26);
            }
            ASSERT_TRUE(file.write(piece)) << c.name;
            expected += piece;
        }
        const WriteOutcome outcome = file.commit();
        ASSERT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
        EXPECT_EQ(ReadFileBytes(path), expected) << c.name;
    }
}
