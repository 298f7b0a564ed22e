#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "output/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileChecks.h"
#include "platform/Utf8Path.h"
#include "support/Frames.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <thread>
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
        const std::string name = Utf8FromPath(entry.path().filename());
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

}  // namespace

// Names outside ASCII (on Windows, outside the ANSI code page too) are written under their own
// name, the temporary file beside them included.
TEST(AtomicWrite, WritingTwiceReplacesAndLeavesNoTemporaryFile) {
    for (const std::string name : {"pass1.tlm", "pass-ÄÖü-Ж.tlm"}) {
        TempDir dir;
        const std::string path = dir.file(name);
        ASSERT_TRUE(WriteFileAtomically(path, "first\r\n").ok) << name;
        EXPECT_EQ(ReadFileBytes(path), "first\r\n") << name;
#ifndef _WIN32
        namespace fs = std::filesystem;
        fs::permissions(path,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
        const WriteOutcome second = WriteFileAtomically(path, "second, longer\r\n");
        EXPECT_TRUE(second.ok) << name << ": " << second.error;
        EXPECT_EQ(ReadFileBytes(path), "second, longer\r\n") << name;
        EXPECT_TRUE(OtherEntries(dir, {name}).empty()) << name;
#ifndef _WIN32
        // The replacement keeps the permissions the earlier file had (POSIX permissions).
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << name;
#endif
    }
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
        {dir.file("pass1_beacon.csv"), EISDIR},               // a folder of that name
        {dir.file("missing") + "/pass1_beacon.csv", ENOENT},  // no such folder
        {dir.file("capture.kss") + "/pass1_beacon.csv", test::kBelowAFileError},  // under a file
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
    constexpr std::size_t kBuffer = AtomicFileWriter::kBufferSize;
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {"small lines", std::vector<std::size_t>(40000, 301)},
        {"one piece larger than the buffer", {3 * kBuffer + 17}},
        {"small, then exactly a buffer, then small", {5, kBuffer, 7}},
        {"filling the buffer to its last byte", {kBuffer - 1, 1, kBuffer - 1, 2}},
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

// A stream that is already open (standard output) is written through and left open.
TEST(AtomicWrite, StreamIsWrittenThroughAndLeftOpen) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    const std::string bytes = "time;a;\r\n" + std::string(3 << 20, 'x');
    {
        AtomicFileWriter out(stream, "-");
        ASSERT_TRUE(out.write(bytes));
        const WriteOutcome outcome = out.commit();
        EXPECT_TRUE(outcome.ok) << outcome.error;
    }
    EXPECT_EQ(std::ftell(stream), static_cast<long>(bytes.size()));  // still open
    std::rewind(stream);
    std::string back(bytes.size(), '\0');
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), stream), bytes.size());
    EXPECT_EQ(back, bytes);
    std::fclose(stream);
}

TEST(AtomicWrite, SameFileMeansTheSameFileNotTheSameName) {
    TempDir dir;
    namespace fs = std::filesystem;
    ASSERT_TRUE(WriteBytes(dir.file("pass.kss"), "capture"));
    ASSERT_TRUE(WriteBytes(dir.file("copy.kss"), "capture"));
    fs::create_directory(dir.path() / "sub");
    struct Case {
        const char* name;
        std::string other;
        bool same;
    };
    std::vector<Case> cases = {
        {"the same path", dir.file("pass.kss"), true},
        {"another spelling", dir.file("sub/../pass.kss"), true},
        {"a copy with the same bytes", dir.file("copy.kss"), false},
        {"a file that does not exist", dir.file("pass.csv"), false},
        {"the folder", dir.path().string(), false},
    };
#ifndef _WIN32
    fs::create_hard_link(dir.file("pass.kss"), dir.file("hard.kss"));
    fs::create_symlink("../pass.kss", dir.file("sub/link.kss"));
    cases.push_back({"a hard link", dir.file("hard.kss"), true});
    cases.push_back({"a symbolic link", dir.file("sub/link.kss"), true});
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(IsSameFile(dir.file("pass.kss"), c.other), c.same) << c.name;
        EXPECT_EQ(IsSameFile(c.other, dir.file("pass.kss")), c.same) << c.name;
    }
}

TEST(AtomicWrite, FolderIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "pass1_beacon.csv");
    AtomicFileWriter file(dir.file("pass1_beacon.csv"));
    EXPECT_TRUE(file.failed());
    EXPECT_FALSE(file.write("bytes"));
    EXPECT_TRUE(OtherEntries(dir, {"pass1_beacon.csv"}).empty());  // no temporary file made
    EXPECT_EQ(file.commit().error, Reason(EISDIR));
}

