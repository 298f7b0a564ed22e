// plovantis-decode --archive: the lines it prints, the export against --all, passes, backup,
// forget, a kill at any moment during an import, and two importing processes at once.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "archive/Archive.h"
#include "input/LiveCapture.h"
#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/SampleValues.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>
#endif

using namespace plovantis;
using namespace plovantis::test;

namespace {

// The decoder under test lies below the build directory given by PLOVANTIS_BINARY_DIR.
const std::string kDecoder = std::string(PLOVANTIS_BINARY_DIR) + "/cli/plovantis-decode";
constexpr std::int64_t kT1 = 1797105600;  // 2026-12-12 20:00:00

// Returns the first column of the first row as an integer, or -1 when the query gives no row. The
// database is opened read-only, so counting never changes the file.
std::int64_t Count(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    const std::int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

// Returns the first column of the first row as text, or SQLite's error message when there is no
// row, so a failed check shows its reason in the assertion.
std::string Text(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    std::string text = sqlite3_step(stmt) == SQLITE_ROW
                           ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))
                           : sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return text;
}

// Each test gets its own temporary directory, holding the archive path station.sqlite. The child's
// standard output and error go to files there, and each run overwrites them.
class CliArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "runs the decoder as a child process (POSIX)";
#endif
    }
    struct Run {
        int exitCode;
        std::string out;
        std::string err;
    };
    // run prepends the decoder to the arguments, while runProgram takes a full argv. Both wait
    // with a limit of 120, then read both output files back.
    Run run(std::vector<std::string> args) {
        args.insert(args.begin(), kDecoder);
        return runProgram(args);
    }
    Run runProgram(const std::vector<std::string>& argv) {
        ChildProcess child;
        EXPECT_TRUE(child.start(argv, dir.file("out.txt"), dir.file("err.txt")));
        const int code = child.wait(120);
        return {code, ReadFileBytes(dir.file("out.txt")), ReadFileBytes(dir.file("err.txt"))};
    }
    // Beacon i is NumberedBeacon(i), preceded by the time kT1 + i unless withTimes is false.
    // Captures with disjoint ranges therefore share no frame.
    std::string capture(const std::string& name, std::uint32_t first, std::uint32_t count,
                        bool withTimes = true) {
        CaptureBuilder builder;
        for (std::uint32_t i = first; i < first + count; ++i) {
            if (withTimes) builder.addTime(UtcTimeText(kT1 + i));
            builder.add(NumberedBeacon(i));
        }
        const std::string path = dir.file(name);
        EXPECT_TRUE(builder.writeTo(path));
        return path;
    }
    TempDir dir;
    std::string archive = dir.file("station.sqlite");
};

TEST_F(CliArchiveTest, ImportSaysPerFileWhatItBroughtAndFailsForAnUnreadableFile) {
    const std::string sample = SamplePath("sample-pass.kss");
    const std::string untimed = capture("untimed.kss", 0, 2, false);
    const std::string missing = dir.file("missing.kss");
    // The missing file makes the exit code 1, yet the two readable files are still imported and
    // reported. The untimed capture's beacons are counted as without a time.
    const Run first = run({"--archive", archive, "--import", sample, missing, untimed});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.out, sample + ": 120 beacons, 120 new, 12 extended beacons\n" + untimed +
                             ": 2 beacons, 2 new, 2 without a time\n");
    EXPECT_NE(first.err.find("cannot read " + missing), std::string::npos) << first.err;
    // Importing the same sample again finds all 120 beacons already archived, so none is new; this
    // also shows that --format kiss reads the same capture.
    const Run again = run({"--archive", archive, "--import", "--format", "kiss", sample});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, sample + ": 120 beacons, 0 new, 12 extended beacons\n");
}

