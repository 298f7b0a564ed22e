// plovantis-decode, run as the operator runs it: on captures built here, compared with the
// window's own load and CSV export of the same files.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "decoding/Module1.h"
#include "input/BatchLoad.h"
#include "input/KissReader.h"
#include "input/LoadCaptures.h"
#include "output/Exports.h"
#include "support/Frames.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

using namespace plovantis;
using namespace plovantis::test;

namespace {

const std::string kDecoder = std::string(PLOVANTIS_BINARY_DIR) + "/cli/plovantis-decode";

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Runs the decoder in dir with these arguments; stdout and stderr are kept apart.
RunResult RunDecoder(const TempDir& dir, const std::vector<std::string>& args) {
    std::string command = "cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(kDecoder);
    for (const std::string& arg : args) {
        command += ' ';
        command += ShellQuoted(arg);
    }
    const std::string outFile = dir.file(".run-stdout");
    const std::string errFile = dir.file(".run-stderr");
    command += " >" + ShellQuoted(outFile) + " 2>" + ShellQuoted(errFile);
    const int status = std::system(command.c_str());
    RunResult result;
#ifdef _WIN32
    result.exitCode = status;
#else
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    result.out = ReadFileBytes(outFile);
    result.err = ReadFileBytes(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return result;
}

// The window's "Open Kiss File" with these files selected, then "Write CSV File"'s bytes.
std::string WindowCsv(std::vector<std::string> files, char decimalPoint) {
    Module1 m;
    NullListener listener;
    StartLoad(m);
    SortLoadList(files);
    LoadCaptures(m, files, listener);
    return BuildCsv(m.Beacons, m.BeaconCount.asNumber(), ChannelCaptions(), decimalPoint);
}

std::vector<std::string> CsvLines(const std::string& csv) {
    return test::SplitCrLfLines(csv);
}

CaptureBuilder& AddBeacons(CaptureBuilder& capture, std::mt19937& rng, int count) {
    for (int n = 0; n < count; ++n) capture.add(MakeBeaconFrame(RandomChannelValues(rng)));
    return capture;
}

class DecoderCli : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kDecoder)) << kDecoder << " is not built";
    }
    std::string Write(const std::string& name, const CaptureBuilder& capture) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(capture.writeTo(path)) << path;
        return path;
    }

    TempDir dir;
    std::mt19937 rng{2024};
};

}  // namespace

// Two files given out of order, names differing in case: loaded in the window's order
// (a.kss before B.kss), the reception time carried from one file into the next.
TEST_F(DecoderCli, WritesWhatTheWindowWritesForTheSameLoad) {
    CaptureBuilder a;
    a.addTime("2024-05-01 10:00:00");
    AddBeacons(a, rng, 2);
    a.addTime("2024-05-01 10:05:00");
    CaptureBuilder b;
    AddBeacons(b, rng, 3).add(MakeDataFrame(kExtendedBeaconFrameSize));
    const std::string pathA = Write("a.kss", a);
    const std::string pathB = Write("B.kss", b);

    const RunResult run = RunDecoder(dir, {pathB, pathA});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string output = dir.file("B_beacon.csv");  // the export name of the last file
    EXPECT_EQ(run.out, "Beacons: 2\nextBeacons: 0\nBeacons: 5\nextBeacons: 1\n" + output +
                           " has been written\n");
    EXPECT_EQ(run.err, "");
    const std::string csv = ReadFileBytes(output);
    EXPECT_EQ(csv, WindowCsv({pathA, pathB}, '.'));
    const auto lines = CsvLines(csv);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].substr(0, 20), "2024-05-01 10:00:00;");
    EXPECT_EQ(lines[3].substr(0, 20), "2024-05-01 10:05:00;");  // B.kss has no time frame

    const RunResult comma =
        RunDecoder(dir, {"--decimal-point", ",", "-o", "comma.csv", pathA, pathB});
    ASSERT_EQ(comma.exitCode, 0) << comma.err;
    EXPECT_EQ(ReadFileBytes(dir.file("comma.csv")), WindowCsv({pathA, pathB}, ','));
}

// A file that can't be read adds no beacons, is named on stderr with the reason, and makes the
// exit status 1; the other files are still read, and no export is written beside a file that is
// not a regular file.
TEST_F(DecoderCli, UnreadableInputIsReportedAndTheRestStillRead) {
    CaptureBuilder a;
    AddBeacons(a, rng, 2);
    const std::string pathA = Write("a.kss", a);
    std::filesystem::create_directory(dir.path() / "folder.kss");
    const std::string missing = dir.file("zz-missing.kss");
    const std::string folder = dir.file("folder.kss");
    const std::string out = dir.file("out.csv");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;      // every line on stderr
        std::string written;  // the CSV expected, empty when none may be written
    };
    const std::string missingLine =
        "plovantis-decode: cannot read " + missing + ": No such file or directory\n";
    const std::string folderLine = "plovantis-decode: cannot read " + folder + ": is a folder\n";
    const std::string devZeroLine = "plovantis-decode: cannot read /dev/zero: not a regular file\n";
    const Case cases[] = {
        {"missing last file: no export beside it",
         {missing, folder, pathA},
         folderLine + missingLine + "plovantis-decode: no CSV file written: " + missing +
             " is not a regular file, so no name can be formed beside it (name one with -o)\n",
         ""},
        {"folder among captures, -o given", {"-o", out, folder, pathA}, folderLine, out},
        {"a device with -o", {"-o", out, "/dev/zero", pathA}, devZeroLine, out},
        {"a device alone, --all: nothing written into /dev",
         {"--all", "/dev/zero"},
         devZeroLine + "plovantis-decode: no CSV file written: /dev/zero is not a regular file, "
                       "so no name can be formed beside it (name one with -o)\n",
         ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(out);
        const RunResult run = RunDecoder(dir, c.args);
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.file("zz-missing_beacon.csv"))) << c.name;
        EXPECT_FALSE(std::filesystem::exists("/dev/zero_beacon.csv")) << c.name;
        if (!c.written.empty()) {
            EXPECT_EQ(ReadFileBytes(out), WindowCsv({pathA}, '.')) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
        }
    }
}