#ifndef _WIN32
// A symbolic link is followed: the file it names is replaced beside itself, the link stays as
// it was, and no temporary file is left in either folder.
TEST(AtomicWrite, LinksAreFollowedAndTheFileTheyNameIsReplaced) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> where it points
        std::string replaced;  // the file that must hold the new bytes, "" when none may
        int reason;            // when nothing may be written
    };
    const Case cases[] = {
        {"relative link in the same folder", {{"out.csv", "real.csv"}}, "real.csv", 0},
        {"link into another folder", {{"out.csv", "../other/real.csv"}}, "../other/real.csv", 0},
        {"a chain of links",
         {{"out.csv", "step.csv"}, {"step.csv", "../other/real.csv"}},
         "../other/real.csv",
         0},
        {"a link to a file not yet there",
         {{"out.csv", "../other/new.csv"}},
         "../other/new.csv",
         0},
        {"links in a loop", {{"out.csv", "loop.csv"}, {"loop.csv", "out.csv"}}, "", ELOOP},
    };
    for (const Case& c : cases) {
        TempDir root;
        fs::create_directory(root.path() / "here");
        fs::create_directory(root.path() / "other");
        const fs::path here = root.path() / "here";
        ASSERT_TRUE(WriteBytes((here / "real.csv").string(), "earlier"));
        ASSERT_TRUE(WriteBytes((root.path() / "other/real.csv").string(), "earlier"));
        fs::permissions(root.path() / "other/real.csv",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        for (const auto& [link, to] : c.links) fs::create_symlink(to, here / link);

        const WriteOutcome outcome = WriteFileAtomically((here / "out.csv").string(), "new\r\n");
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(here / link))) << c.name;
            EXPECT_EQ(fs::read_symlink(here / link), to) << c.name;
        }
        if (c.replaced.empty()) {
            EXPECT_FALSE(outcome.ok) << c.name;
            EXPECT_EQ(outcome.error, Reason(c.reason)) << c.name;
        } else {
            ASSERT_TRUE(outcome.ok) << c.name << ": " << outcome.error;
            EXPECT_EQ(ReadFileBytes((here / c.replaced).string()), "new\r\n") << c.name;
        }
        // Every other file as it was; nothing left beside either folder's files.
        for (const char* file : {"here/real.csv", "other/real.csv"}) {
            if (c.replaced.empty() || !fs::equivalent(root.path() / file, here / c.replaced)) {
                EXPECT_EQ(ReadFileBytes((root.path() / file).string()), "earlier") << c.name;
            }
        }
        if (c.replaced == "../other/real.csv") {
            EXPECT_EQ(fs::status(root.path() / "other/real.csv").permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        }
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << c.name << ": " << entry.path();
        }
    }
}

// A path where a device node or a FIFO stands: a file of our own as root, /dev/... otherwise
// (which an unprivileged process cannot replace, so nothing is at stake).
std::string DeviceNode(const TempDir& dir, const char* name, unsigned minor) {
    const std::string own = dir.file(name);
    if (geteuid() == 0) {
        return mknod(own.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0 ? own : std::string();
    }
    return std::string("/dev/") + name;
}

// Not a regular file: written through in place, never replaced by a rename.
TEST(AtomicWrite, DevicesAndFifosAreWrittenThrough) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string bytes = std::string(3 << 20, 'x') + "\r\n";  // more than a pipe and a buffer

    const std::string null = DeviceNode(dir, "null", 3);
    if (null.empty()) GTEST_SKIP() << "no device node can be made here (mknod refused)";
    WriteOutcome outcome = WriteFileAtomically(null, bytes);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(fs::is_character_file(null));

    // A full device: the first failed write is reported; the device stays.
    const std::string full = DeviceNode(dir, "full", 7);
    outcome = WriteFileAtomically(full, bytes);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, Reason(ENOSPC));
    EXPECT_TRUE(fs::is_character_file(full));

    const std::string fifo = dir.file("pass1_beacon.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::FILE* in = std::fopen(fifo.c_str(), "rb");
        if (in == nullptr) return;
        char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
            received.append(chunk, n);
        }
        std::fclose(in);
    });
    outcome = WriteFileAtomically(fifo, bytes);
    reader.join();
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(fs::is_fifo(fifo));

    std::vector<std::string> known = {"pass1_beacon.csv"};
    if (geteuid() == 0) known.insert(known.end(), {"null", "full"});
    EXPECT_TRUE(OtherEntries(dir, known).empty());
}
#endif

// A writer killed before its commit (kill -9, a power cut) leaves its temporary file. The next
// writer of the same target removes such files once their writer is gone, and nothing else.
TEST(AtomicWrite, TemporaryFilesOfGoneWritersAreRemovedAndNoOtherFile) {
    TempDir dir;
    const std::string gone = "2147483646";  // above any process id the systems hand out
    const std::string running = std::to_string(CurrentProcessId());
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"pass.csv.plovantis-" + gone + "-0badf00d.tmp", true},
        {"pass.csv.plovantis-" + running + "-0badf00d.tmp", false},  // its writer still runs
        {"pass.csv.0badf00d.tmp", false},                            // not our pattern
        {"other.csv.plovantis-" + gone + "-0badf00d.tmp", false},    // another target's
        {"pass.csv.plovantis-" + gone + "-0badf00d.tmp.keep", false},
        {"pass.csv.plovantis-" + gone + "-notahexx.tmp", false},
        {"pass.csv.plovantis--0badf00d.tmp", false},
        {"xpass.csv.plovantis-" + gone + "-0badf00d.tmp", false},
    };
    for (const Case& c : cases) ASSERT_TRUE(WriteBytes(dir.file(c.name), "partial"));
#ifndef _WIN32
    // A writer on another computer sharing the folder: its process id means nothing here, its
    // lock does.
    const std::string locked = "pass.csv.plovantis-" + gone + "-0000beef.tmp";
    ASSERT_TRUE(WriteBytes(dir.file(locked), "partial"));
    std::FILE* holder = std::fopen(dir.file(locked).c_str(), "rb");
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(LockOpenFile(holder));
#endif

    ASSERT_TRUE(WriteFileAtomically(dir.file("pass.csv"), "time;\r\n").ok);

    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(dir.file(c.name)), !c.removed) << c.name;
    }
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::exists(dir.file(locked)));
    std::fclose(holder);
#endif
    EXPECT_EQ(ReadFileBytes(dir.file("pass.csv")), "time;\r\n");
}