// Archived alone, a capture in time order comes back as the very bytes --all writes.
#ifndef _WIN32
// An import on a terminal says how far it has come on standard error, a line per file at least
// and a last one at 100 %; into a file (a script's log) it says nothing of the kind.
TEST_F(CliArchiveTest, ImportShowsItsProgressOnATerminalOnly) {
    const std::vector<std::string> files = {SamplePath("sample-pass.kss"), capture("a.kss", 0, 2),
                                            capture("b.kss", 10, 3)};
    std::vector<std::string> args = {kDecoder, "--archive", archive, "--import"};
    args.insert(args.end(), files.begin(), files.end());

    int master = -1;
    int slave = -1;
    // The child's standard error is the slave side of a pseudo-terminal, so it sees a terminal,
    // while its standard output still goes to a file.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ChildProcess child;
    ASSERT_TRUE(child.start(args, dir.file("out.txt"), ttyname(slave)));
    EXPECT_EQ(child.wait(120), 0);
    std::string said;
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    // Reading stops once 200 ms pass without data, or when read fails or returns nothing; the
    // child has already exited by then.
    while (poll(&ready, 1, 200) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    close(slave);

    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = said.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = said.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the terminal's line end
        lines.push_back(line);
    }
    // Every line on the terminal must be a progress line, its percentage must never fall, and each
    // of the file counts 1, 2 and 3 must appear at least once.
    const std::regex progress(R"(import: (\d)/3 files, (\d+) frames, (\d+) %)");
    std::vector<int> filesDone;
    int lastPercent = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, progress)) << said;
        filesDone.push_back(std::stoi(m[1]));
        EXPECT_GE(std::stoi(m[3]), lastPercent) << said;
        lastPercent = std::stoi(m[3]);
    }
    for (const int file : {1, 2, 3})
        EXPECT_NE(std::find(filesDone.begin(), filesDone.end(), file), filesDone.end()) << said;
    ASSERT_FALSE(lines.empty());
    // Every data frame read: the sample's 136 (beacons, extended beacons and others) and five.
    EXPECT_EQ(lines.back(), "import: 3/3 files, 141 frames, 100 %");
    // The per-file lines on standard output are as they always were.
    EXPECT_EQ(ReadFileBytes(dir.file("out.txt")),
              files[0] + ": 120 beacons, 120 new, 12 extended beacons\n" + files[1] +
                  ": 2 beacons, 2 new\n" + files[2] + ": 3 beacons, 3 new\n");

    // The same arguments without the decoder path, because run adds it again. Standard error now
    // goes to a file, so no progress line may appear.
    const Run toFile = run(std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(toFile.exitCode, 0);
    EXPECT_EQ(toFile.err.find("import:"), std::string::npos) << toFile.err;
}
#endif

TEST_F(CliArchiveTest, ExportOfACaptureArchivedAloneIsWhatAllWrites) {
    const std::string sample = SamplePath("sample-pass.kss");
    ASSERT_EQ(run({"--archive", archive, "--import", sample}).exitCode, 0);
    // The comparison is repeated for both decimal points, so the export must follow
    // --decimal-point just as --all does.
    for (const char* point : {".", ","}) {
        SCOPED_TRACE(point);
        ASSERT_EQ(
            run({"--all", "--decimal-point", point, "-o", dir.file("all.csv"), sample}).exitCode,
            0);
        const Run exported = run({"--archive", archive, "--export", "--decimal-point", point});
        EXPECT_EQ(exported.exitCode, 0) << exported.err;
        // Without -o, the export is named after the archive: station.sqlite gives
        // station_beacon.csv in the same folder. The beacon count goes to standard error, so
        // standard output holds only the path.
        EXPECT_EQ(exported.out, dir.file("station_beacon.csv") + " has been written\n");
        EXPECT_EQ(exported.err, "120 beacons\n");
        EXPECT_EQ(ReadFileBytes(dir.file("station_beacon.csv")),
                  ReadFileBytes(dir.file("all.csv")));
    }
    // --json: the JSON Lines of --all, under the name beside the CSV's.
    ASSERT_EQ(run({"--all", "--json", "-o", dir.file("all.jsonl"), sample}).exitCode, 0);
    const Run json = run({"--archive", archive, "--export", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, dir.file("station_beacon.jsonl") + " has been written\n");
    EXPECT_EQ(ReadFileBytes(dir.file("station_beacon.jsonl")),
              ReadFileBytes(dir.file("all.jsonl")));
    // Both ends inclusive: the sample's beacons come every 7.5 s from 20:00:00.
    const Run range = run({"--archive", archive, "--export", "--from", "2026-12-12 20:00:15",
                           "--to", "2026-12-12 20:00:30", "-o", "-"});
    // The result is the header line plus the beacons 15, 22.5 and 30 s after the first; "-o -"
    // writes the CSV to standard output.
    EXPECT_EQ(SplitCrLfLines(range.out).size(), 1u + 3u);
    const Run empty = run({"--archive", archive, "--export", "--from", "2030-01-01 00:00:00", "-o",
                           dir.file("empty.csv")});
    // A range with no beacon still succeeds and writes only the header.
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.err, "0 beacons\n");
    EXPECT_EQ(SplitCrLfLines(ReadFileBytes(dir.file("empty.csv"))).size(), 1u);
    const Run wrong = run({"--archive", archive, "--export", "--from", "2026-12-12"});
    // A --from value without a time of day is a usage error, exit code 2.
    EXPECT_EQ(wrong.exitCode, 2);
}