// 1200 beacons behind a frame of almost a megabyte, so that beacons straddle the blocks in
// which --all reads. The store keeps the first 1000 and says how many it dropped; --all writes
// all 1200, the first 1000 exactly as the store's CSV has them.
TEST_F(DecoderCli, AllWritesEveryBeaconWhereTheStoreKeepsAThousand) {
    CaptureBuilder capture;
    capture.addTime("2024-05-02 08:00:00").add(MakeDataFrame((1u << 20) - 50000));
    for (int n = 0; n < 1200; ++n) {
        ChannelValues values = RandomChannelValues(rng);
        if (n % 100 == 7) values[35] = 2147483648.0;  // can't be read: stays 0 in both modes
        if (n % 300 == 0) capture.addTime("2024-05-02 08:" + std::to_string(10 + n / 300) + ":00");
        capture.add(MakeBeaconFrame(values));
    }
    const std::string path = Write("big.kss", capture);

    const RunResult stored = RunDecoder(dir, {"-o", "stored.csv", path});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(stored.out, "Beacons: 1000\nextBeacons: 0\nstored.csv has been written\n");
    EXPECT_NE(stored.err.find("200 beacons were not stored"), std::string::npos) << stored.err;
    EXPECT_NE(stored.err.find("--all"), std::string::npos) << stored.err;

    const RunResult all = RunDecoder(dir, {"--all", "-o", "all.csv", path});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, "Beacons: 1200\nextBeacons: 0\nall.csv has been written\n");
    EXPECT_EQ(all.err, "");

    const auto storedLines = CsvLines(ReadFileBytes(dir.file("stored.csv")));
    const auto allLines = CsvLines(ReadFileBytes(dir.file("all.csv")));
    ASSERT_EQ(storedLines.size(), 1001u);
    ASSERT_EQ(allLines.size(), 1201u);
    for (std::size_t i = 0; i < storedLines.size(); ++i) {
        ASSERT_EQ(allLines[i], storedLines[i]) << "line " << i + 1;
    }
    EXPECT_EQ(allLines[1200].substr(0, 20), "2024-05-02 08:13:00;");
}

TEST_F(DecoderCli, UnwritableOutputFailsAndKeepsWhatWasThere) {
    CaptureBuilder capture;
    AddBeacons(capture, rng, 3);
    const std::string path = Write("pass1.kss", capture);
    std::filesystem::create_directory(dir.path() / "pass1_beacon.csv");  // blocks the default name
    const std::string underFile = path + "/out.csv";

    struct Case {
        std::vector<std::string> args;
        std::string target;
        int reason;
    };
    const Case cases[] = {
        {{path}, dir.file("pass1_beacon.csv"), EISDIR},
        {{"--all", path}, dir.file("pass1_beacon.csv"), EISDIR},
        {{"-o", "missing/out.csv", path}, "missing/out.csv", ENOENT},
        {{"--all", "-o", underFile, path}, underFile, ENOTDIR},
    };
    for (const Case& c : cases) {
        const RunResult run = RunDecoder(dir, c.args);
        EXPECT_EQ(run.exitCode, 1) << c.target;
        EXPECT_NE(run.err.find("cannot write " + c.target + ": " +
                               std::generic_category().message(c.reason)),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("has been written"), std::string::npos) << run.out;
    }
    EXPECT_EQ(ReadFileBytes(path), std::string(capture.bytes().begin(), capture.bytes().end()));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);  // the capture and the folder: no temporary files left behind
}

TEST_F(DecoderCli, WrongCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "no capture file given"},
        {{"--all"}, "no capture file given"},
        {{"--bogus", "a.kss"}, "unknown option --bogus"},
        {{"a.kss", "-o"}, "-o needs a value"},
        {{"--decimal-point", ";", "a.kss"}, "--decimal-point takes one character"},
        {{"--decimal-point", ",,", "a.kss"}, "--decimal-point takes one character"},
        {{"--decimal-point=7", "a.kss"}, "--decimal-point takes one character"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunDecoder(dir, c.args);
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("a_beacon.csv")));
}

TEST_F(DecoderCli, HelpExplainsEveryOption) {
    const RunResult run = RunDecoder(dir, {"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind(
                  "Usage: plovantis-decode [-o OUT.csv] [--all] [--decimal-point C] FILE...", 0),
              0u);
    for (const char* word : {"-o OUT.csv", "--all", "--decimal-point C", "_beacon.csv",
                             "Beacons: N", "extBeacons: N", "1000", "Exit status"}) {
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}
