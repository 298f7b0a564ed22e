// plovantis-decode, run as the operator runs it: on captures built here, compared with the
// window's own load and CSV export of the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "decoding/Module1.h"
#include "input/BatchLoad.h"
#include "input/KissReader.h"
#include "input/LoadCaptures.h"
#include "input/SatnogsReader.h"
#include "output/BeaconJson.h"
#include "output/Exports.h"
#include "platform/Utf8Path.h"
#include "support/Frames.h"
#include "support/TempDir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#endif

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Absolute before any test changes folder: under wine a "/..." path means the current drive.
const std::string kDecoder = std::filesystem::absolute(PLOVANTIS_DECODER).string();

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
    return PathFromUtf8(utf8).native();
}

// One argument as the C runtime's command-line parser reads it back: in quotes, with the
// backslashes before a quote doubled and the quote escaped.
std::wstring QuotedArgument(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// The file as an inheritable handle, so the decoder's stdout or stderr goes into it.
HANDLE InheritableOutputFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Started directly, without a shell in between: no shell quoting to get right.
int RunProcess(const std::string& folder, const std::vector<std::string>& args,
               const std::string& outFile, const std::string& errFile) {
    std::wstring commandLine = QuotedArgument(Wide(kDecoder));
    for (const std::string& arg : args) commandLine += L' ' + QuotedArgument(Wide(arg));
    const HANDLE out = InheritableOutputFile(outFile);
    const HANDLE err = InheritableOutputFile(errFile);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const bool started =
        out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessW(Wide(kDecoder).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, Wide(folder).c_str(), &startup, &process);
    DWORD exitCode = static_cast<DWORD>(-1);
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return started ? static_cast<int>(exitCode) : -1;
}
#else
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

int RunProcess(const std::string& folder, const std::vector<std::string>& args,
               const std::string& outFile, const std::string& errFile) {
    std::string command = "cd " + ShellQuoted(folder) + " && " + ShellQuoted(kDecoder);
    for (const std::string& arg : args) {
        command += ' ';
        command += ShellQuoted(arg);
    }
    command += " >" + ShellQuoted(outFile) + " 2>" + ShellQuoted(errFile);
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Standard output and error are text streams: their lines end with CR LF on Windows.
std::string TextLines(std::string text) {
#ifdef _WIN32
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
#endif
    return text;
}

// Runs the decoder in dir with these arguments; stdout and stderr are kept apart.
RunResult RunDecoder(const TempDir& dir, const std::vector<std::string>& args) {
    const std::string outFile = dir.file(".run-stdout");
    const std::string errFile = dir.file(".run-stderr");
    RunResult result;
    result.exitCode = RunProcess(Utf8FromPath(dir.path()), args, outFile, errFile);
    result.out = TextLines(ReadFileBytes(outFile));
    result.err = TextLines(ReadFileBytes(errFile));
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

// The window's "Open SatNOGS CSV" with these files selected, then "Write CSV File"'s bytes.
std::string WindowSatnogsCsv(std::vector<std::string> files, char decimalPoint) {
    Module1 m;
    NullListener listener;
    StartLoad(m);
    SortLoadList(files);
    SatnogsLoad load;
    LoadSteps steps;
    steps.read = load.reader();
    LoadCaptures(m, files, listener, steps);
    return BuildCsv(m.Beacons, m.BeaconCount.asNumber(), ChannelCaptions(), decimalPoint);
}

std::vector<std::string> CsvLines(const std::string& csv) {
    return test::SplitCrLfLines(csv);
}

// The JSON Lines that a CSV's rows stand for: each row read back as a beacon, then formatted.
std::string JsonOfCsv(const std::string& csv) {
    std::string json;
    const auto lines = CsvLines(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        BeaconRecord beacon;
        std::size_t start = 0;
        std::size_t end = lines[i].find(';');
        beacon.Time = lines[i].substr(0, end);
        for (double& value : beacon.Value) {
            start = end + 1;
            end = lines[i].find(';', start);
            value = std::strtod(lines[i].substr(start, end - start).c_str(), nullptr);
        }
        json += BeaconJsonLine(beacon);
    }
    return json;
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
    std::string WriteText(const std::string& name, const std::string& text) {
        CaptureBuilder bytes;
        bytes.addRaw(Bytes(text.begin(), text.end()));
        return Write(name, bytes);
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

// Names outside ASCII (on Windows, outside the ANSI code page too) reach the decoder intact, are
// read and written under their own names, and stand in its messages as given.
TEST_F(DecoderCli, NamesBeyondAsciiAreReadAndWritten) {
    CaptureBuilder capture;
    AddBeacons(capture, rng, 3);
    const std::string name = "pass-ÄÖü-Ж.kss";
    const std::string path = Write(name, capture);
    const std::string csv = WindowCsv({path}, '.');

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string written;  // in the test's folder
    };
    const Case cases[] = {
        {"the export name beside the capture", {path}, "pass-ÄÖü-Ж_beacon.csv"},
        {"--all, relative names", {"--all", "-o", "Straße-Ж.csv", name}, "Straße-Ж.csv"},
        {"replacing that file", {"-o", "Straße-Ж.csv", name}, "Straße-Ж.csv"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunDecoder(dir, c.args);
        ASSERT_EQ(run.exitCode, 0) << c.what << ": " << run.err;
        EXPECT_NE(run.out.find(c.written + " has been written\n"), std::string::npos)
            << c.what << ": " << run.out;
        EXPECT_EQ(ReadFileBytes(dir.file(c.written)), csv) << c.what;
    }

    const std::string missing = "fehlt-Ж.kss";
    const RunResult run = RunDecoder(dir, {"-o", "x.csv", missing});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "plovantis-decode: cannot read " + missing + ": " +
                           std::generic_category().message(ENOENT) + "\n");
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
    [[maybe_unused]] const std::string devZeroLine =
        "plovantis-decode: cannot read /dev/zero: not a regular file\n";
    const Case cases[] = {
        {"missing last file: no export beside it",
         {missing, folder, pathA},
         folderLine + missingLine + "plovantis-decode: no CSV file written: " + missing +
             " is not a regular file, so no name can be formed beside it (name one with -o)\n",
         ""},
        {"folder among captures, -o given", {"-o", out, folder, pathA}, folderLine, out},
#ifndef _WIN32
        // Windows has no device nodes in its file system (and wine reports NUL as missing).
        {"a device with -o", {"-o", out, "/dev/zero", pathA}, devZeroLine, out},
        {"a device alone, --all: nothing written into /dev",
         {"--all", "/dev/zero"},
         devZeroLine + "plovantis-decode: no CSV file written: /dev/zero is not a regular file, "
                       "so no name can be formed beside it (name one with -o)\n",
         ""},
#endif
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

// --json writes the beacons of the CSV of the same run, in its order, in the store's mode and
// with --all, to its default name or standard output, whatever the decimal point.
TEST_F(DecoderCli, JsonLinesHoldTheBeaconsOfTheCsvInItsOrder) {
    CaptureBuilder untimed;
    AddBeacons(untimed, rng, 2);
    CaptureBuilder timed;
    timed.addTime("2024-05-01 10:00:00");
    AddBeacons(timed, rng, 3).add(MakeDataFrame(kExtendedBeaconFrameSize));
    timed.addTime("2024-02-30 10:00:00");  // no real date: null
    AddBeacons(timed, rng, 2);
    const std::string a = Write("a.kss", untimed);
    const std::string b = Write("b.kss", timed);
    const std::string jsonPath = dir.file("b_beacon.jsonl");

    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--all"}}) {
        SCOPED_TRACE(mode.empty() ? "store" : "--all");
        const auto with = [&mode](std::vector<std::string> args) {
            args.insert(args.begin(), mode.begin(), mode.end());
            return args;
        };
        ASSERT_EQ(RunDecoder(dir, with({"-o", "x.csv", b, a})).exitCode, 0);
        const std::string expected = JsonOfCsv(ReadFileBytes(dir.file("x.csv")));
        ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 7);

        const RunResult toFile = RunDecoder(dir, with({"--json", "--decimal-point", ",", b, a}));
        ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
        EXPECT_EQ(toFile.out, "Beacons: 2\nextBeacons: 0\nBeacons: 7\nextBeacons: 1\n" + jsonPath +
                                  " has been written\n");
        EXPECT_EQ(ReadFileBytes(jsonPath), expected);

        const RunResult toStdout = RunDecoder(dir, with({"--json", "-o", "-", a, b}));
        ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
        EXPECT_EQ(toStdout.out, expected);
        std::filesystem::remove(jsonPath);
    }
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
        {{"--all", "-o", underFile, path}, underFile, kBelowAFileError},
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
        {{"--format", "csv", "a.kss"}, "--format takes \"kiss\" or \"satnogs\", not \"csv\""},
        {{"--format=", "a.kss"}, "--format takes"},
        {{"a.kss", "--format"}, "--format needs a value"},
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
    EXPECT_EQ(run.out.rfind("Usage: plovantis-decode [-o OUT.csv] [--all] [--decimal-point C] "
                            "[--format F] FILE...",
                            0),
              0u);
    for (const char* word :
         {"-o OUT.csv", "--all", "--decimal-point C", "--format F", "--version", "\"kiss\"",
          "\"satnogs\"", "SatNOGS", "\".csv\"", "_beacon.csv", "Beacons: N", "extBeacons: N",
          "duplicates: N", "1000", "Exit status"}) {
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}

TEST_F(DecoderCli, VersionIsTheProjectVersionAndDecodesNothing) {
    const std::vector<std::string> cases[] = {{"--version"}, {"--version", "a.kss"}};
    CaptureBuilder capture;
    Write("a.kss", AddBeacons(capture, rng, 3));
    for (const std::vector<std::string>& args : cases) {
        const RunResult run = RunDecoder(dir, args);
        EXPECT_EQ(run.exitCode, 0) << args.size();
        EXPECT_EQ(run.out, "plovantis-decode " PLOVANTIS_VERSION "\n");
        EXPECT_EQ(run.err, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("a_beacon.csv")));
}

#ifndef _WIN32
namespace {

namespace fs = std::filesystem;

// Any leftover temporary file under the folder.
std::vector<std::string> TemporaryFiles(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().string().ends_with(".tmp")) found.push_back(entry.path().string());
    }
    return found;
}

// A character device of our own as root (a copy of /dev/null or /dev/full), the system's own
// otherwise: an unprivileged process cannot replace it, so nothing is at stake.
std::string DeviceNode(const TempDir& dir, const char* name, unsigned minor) {
    if (geteuid() != 0) return std::string("/dev/") + name;
    const std::string own = dir.file(name);
    return mknod(own.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0 ? own : std::string();
}

// What -o names, and what must hold after the run.
struct Target {
    std::string output;  // the -o argument
    std::string csvAt;   // the file that must hold the CSV; "-" for standard output
    std::string skip;    // why this target cannot be made here
    std::function<void()> check;
};

enum class Outcome { RefusedAsCapture, Written, Failed };

struct TargetCase {
    const char* name;
    Outcome outcome;
    int reason;  // Failed: the system's reason on stderr
    Target (*make)(const TempDir& dir, const std::string& capture);
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

void ExpectUnchanged(const std::string& path, const std::string& bytes) {
    EXPECT_EQ(ReadFileBytes(path), bytes) << path;
}

const TargetCase kTargets[] = {
    {"the capture itself", Outcome::RefusedAsCapture, 0,
     [](const TempDir&, const std::string& capture) {
         return Target{capture, "", "", {}};
     }},
    {"the capture by another path", Outcome::RefusedAsCapture, 0,
     [](const TempDir& dir, const std::string&) {
         fs::create_directory(dir.path() / "sub");
         return Target{"sub/../pass1.kss", "", "", {}};
     }},
    {"a hard link to the capture", Outcome::RefusedAsCapture, 0,
     [](const TempDir& dir, const std::string& capture) {
         fs::create_hard_link(capture, dir.file("hard.csv"));
         return Target{"hard.csv", "", "", {}};
     }},
    {"a symbolic link to the capture", Outcome::RefusedAsCapture, 0,
     [](const TempDir& dir, const std::string&) {
         fs::create_symlink("pass1.kss", dir.file("link.csv"));
         return Target{"link.csv", "", "", {}};
     }},
    {"a symbolic link to another file", Outcome::Written, 0,
     [](const TempDir& dir, const std::string&) {
         fs::create_directory(dir.path() / "kept");
         std::ofstream(dir.file("kept/real.csv")) << "earlier";
         fs::create_symlink("kept/real.csv", dir.file("out.csv"));
         const std::string link = dir.file("out.csv");
         return Target{"out.csv", dir.file("kept/real.csv"), "", [link] {
                           EXPECT_TRUE(fs::is_symlink(link));
                           EXPECT_EQ(fs::read_symlink(link), "kept/real.csv");
                       }};
     }},
    {"a device node", Outcome::Written, 0,
     [](const TempDir& dir, const std::string&) {
         const std::string node = DeviceNode(dir, "null", 3);
         if (node.empty()) return Target{"", "", "no device node can be made here", {}};
         return Target{node, "", "", [node] { EXPECT_TRUE(fs::is_character_file(node)); }};
     }},
    {"a full device", Outcome::Failed, ENOSPC,
     [](const TempDir& dir, const std::string&) {
         const std::string node = DeviceNode(dir, "full", 7);
         if (node.empty()) return Target{"", "", "no device node can be made here", {}};
         return Target{node, "", "", [node] { EXPECT_TRUE(fs::is_character_file(node)); }};
     }},
    {"a FIFO", Outcome::Written, 0,
     [](const TempDir& dir, const std::string&) {
         const std::string fifo = dir.file("pipe.csv");
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         // Reads what the decoder writes; the result is held to the CSV below.
         auto received = std::make_shared<std::string>();
         auto reader = std::make_shared<std::thread>([fifo, received] {
             std::FILE* in = std::fopen(fifo.c_str(), "rb");
             if (in == nullptr) return;
             char chunk[65536];
             for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
                 received->append(chunk, n);
             }
             std::fclose(in);
         });
         return Target{fifo, "", "", [fifo, received, reader] {
                           // A reader still waiting (nothing was written) is let go.
                           const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                           if (fd >= 0) ::close(fd);
                           reader->join();
                           EXPECT_TRUE(fs::is_fifo(fifo));
                           EXPECT_EQ(received->rfind("time;Solar 1 Volt;", 0), 0u);
                           EXPECT_EQ(SplitCrLfLines(*received).size(), 31u);
                       }};
     }},
    {"a folder", Outcome::Failed, EISDIR,
     [](const TempDir& dir, const std::string&) {
         fs::create_directory(dir.path() / "folder.csv");
         return Target{"folder.csv", "", "", {}};
     }},
    {"a full file system", Outcome::Failed, ENOSPC,
     [](const TempDir& dir, const std::string&) {
         fs::create_directory(dir.path() / "small");
         const std::string mount =
             "mount -t tmpfs -o size=8k tmpfs " + ShellQuoted(dir.file("small")) + " 2>/dev/null";
         if (std::system(mount.c_str()) != 0) {
             return Target{"", "", "a small tmpfs cannot be mounted here (needs root)", {}};
         }
         const std::string earlier = dir.file("small/out.csv");
         std::ofstream(earlier) << "earlier";
         const std::string folder = dir.file("small");
         return Target{earlier, "", "", [earlier, folder] {
                           EXPECT_EQ(ReadFileBytes(earlier), "earlier");
                           EXPECT_TRUE(TemporaryFiles(folder).empty());
                           std::system(("umount " + ShellQuoted(folder)).c_str());
                       }};
     }},
    {"standard output", Outcome::Written, 0,
     [](const TempDir&, const std::string&) {
         return Target{"-", "-", "", {}};
     }},
};

class DecoderOutputTarget : public DecoderCli,
                            public ::testing::WithParamInterface<std::tuple<TargetCase, bool>> {};

std::string TargetTestName(const ::testing::TestParamInfo<std::tuple<TargetCase, bool>>& info) {
    std::string name = std::get<0>(info.param).name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + (std::get<1>(info.param) ? "_all" : "_stored");
}

}  // namespace

// Every kind of output target, in both modes: nothing is destroyed, a link is followed, a
// device or FIFO is written into, a folder or a full file system fails with the reason.
TEST_P(DecoderOutputTarget, NeverDestroysAFile) {
    const auto& [c, all] = GetParam();
    CaptureBuilder capture;
    capture.addTime("2024-05-03 09:00:00");
    AddBeacons(capture, rng, 30);
    const std::string path = Write("pass1.kss", capture);
    const std::string captureBytes = ReadFileBytes(path);
    Target target = c.make(dir, path);
    if (!target.skip.empty()) GTEST_SKIP() << target.skip;

    std::vector<std::string> args = {"-o", target.output, path};
    if (all) args.insert(args.begin(), "--all");
    const RunResult run = RunDecoder(dir, args);
    if (target.check) target.check();

    ExpectUnchanged(path, captureBytes);
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    const std::string csv = WindowCsv({path}, '.');
    switch (c.outcome) {
        case Outcome::RefusedAsCapture:
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_NE(run.err.find("would overwrite the capture file " + path), std::string::npos)
                << run.err;
            EXPECT_EQ(run.out, "");  // refused before anything was read
            break;
        case Outcome::Written:
            EXPECT_EQ(run.exitCode, 0) << run.err;
            if (target.csvAt == "-") {
                EXPECT_EQ(run.out, csv);
                EXPECT_EQ(run.err, "Beacons: 30\nextBeacons: 0\n");
            } else {
                EXPECT_EQ(run.out,
                          "Beacons: 30\nextBeacons: 0\n" + target.output + " has been written\n");
                if (!target.csvAt.empty()) {
                    EXPECT_EQ(ReadFileBytes(target.csvAt), csv);
                }
            }
            break;
        case Outcome::Failed:
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find("cannot write " + target.output + ": " +
                                   std::generic_category().message(c.reason)),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("has been written"), std::string::npos) << run.out;
            if (c.reason == EISDIR) {
                EXPECT_EQ(run.out, "");  // refused before any decoding
            }
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, DecoderOutputTarget,
                         ::testing::Combine(::testing::ValuesIn(kTargets), ::testing::Bool()),
                         TargetTestName);

// --all stops at the first failed write: the rest of the capture is not decoded and the next
// capture not read.
TEST_F(DecoderCli, AllStopsAtTheFirstFailedWrite) {
    const std::string full = DeviceNode(dir, "full", 7);
    if (full.empty()) GTEST_SKIP() << "no device node can be made here";
    CaptureBuilder block;
    AddBeacons(block, rng, 1000);
    {
        std::ofstream big(dir.file("a.kss"), std::ios::binary);
        for (int n = 0; n < 40; ++n) {  // 40 000 beacons, about 3.7 MB: four blocks
            big.write(reinterpret_cast<const char*>(block.bytes().data()),
                      static_cast<std::streamsize>(block.bytes().size()));
        }
    }
    Write("b.kss", block);
    const RunResult run = RunDecoder(dir, {"--all", "-o", full, "a.kss", "b.kss"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(std::generic_category().message(ENOSPC)), std::string::npos) << run.err;
    // One count, for a.kss, short of its 40 000 beacons; b.kss was never read.
    const auto lines = SplitCrLfLines(std::regex_replace(run.out, std::regex("\n"), "\r\n"));
    ASSERT_EQ(lines.size(), 2u) << run.out;
    ASSERT_EQ(lines[0].rfind("Beacons: ", 0), 0u);
    EXPECT_LT(std::stoi(lines[0].substr(9)), 40000) << run.out;
}

// A file size limit (ulimit -f) fails the write like a full disk, with its reason, instead of
// ending the program by SIGXFSZ with its temporary file left behind.
TEST_F(DecoderCli, FileSizeLimitFailsTheWriteAndLeavesNothingBehind) {
    CaptureBuilder capture;
    AddBeacons(capture, rng, 200);  // about 60 KB of CSV
    Write("pass1.kss", capture);
    std::ofstream(dir.file("pass1_beacon.csv")) << "earlier";
    for (const char* mode : {"", "--all "}) {
        const std::string command = "cd " + ShellQuoted(dir.path().string()) +
                                    " && ulimit -f 16 && " + ShellQuoted(kDecoder) + " " + mode +
                                    "pass1.kss >/dev/null 2>" + ShellQuoted(dir.file("err.txt"));
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << mode << status;
        EXPECT_NE(ReadFileBytes(dir.file("err.txt")).find(std::generic_category().message(EFBIG)),
                  std::string::npos)
            << mode << ReadFileBytes(dir.file("err.txt"));
        EXPECT_EQ(ReadFileBytes(dir.file("pass1_beacon.csv")), "earlier") << mode;
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty()) << mode;
    }
}

namespace {

// Starts the decoder with these arguments in dir, standard output and error into files.
pid_t StartDecoder(const TempDir& dir, const std::vector<std::string>& args) {
    const std::string out = dir.file(".run-stdout");
    const std::string err = dir.file(".run-stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
        std::vector<char*> argv = {const_cast<char*>(kDecoder.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(kDecoder.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

// Interrupted while it decodes a large capture, the decoder removes its temporary file, leaves
// the earlier CSV as it was, says so, and ends by the signal.
TEST_F(DecoderCli, InterruptedRunRemovesItsTemporaryFile) {
    CaptureBuilder block;
    AddBeacons(block, rng, 2000);
    {
        std::ofstream big(dir.file("big.kss"), std::ios::binary);
        for (int n = 0; n < 400; ++n) {  // 800 000 beacons, about 74 MB
            big.write(reinterpret_cast<const char*>(block.bytes().data()),
                      static_cast<std::streamsize>(block.bytes().size()));
        }
    }
    struct Case {
        int signal;
        bool all;
        bool json = false;
    };
    for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGTERM, false},
                         Case{SIGINT, false}, Case{SIGTERM, true, true}}) {
        const std::string name =
            std::string(strsignal(c.signal)) + (c.all ? " --all" : "") + (c.json ? " --json" : "");
        const std::string earlier = dir.file(c.json ? "big_beacon.jsonl" : "big_beacon.csv");
        std::ofstream(earlier) << "earlier";
        std::vector<std::string> args = {"big.kss"};
        if (c.all) args.insert(args.begin(), "--all");
        if (c.json) args.insert(args.begin(), "--json");
        const pid_t pid = StartDecoder(dir, args);
        ASSERT_GT(pid, 0);
        // The output is opened before decoding starts: its temporary file shows it has begun.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (TemporaryFiles(dir.path()).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(TemporaryFiles(dir.path()).empty()) << name;
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << name << " " << status;
        EXPECT_EQ(ReadFileBytes(earlier), "earlier") << name;
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty()) << name;
        EXPECT_NE(ReadFileBytes(dir.file(".run-stderr")).find("stopped by a signal"),
                  std::string::npos)
            << name;
    }
}

// Killed outright (kill -9) while --all writes, the decoder can't remove its temporary file; the
// next run of the same output removes it, since its writer is gone.
TEST_F(DecoderCli, TemporaryFileOfAKilledRunIsRemovedByTheNext) {
    CaptureBuilder block;
    AddBeacons(block, rng, 2000);
    {
        std::ofstream big(dir.file("big.kss"), std::ios::binary);
        for (int n = 0; n < 200; ++n) {
            big.write(reinterpret_cast<const char*>(block.bytes().data()),
                      static_cast<std::streamsize>(block.bytes().size()));
        }
    }
    const pid_t killed = StartDecoder(dir, {"--all", "big.kss"});
    ASSERT_GT(killed, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (TemporaryFiles(dir.path()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(killed, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
    ASSERT_EQ(TemporaryFiles(dir.path()).size(), 1u);

    Write("small.kss", block);
    const pid_t next = StartDecoder(dir, {"--all", "-o", "big_beacon.csv", "small.kss"});
    ASSERT_EQ(waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    EXPECT_EQ(SplitCrLfLines(ReadFileBytes(dir.file("big_beacon.csv"))).size(), 2001u);
}
#endif

// Two exports named in any case: the lines of each in time order, a frame that another station
// (or the other file) gave before skipped as a duplicate, skipped lines on stderr per file; the
// CSV is the window's after "Open SatNOGS CSV" of the same files, with and without --all.
TEST_F(DecoderCli, SatnogsExportsWriteWhatTheWindowWrites) {
    std::vector<Bytes> beacons;
    for (int i = 0; i < 4; ++i) beacons.push_back(MakeBeaconFrame(RandomChannelValues(rng)));
    const Bytes extended = MakeDataFrame(kExtendedBeaconFrameSize);
    const std::string week =
        WriteText("week.CSV", SatnogsLine("2026-12-12 20:31:00", beacons[2], "Station_77") +
                                  SatnogsLine("2026-12-12 20:30:00", beacons[1], "Station_77") +
                                  SatnogsLine("2026-12-12 20:30:01", beacons[0], "Station_5") +
                                  "2026-12-12 20:30:0|ABCD||Station_5\n");
    const std::string day = WriteText(
        "day.csv", SatnogsLine("2026-12-12T20:29:02Z", extended, "Station_5", "\r\n") +
                       SatnogsLine("2026-12-12T20:29:01Z", beacons[0], "Station_5", "\r\n") +
                       "no separator\r\n" + "2026-12-12 20:29:00|ABC\r\n");

    const RunResult run = RunDecoder(dir, {week, day});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string output = dir.file("week_beacon.csv");
    EXPECT_EQ(run.out,
              "Beacons: 1\nextBeacons: 1\nduplicates: 0\n"
              "Beacons: 3\nextBeacons: 1\nduplicates: 1\n" +
                  output + " has been written\n");
    EXPECT_EQ(run.err,
              "plovantis-decode: 2 lines could not be read and were skipped. The first is "
              "line 3 of " +
                  day +
                  ": it has no \"|\".\n"
                  "plovantis-decode: 1 line could not be read and was skipped. It is line 4 "
                  "of " +
                  week + ": its time is not of the form YYYY-MM-DD HH:MM:SS.\n");
    const std::string csv = ReadFileBytes(output);
    EXPECT_EQ(csv, WindowSatnogsCsv({week, day}, '.'));
    const auto lines = CsvLines(csv);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].substr(0, 20), "2026-12-12 20:29:01;");  // beacon 0 from day.csv
    EXPECT_EQ(lines[2].substr(0, 20), "2026-12-12 20:30:00;");
    EXPECT_EQ(lines[3].substr(0, 20), "2026-12-12 20:31:00;");

    const RunResult all = RunDecoder(dir, {"--all", "-o", "all.csv", day, week});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, run.out.substr(0, run.out.find(output)) + "all.csv has been written\n");
    EXPECT_EQ(all.err, run.err);
    EXPECT_EQ(ReadFileBytes(dir.file("all.csv")), csv);
}

// The format follows the name (".csv" in any case) unless --format names it for every file; a
// load may mix both, and only an export gets its duplicates line.
TEST_F(DecoderCli, FormatByNameOrByOption) {
    const Bytes beacon = MakeBeaconFrame(RandomChannelValues(rng));
    CaptureBuilder capture;
    capture.addTime("2026-12-12 20:00:00").add(beacon);
    const std::string kss = Write("a.kss", capture);
    const std::string kissNamedCsv = Write("k.csv", capture);
    const std::string exportText = SatnogsLine("2026-12-12 20:00:00", beacon);
    const std::string csv = WriteText("b.csv", exportText);
    const std::string txt = WriteText("e.txt", exportText);
    const std::string oneBeacon = WindowCsv({kss}, '.');
    ASSERT_EQ(CsvLines(oneBeacon).size(), 2u);

    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string csv;
        int exitCode;
    };
    const Case cases[] = {
        {{"-o", "o.csv", csv, kss},
         "Beacons: 1\nextBeacons: 0\nBeacons: 2\nextBeacons: 0\nduplicates: 0\n",
         WindowCsv({kss, kss}, '.'),
         0},
        {{"-o", "o.csv", "--format", "satnogs", txt},
         "Beacons: 1\nextBeacons: 0\nduplicates: 0\n",
         oneBeacon,
         0},
        {{"-o", "o.csv", "--format=kiss", kissNamedCsv},
         "Beacons: 1\nextBeacons: 0\n",
         oneBeacon,
         0},
        // An export read as a capture finds no beacon: the header-only CSV, and exit status 3.
        {{"-o", "o.csv", "--format", "kiss", csv},
         "Beacons: 0\nextBeacons: 0\n",
         WindowCsv({}, '.'),
         3},
    };
    for (const Case& c : cases) {
        const RunResult run = RunDecoder(dir, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args[2];
        EXPECT_EQ(run.out, c.out + "o.csv has been written\n") << c.args[2];
        EXPECT_EQ(ReadFileBytes(dir.file("o.csv")), c.csv) << c.args[2];
    }
}

// Files in which no beacon was found: a warning each on standard error (with a hint when the file
// reads as the other format), the CSV still written, and exit status 3 when the whole run found
// no beacon; a file that could not be read makes it 1.
TEST_F(DecoderCli, FilesWithoutBeaconsAreNamedAndARunWithoutAnyExitsWith3) {
    const Bytes beacon = MakeBeaconFrame(RandomChannelValues(rng));
    CaptureBuilder good;
    good.addTime("2026-12-12 20:00:00").add(beacon);
    const std::string kss = Write("good.kss", good);
    const std::string exportAsTxt =
        WriteText("export.txt", SatnogsLine("2026-12-12 20:00:00", beacon));
    const std::string notes = WriteText("notes.txt", "pass of Tuesday\nnothing heard\n");
    CaptureBuilder kissAsCsv;
    kissAsCsv.addTime("2026-12-12 20:00:00").add(beacon);
    const std::string captureNamedCsv = Write("capture.csv", kissAsCsv);
    const std::string missing = dir.file("missing.kss");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> warnedFiles;  // each named once with "no beacon was found"
        const char* hint;                      // in the warning, when not null
    };
    const Case cases[] = {
        {"ExportReadAsCapture",
         {"-o", "o.csv", exportAsTxt},
         3,
         {exportAsTxt},
         "reads as a SatNOGS export"},
        {"PlainText", {"-o", "o.csv", notes}, 3, {notes}, nullptr},
        {"CaptureReadAsExport",
         {"-o", "o.csv", captureNamedCsv},
         3,
         {captureNamedCsv},
         "reads as a KISS capture"},
        {"AllMode", {"--all", "-o", "o.csv", notes}, 3, {notes}, nullptr},
        {"OneGoodFileIsEnough", {"-o", "o.csv", notes, kss}, 0, {notes}, nullptr},
        {"UnreadableWinsOver3", {"-o", "o.csv", notes, missing}, 1, {notes}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = RunDecoder(dir, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.out.find("o.csv has been written"), std::string::npos) << run.out;
        for (const std::string& file : c.warnedFiles) {
            EXPECT_NE(run.err.find(file + ": no beacon was found in it."), std::string::npos)
                << run.err;
        }
        if (c.hint != nullptr) {
            EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.err.find(kss + ": no beacon"), std::string::npos) << run.err;
    }
}