TEST_F(CliArchiveTest, PassesOfOurStationAndTheOthersBackupAndForget) {
    const std::string sample = SamplePath("sample-pass.kss");
    const std::string exported = SamplePath("sample-pass-satnogs.csv");
    // --station names this capture's station. The exported CSV brings receptions of two other
    // stations, and each station gets its own pass line with first time, last time and count.
    ASSERT_EQ(
        run({"--archive", archive, "--station", "DL0ABC", "--import", sample, exported}).exitCode,
        0);
    const Run passes = run({"--archive", archive, "--passes"});
    EXPECT_EQ(passes.exitCode, 0);
    EXPECT_EQ(passes.out,
              "2026-12-12 20:00:00, 2026-12-12 20:14:52, 120, DL0ABC\n"
              "2026-12-12 20:00:00, 2026-12-12 20:11:07, 90, Station_1207-JO62qm\n"
              "2026-12-12 20:03:07, 2026-12-12 20:14:52, 95, Station_2214-JN58td\n");
    const Run backup = run({"--archive", archive, "--backup", dir.file("copy.sqlite")});
    EXPECT_EQ(backup.exitCode, 0);
    EXPECT_EQ(backup.out, dir.file("copy.sqlite") + " has been written\n");
    // The copy holds the capture's 132 receptions, which are 120 beacons and 12 extended beacons,
    // plus the export's 204.
    EXPECT_EQ(Count(dir.file("copy.sqlite"), "SELECT count(*) FROM receptions"), 132 + 204);
    const Run forget = run({"--archive", archive, "--forget", exported});
    EXPECT_EQ(forget.out, exported + ": 204 receptions and 0 frames forgotten\n");
    // Forgetting the export removes its 204 receptions and leaves the capture's 132.
    EXPECT_EQ(Count(archive, "SELECT count(*) FROM receptions"), 132);
    // A source the archive never had (a typo) is no success.
    const Run typo = run({"--archive", archive, "--forget", "/typo"});
    EXPECT_EQ(typo.exitCode, 1);
    EXPECT_EQ(typo.out, "");
    EXPECT_NE(typo.err.find("/typo is not a source in the archive"), std::string::npos) << typo.err;
}

// The archive named as the output, the capture, a file read or the copy, by its own path or
// through a link, is refused before anything is opened, and stays exactly as it was.
TEST_F(CliArchiveTest, ArchiveIsNeverAnotherFileOfTheRun) {
    const std::string pass = capture("pass.kss", 0, 5);
    // The archive first holds 5 frames. Two links and two copies then name it by other paths,
    // including paths the run would write by default.
    ASSERT_EQ(run({"--archive", archive, "--import", pass}).exitCode, 0);
    const std::string symbolic = dir.file("symbolic.sqlite");
    const std::string hard = dir.file("hard.sqlite");
    std::filesystem::create_symlink(archive, symbolic);
    std::filesystem::create_hard_link(archive, hard);
    // Named after the CSV that a load of "a.kss" writes without -o.
    const std::string defaultCsv = dir.file("a_beacon.csv");
    std::filesystem::copy_file(archive, defaultCsv);
    const std::string a = capture("a.kss", 10, 2);
    // A daily capture's name for a day.
    const std::string daily = dir.file("station-2026-12-13.kss");
    std::filesystem::copy_file(archive, daily);
    struct Case {
        const char* name;
        std::string archive;
        std::vector<std::string> args;
    };
    const std::string peer = "127.0.0.1:1";
    const Case cases[] = {
        {"export -o", archive, {"--export", "-o", archive}},
        {"export -o symbolic link", archive, {"--export", "-o", symbolic}},
        {"export -o hard link", archive, {"--export", "-o", hard}},
        {"export -o its WAL", archive, {"--export", "-o", archive + "-wal"}},
        {"load -o", archive, {"-o", archive, pass}},
        {"load --all -o", symbolic, {"--all", "-o", hard, pass}},
        {"load's default output", defaultCsv, {a}},
        {"load of the archive", archive, {"-o", dir.file("o.csv"), hard}},
        {"import of the archive", archive, {"--import", symbolic}},
        {"backup onto a hard link", archive, {"--backup", hard}},
        {"live capture", archive, {"--kiss-tcp", peer, "--capture", hard}},
        {"live -o", archive, {"--kiss-tcp", peer, "--capture", dir.file("c.kss"), "-o", archive}},
        {"live daily capture",
         daily,
         {"--kiss-tcp", peer, "--capture", dir.file("station.kss"), "--rotate", "daily"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = ReadFileBytes(c.archive);
        std::vector<std::string> args = {"--archive", c.archive};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Run result = run(args);
        // Each case must exit with 2, and the message must name the archive path as given. Nothing
        // may appear on standard output, the archive's bytes must not change, and the "live -o"
        // case must not even create its capture file.
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("the archive " + c.archive), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFileBytes(c.archive), before);
        EXPECT_FALSE(std::filesystem::exists(dir.file("c.kss")));
    }
    // After all the refusals, the archive still holds exactly the 5 frames of the first import.
    EXPECT_EQ(Count(archive, "SELECT count(*) FROM frames"), 5);
}

// An archive on a read-only medium: SQLite can't make the -shm that readers share with
// writers there. The read-only commands read the file as it stands and say so. The medium is a
// read-only bind mount in a mount namespace of the test's own (root only).
TEST_F(CliArchiveTest, ArchiveOnAReadOnlyMediumIsReadAsItStands) {
    const std::string media = dir.file("media");
    std::filesystem::create_directory(media);
    const std::string onMedia = media + "/station.sqlite";
    // Written and closed: no -wal or -shm is left beside it (a reader would leave them).
    ASSERT_EQ(run({"--archive", onMedia, "--import", SamplePath("sample-pass.kss")}).exitCode, 0);
    // The medium must hold no -shm file, because SQLite cannot create one there.
    ASSERT_FALSE(std::filesystem::exists(onMedia + "-shm"));
    // What the export of that capture archived alone gives.
    ASSERT_EQ(run({"--all", "-o", dir.file("all.csv"), SamplePath("sample-pass.kss")}).exitCode, 0);
    {
        ChildProcess probe;
        // This probes whether unshare -m works for this user; if it does not, the test is skipped
        // rather than failed.
        probe.start({"/usr/bin/unshare", "-m", "true"}, dir.file("out.txt"), dir.file("err.txt"));
        if (probe.wait(20) != 0) GTEST_SKIP() << "no mount namespace for this user";
    }
    // In a new mount namespace, media is bound onto itself and remounted read-only before the
    // command runs. sh -c takes the argument after the script as $0, so $0 is the media folder,
    // and the read-only mount exists only inside that namespace.
    const auto onReadOnlyMedium = [&](const std::string& command) {
        return runProgram(
            {"/usr/bin/unshare", "-m", "sh", "-c",
             "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && " + command, media});
    };
    const std::string decoder = "\"" + kDecoder + "\" --archive \"$0/station.sqlite\" ";
    const Run exported =
        onReadOnlyMedium(decoder + "--export -o \"" + dir.file("read-only.csv") + "\"");
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    // The export must succeed and mention the read-only medium on standard error, and its CSV must
    // equal the --all output of the same capture.
    EXPECT_NE(exported.err.find("read-only medium"), std::string::npos) << exported.err;
    EXPECT_EQ(ReadFileBytes(dir.file("read-only.csv")), ReadFileBytes(dir.file("all.csv")));
    const Run passes = onReadOnlyMedium(decoder + "--passes");
    EXPECT_EQ(passes.exitCode, 0) << passes.err;
    // A capture imported without --station is listed under "local".
    EXPECT_EQ(passes.out, "2026-12-12 20:00:00, 2026-12-12 20:14:52, 120, local\n");
}

// Any load with --archive: the CSV as before, and the frames in the archive.
TEST_F(CliArchiveTest, LoadWithArchiveWritesTheSameCsv) {
    const std::string sample = SamplePath("sample-pass.kss");
    ASSERT_EQ(run({"-o", dir.file("plain.csv"), sample}).exitCode, 0);
    const Run archived = run({"--archive", archive, "-o", dir.file("archived.csv"), sample});
    EXPECT_EQ(archived.exitCode, 0) << archived.err;
    EXPECT_EQ(ReadFileBytes(dir.file("archived.csv")), ReadFileBytes(dir.file("plain.csv")));
    // The 132 frames are the sample's 120 beacons and 12 extended beacons.
    EXPECT_EQ(Count(archive, "SELECT count(*) FROM frames"), 132);
}

// A load that finds no beacon says so and ends with 3 with the archive as without it, and the
// archive's own import does the same.
TEST_F(CliArchiveTest, LoadOrImportWithoutBeaconsWarnsAndExitsWith3) {
    const std::string notes = dir.file("notes.txt");
    { std::ofstream(notes, std::ios::binary) << "pass of Tuesday\nnothing heard\n"; }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        bool warned;
    };
    const Case cases[] = {
        {"Store", {"--archive", archive, "-o", dir.file("o.csv"), notes}, 3, true},
        {"All", {"--archive", archive, "--all", "-o", dir.file("o.csv"), notes}, 3, true},
        {"Import", {"--archive", archive, "--import", notes}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // The warning names the file, and it must appear for the plain load, for --all and for the
        // import alike.
        EXPECT_EQ(result.err.find(notes + ": no beacon was found in it.") != std::string::npos,
                  c.warned)
            << result.err;
    }
}

TEST_F(CliArchiveTest, NewerArchiveIsRefusedUntouched) {
    ASSERT_EQ(run({"--archive", archive, "--import", SamplePath("sample-pass.kss")}).exitCode, 0);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(archive.c_str(), &db), SQLITE_OK);
        // An archive first written by the decoder is given a user_version that the decoder must
        // refuse as newer.
        sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::string before = ReadFileBytes(archive);
    const std::string sample = SamplePath("sample-pass.kss");
    // The import, the --all load and the export are each refused with exit code 1, and the archive
    // keeps exactly its bytes.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--archive", archive, "--import", sample},
          std::vector<std::string>{"--archive", archive, "--all", "-o", dir.file("x.csv"), sample},
          std::vector<std::string>{"--archive", archive, "--export"}}) {
        const Run refused = run(args);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("newer version"), std::string::npos) << refused.err;
        EXPECT_EQ(ReadFileBytes(archive), before);
    }
}

// Killed at any moment: the file is sound, holds what was committed, and the same import run
// again completes it without a duplicate.
TEST_F(CliArchiveTest, KillDuringAnImportLeavesASoundArchiveThatTheNextImportCompletes) {
    constexpr std::uint32_t kBeacons = 80000;
    const std::string big = capture("big.kss", 0, kBeacons);
    for (const int delayMs : {30, 120, 300, 600}) {
        SCOPED_TRACE(delayMs);
        // Each delay starts again from no archive, removing the -wal and -shm files beside it as
        // well.
        std::filesystem::remove(archive);
        std::filesystem::remove(archive + "-wal");
        std::filesystem::remove(archive + "-shm");
        ChildProcess child;
        ASSERT_TRUE(child.start({kDecoder, "--archive", archive, "--import", big},
                                dir.file("out.txt"), dir.file("err.txt")));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
#ifndef _WIN32
        // SIGKILL gives the decoder no chance to finish or clean up. Without _WIN32 being
        // undefined no signal is sent, and the child simply runs to its end.
        child.signal(SIGKILL);
#endif
        child.wait();
        // Killed early, there may be no file yet, or one without a schema: sound too.
        if (std::filesystem::exists(archive)) {
            // A sound file gives the single row "ok".
            EXPECT_EQ(Text(archive, "PRAGMA integrity_check"), "ok");
        }
        const Run again = run({"--archive", archive, "--import", big});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        // After the rerun, frames and receptions both number exactly kBeacons, and as many
        // distinct frame contents exist, so no frame is stored twice.
        EXPECT_EQ(Count(archive, "SELECT count(*) FROM frames"), kBeacons);
        EXPECT_EQ(Count(archive, "SELECT count(*) FROM receptions"), kBeacons);
        EXPECT_EQ(Count(archive, "SELECT count(DISTINCT bytes) FROM frames"), kBeacons);
    }
}

TEST_F(CliArchiveTest, TwoProcessesImportingAtOnceLoseNothing) {
    constexpr std::uint32_t kEach = 60000;
    const std::string first = capture("first.kss", 0, kEach);
    const std::string second = capture("second.kss", kEach, kEach);
    ChildProcess a, b;
    // Both children start before either is waited on, so they import at the same time. Their
    // beacon ranges are disjoint, so the totals must be the sum of both.
    ASSERT_TRUE(a.start({kDecoder, "--archive", archive, "--import", first}, dir.file("a.txt"),
                        dir.file("a.err")));
    ASSERT_TRUE(b.start({kDecoder, "--archive", archive, "--import", second}, dir.file("b.txt"),
                        dir.file("b.err")));
    EXPECT_EQ(a.wait(120), 0) << ReadFileBytes(dir.file("a.err"));
    EXPECT_EQ(b.wait(120), 0) << ReadFileBytes(dir.file("b.err"));
    EXPECT_EQ(Count(archive, "SELECT count(*) FROM frames"), 2 * kEach);
    EXPECT_EQ(Count(archive, "SELECT count(*) FROM receptions"), 2 * kEach);
}

}  // namespace
