// plovantis-decode and the network's database (played by LocalSatnogsServer on 127.0.0.1): the
// upload queue filled by --import --queue-upload and sent by --send-queue (a dry run first), the
// fetch against an import of the same range's export, the options' refusals, and a live
// reception with --upload that the server fails in every way and a SIGKILL cuts: every frame
// received reaches the server, none twice except where an answer was lost.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "input/FrameTap.h"
#include "input/LiveCapture.h"
#include "network/TelemetryForm.h"
#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/LocalKissServer.h"
#include "support/LocalSatnogsServer.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <signal.h>
#endif

using namespace plovantis;
using namespace plovantis::test;

namespace {

const std::string kDecoder = std::string(PLOVANTIS_BINARY_DIR) + "/cli/plovantis-decode";
// The base time in Unix seconds for every built capture and every served frame. Offsets such as
// kT1 + i give one second per beacon.
constexpr std::int64_t kT1 = 1797105600;  // 2026-12-12 20:00:00

// Splits on '\n' and drops the separators. A trailing newline adds no empty last element, and
// empty text gives no lines. For example, "a\nb\n" and "a\nb" both give {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// Each test gets its own data directory, its own config directory for the decoder, and a
// LocalSatnogsServer that the decoder reaches through --satnogs-url or conf.ini.
class CliSatnogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "runs the decoder as a child process (POSIX)";
#else
        // The decoder's conf.ini and token file are the test's own; the back-off is short.
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // Tests that need a token set one themselves, so a token left in the test's own
        // environment never reaches the decoder.
        unsetenv("PLOVANTIS_SATNOGS_TOKEN");
        // conf.ini is read from the plovantis directory under XDG_CONFIG_HOME, so the directory
        // must exist before writeConf opens the file there.
        std::filesystem::create_directories(config.file("plovantis"));
        // The server throttles as the database does, in a minute of 0.25 s, and the fetch is
        // paced to it at the same scale (10.5 s for 60 s would be 0.044 s).
        writeConf("");
        // 0.25 is the length the server gives a minute, which matches the 0.05 fetch interval
        // written just above.
        server.throttleAsTheDatabase(0.25);
#endif
    }
    // The environment is shared by the whole test binary. Leaving these variables set would send
    // later tests to a config directory that has been removed.
    void TearDown() override {
#ifndef _WIN32
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("PLOVANTIS_SATNOGS_TOKEN");
#endif
    }
    // The ofstream truncates, so each call replaces conf.ini. The fixed retry and fetch settings
    // always come first and more is appended once. The short back-off bounds keep each retry wait
    // in a test under a second.
    void writeConf(const std::string& more) {
        std::ofstream(config.file("plovantis/conf.ini"))
            << "SATNOGS_RETRY_MIN=0.05\nSATNOGS_RETRY_MAX=0.2\nSATNOGS_FETCH_INTERVAL=0.05\n"
            << more;
    }
    struct Run {
        int exitCode;
        std::string out;
        std::string err;
    };
    // The same out.txt and err.txt are overwritten by every run. Their contents are read into the
    // returned Run before the next run starts. A failed start is only an EXPECT, so the exit code
    // that wait returns is still checked by the caller.
    Run run(std::vector<std::string> args, double seconds = 60) {
        args.insert(args.begin(), kDecoder);
        ChildProcess child;
        EXPECT_TRUE(child.start(args, dir.file("out.txt"), dir.file("err.txt")));
        const int code = child.wait(seconds);
        return {code, ReadFileBytes(dir.file("out.txt")), ReadFileBytes(dir.file("err.txt"))};
    }
    // The station, position, NORAD id and server address are given as options, so conf.ini needs
    // none of them. The longitude -8.95564 is what the upload later shows as "8.95564W".
    std::vector<std::string> settings() const {
        return {"--station", "DL1ABC",  "--latitude", "49.73145",      "--longitude",
                "-8.95564",  "--norad", "99999",      "--satnogs-url", server.url()};
    }
    // Appends the settings after args, so it works both for decoder arguments and for a full
    // command that starts with kDecoder, as startReceiver passes.
    std::vector<std::string> with(std::vector<std::string> args) const {
        const std::vector<std::string> s = settings();
        args.insert(args.end(), s.begin(), s.end());
        return args;
    }
    // Writes one time record and then beacon i, at kT1 + i, for each i. For example, capture(name,
    // 2, 4) holds beacons 2 to 5 at kT1+2 to kT1+5 and shares beacons 2 and 3 with capture(name,
    // 0, 4). Returns the file's path.
    std::string capture(const std::string& name, std::uint32_t first, std::uint32_t count) {
        CaptureBuilder builder;
        for (std::uint32_t i = first; i < first + count; ++i) {
            builder.addTime(UtcTimeText(kT1 + i)).add(NumberedBeacon(i));
        }
        const std::string path = dir.file(name);
        EXPECT_TRUE(builder.writeTo(path));
        return path;
    }

    TempDir dir;
    TempDir config;
    LocalSatnogsServer server;
    // Initialised from dir, which works only because dir is declared before it: members are built
    // in declaration order.
    std::string archive = dir.file("station.sqlite");
};

TEST_F(CliSatnogsTest, QueuedCapturesAreShownByADryRunThenSentOnceInOrder) {
    const std::string pass = capture("pass.kss", 0, 4);
    const std::string exported = dir.file("export.csv");
    // A one-line SatNOGS export holding beacon 50 at kT1+50, heard by another station.
    std::ofstream(exported) << SatnogsLine(UtcTimeText(kT1 + 50), NumberedBeacon(50), "F4XYZ");
    const Run import = run({"--archive", archive, "--import", "--queue-upload", pass, exported});
    EXPECT_EQ(import.exitCode, 0) << import.err;
    // The export's frame is archived and counted as new, but its line has no "queued" part.
    EXPECT_EQ(Lines(import.out),
              (std::vector<std::string>{pass + ": 4 beacons, 4 new, 4 queued for upload",
                                        exported + ": 1 beacons, 1 new"}));
    EXPECT_NE(
        import.err.find(exported + " is a SatNOGS export: its frames are archived, not queued"),
        std::string::npos)
        << import.err;
    // The same capture again, and a longer one over it: only frames never queued.
    const Run again = run(
        {"--archive", archive, "--import", "--queue-upload", pass, capture("longer.kss", 2, 4)});
    // The same four frames are already archived, so none of them is queued again.
    EXPECT_NE(again.out.find(": 4 beacons, 0 new, 0 queued for upload"), std::string::npos);
    // longer.kss holds beacons 2 to 5. Beacons 2 and 3 came from pass.kss, so only 4 and 5 are
    // new. That leaves 4 + 2 = 6 frames queued.
    EXPECT_NE(again.out.find(": 4 beacons, 2 new, 2 queued for upload"), std::string::npos);

    // The dry run prints one request line per queued frame, and the server sees no request.
    const Run dry = run(with({"--archive", archive, "--send-queue", "--dry-run"}));
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    const std::vector<std::string> requests = Lines(dry.out);
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_NE(dry.err.find("6 frames queued; nothing was sent"), std::string::npos) << dry.err;

    const Run sent = run(with({"--archive", archive, "--send-queue"}));
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    const std::vector<StoredUpload> uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 6u);
    std::vector<std::string> expectedOut;
    // Queue order is the four frames of pass.kss and then beacons 4 and 5 of longer.kss, so i is
    // both the beacon number and its second after kT1.
    for (std::uint32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // What the dry run showed is what went, byte for byte, in the order queued.
        EXPECT_EQ(requests[i], "POST " + server.url() + "/api/telemetry/ " + uploads[i].body);
        EXPECT_EQ(uploads[i].fields.at("frame"), SatnogsHex(NumberedBeacon(i)));
        EXPECT_EQ(uploads[i].fields.at("timestamp"), IsoTimestamp((kT1 + i) * 1000));
        EXPECT_EQ(uploads[i].fields.at("longitude"), "8.95564W");
        EXPECT_EQ(uploads[i].fields.at("source"), "DL1ABC");
        // Each 90-byte upload is reported as one line at the frame's reception time.
        expectedOut.push_back(UtcTimeText(kT1 + i) + " sent, 90 bytes");
    }
    EXPECT_EQ(Lines(sent.out), expectedOut);
    // A second send finds the queue empty: exit 0, nothing printed, and the server still holds 6
    // uploads, so nothing went twice.
    const Run nothing = run(with({"--archive", archive, "--send-queue"}));
    EXPECT_EQ(nothing.exitCode, 0);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(server.uploads().size(), 6u);
}

// --send-queue that cannot empty the queue: exit 1, and why.
TEST_F(CliSatnogsTest, SendQueueThatCannotFinishSaysWhatIsStillQueued) {
    ASSERT_EQ(
        run({"--archive", archive, "--import", "--queue-upload", capture("p.kss", 0, 3)}).exitCode,
        0);
    server.goDown();
    // --upload-timeout bounds how long the decoder keeps trying the downed server. The message
    // names how many frames are left and the limit, 1.5 s.
    const Run down = run(with({"--archive", archive, "--send-queue", "--upload-timeout", "1.5"}));
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_NE(down.err.find("3 frames still queued after 1.5 s"), std::string::npos) << down.err;
    server.comeUp();

    // No latitude, longitude or NORAD id comes from the options or from conf.ini, so the queue
    // waits and the decoder names what it needs.
    const Run missing = run({"--archive", archive, "--send-queue", "--station", "DL1ABC",
                             "--satnogs-url", server.url(), "--upload-timeout", "5"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("waits for LATITUDE, LONGITUDE, NORAD_ID in conf.ini (or "
                               "--latitude, --longitude, --norad)"),
              std::string::npos)
        << missing.err;
    // Checked after both runs above: no request reached the server in either of them.
    EXPECT_EQ(server.requestCount(), 0);

    // A rejection ends nothing: it is said, kept, and the queue is empty after it.
    server.failNext({ServerFault::kBadRequest});
    // Only the first request is answered with HTTP 400. The frame at kT1 is reported and leaves
    // the queue, and the other two go, so two lines are printed and the exit code is 0.
    const Run rejected = run(with({"--archive", archive, "--send-queue"}));
    EXPECT_EQ(rejected.exitCode, 0) << rejected.err;
    EXPECT_NE(rejected.err.find("2026-12-12 20:00:00 was rejected: HTTP 400"), std::string::npos)
        << rejected.err;
    EXPECT_EQ(Lines(rejected.out).size(), 2u);
}

TEST_F(CliSatnogsTest, WrongCommandLinesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Every row must exit 2 with the given text. The check after the loop shows that even rows
    // that name --archive are refused before the archive file is created.
    const std::vector<Case> cases = {
        {{"--kiss-tcp", "127.0.0.1:8001", "--capture", dir.file("c.kss"), "--upload"},
         "--upload needs --archive FILE"},
        {{"--archive", archive, "--upload", dir.file("c.kss")}, "--upload is for live reception"},
        {{"--archive", archive, "--send-queue", "--latitude", "49,5"}, "--latitude: \"49,5\""},
        {{"--archive", archive, "--send-queue", "--longitude", "181"}, "--longitude: \"181\""},
        {{"--archive", archive, "--send-queue", "--norad", "x"}, "--norad: \"x\""},
        {{"--archive", archive, "--send-queue", "--satnogs-url", "ftp://a"}, "--satnogs-url"},
        {{"--archive", archive, "--send-queue", "--upload-timeout", "-1"}, "--upload-timeout"},
        {{"--archive", archive, "--export", "--dry-run"}, "--retry-held are for --send-queue"},
        {{"--archive", archive, "--passes", "--queue-upload"}, "--queue-upload is for --import"},
        {{"--archive", archive, "--passes", "--norad", "1"},
         "--norad is for --upload, --send-queue"},
        {{"--archive", archive, "--fetch-satnogs", "--from", "2026-12-12 20:00:00", "--to",
          "2026-12-11 20:00:00"},
         "--from is later than --to"},
        {{"--send-queue"}, "--send-queue needs --archive FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Run r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Holds for all rows together: no refused command line opened or created the archive.
    EXPECT_FALSE(std::filesystem::exists(archive));
}

// The same frames by fetch and by importing the database's export of that range: the archives
// export the same CSV and list the same passes.
TEST_F(CliSatnogsTest, AFetchFillsTheArchiveAsAnImportOfTheExportWould) {
#ifndef _WIN32
    // The fetch sends a token; the value set here is one the test server takes.
    setenv("PLOVANTIS_SATNOGS_TOKEN", "test-token", 1);
#endif
    std::vector<ServedFrame> served;
    std::string exportText;
    // Newest first, as the database gives them; 30 beacons over two passes, each heard by two
    // stations (one a second later), ties of one second between different frames, and a frame
    // outside the range.
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::string>> heard;
    // i / 2 puts two beacons in each second, for example beacons 0 and 1 at kT1 and beacons 2 and
    // 3 at kT1+1. Beacons from 15 on are moved 7200 s later to form a second pass. Each beacon is
    // heard again one second later by the second station.
    for (std::uint32_t i = 0; i < 30; ++i) {
        const std::int64_t t = kT1 + (i < 15 ? 0 : 7200) + i / 2;
        heard.emplace_back(t, i, "F4XYZ");
        heard.emplace_back(t + 1, i, "DL2QQ");
    }
    // Beacon 99 at kT1+90000 lies past --to (kT1+86400). It is served, but it is not in the export
    // and must not be archived.
    heard.emplace_back(kT1 + 90000, 99, "F4XYZ");
    // stable_sort orders newest first and keeps entries with the same time in the order they were
    // added.
    std::stable_sort(heard.begin(), heard.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    for (const auto& [t, number, station] : heard) {
        std::string iso = UtcTimeText(t);
        // UtcTimeText puts a blank between date and time. Index 10 becomes 'T' and "Z" is added
        // below, giving the ISO form the server serves.
        iso[10] = 'T';
        served.push_back({iso + "Z", SatnogsHex(NumberedBeacon(number)), station, 99999});
        // Only frames inside the fetched range go into the export text, matching what the fetch
        // should keep.
        if (t <= kT1 + 86400)
            exportText += SatnogsLine(UtcTimeText(t), NumberedBeacon(number), station);
    }
    server.setFrames(served);
    // Seven per page over 61 frames puts page boundaries inside seconds that hold more than one
    // frame.
    server.setPageSize(7);
    const Run fetched =
        run({"--archive", archive, "--fetch-satnogs", "--from", UtcTimeText(kT1 - 10), "--to",
             UtcTimeText(kT1 + 86400), "--norad", "99999", "--satnogs-url", server.url()});
    EXPECT_EQ(fetched.exitCode, 0) << fetched.err;
    // 60 frames are 30 beacons each heard by two stations. All 60 are beacons, and 30 are new
    // because a beacon heard twice is archived once.
    EXPECT_EQ(fetched.out, "satnogs-db " + server.url() + ": 60 frames, 60 beacons, 30 new\n");
    const std::string viaExport = dir.file("via-export.sqlite");
    const std::string exportFile = dir.file("range.csv");
    std::ofstream(exportFile, std::ios::binary) << exportText;
    ASSERT_EQ(run({"--archive", viaExport, "--import", exportFile}).exitCode, 0);
    // The same two read-only commands are run against both archives, and their full standard
    // output must match.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--export", "-o", "-"}, std::vector<std::string>{"--passes"}}) {
        std::vector<std::string> a = {"--archive", archive};
        std::vector<std::string> b = {"--archive", viaExport};
        a.insert(a.end(), command.begin(), command.end());
        b.insert(b.end(), command.begin(), command.end());
        const Run fromFetch = run(a);
        const Run fromExport = run(b);
        EXPECT_EQ(fromFetch.exitCode, 0);
        EXPECT_FALSE(fromFetch.out.empty());
        EXPECT_EQ(fromFetch.out, fromExport.out) << command[0];
    }
    // The receptions, station by station, are the export's too.
    const auto receptions = [](const std::string& path) {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT r.frame, st.name, r.time FROM receptions r JOIN stations st "
                           "ON st.id = r.station ORDER BY 1, 2, 3",
                           -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            rows.push_back(std::to_string(sqlite3_column_int64(s, 0)) + " " +
                           reinterpret_cast<const char*>(sqlite3_column_text(s, 1)) + " " +
                           std::to_string(sqlite3_column_int64(s, 2)));
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return rows;
    };
    EXPECT_EQ(receptions(archive), receptions(viaExport));
    // One reception per station per beacon, 30 × 2. Beacon 99 outside the range adds none.
    EXPECT_EQ(receptions(archive).size(), 60u);
}

TEST_F(CliSatnogsTest, AFetchThatCannotCompleteKeepsWhatCameAndSaysWhereItStopped) {
    std::vector<ServedFrame> served;
    // Ten frames, newest first: beacon i at kT1+100-i.
    for (std::uint32_t i = 0; i < 10; ++i) {
        std::string iso = UtcTimeText(kT1 + 100 - i);
        iso[10] = 'T';
        served.push_back({iso + "Z", SatnogsHex(NumberedBeacon(i)), "F4XYZ", 99999});
    }
    server.setFrames(served);
    // A page size of four gives pages of 4, 4 and 2 frames.
    server.setPageSize(4);
    const std::vector<std::string> fetch = {"--archive",
                                            archive,
                                            "--fetch-satnogs",
                                            "--from",
                                            UtcTimeText(kT1),
                                            "--to",
                                            UtcTimeText(kT1 + 200),
                                            "--norad",
                                            "99999",
                                            "--satnogs-url",
                                            server.url()};
#ifndef _WIN32
    setenv("PLOVANTIS_SATNOGS_TOKEN", "wrong-secret-value", 1);
#endif
    // A token the server does not take ends the fetch with exit 1. The message says it is the
    // token without showing its value.
    const Run badToken = run(fetch);
    EXPECT_EQ(badToken.exitCode, 1);
    EXPECT_NE(badToken.err.find("token"), std::string::npos) << badToken.err;
    EXPECT_EQ(badToken.err.find("wrong-secret-value"), std::string::npos) << "never shown";
#ifndef _WIN32
    setenv("PLOVANTIS_SATNOGS_TOKEN", "test-token", 1);
#endif
    // The second page fails every time it is asked.
    std::vector<ServerFault> faults = {ServerFault::kNone};
    faults.insert(faults.end(), 11, ServerFault::kUnavailable);
    server.failNext(faults);
    const Run broken = run(fetch);
    EXPECT_EQ(broken.exitCode, 1);
    // The first page holds beacons 0 to 3 at kT1+100 down to kT1+97, so kT1+97 is the oldest time
    // fetched.
    EXPECT_NE(broken.err.find(UtcTimeText(kT1 + 97)), std::string::npos)
        << "names the oldest time fetched: " << broken.err;
    // The four frames of the first page stay archived even though the run exits 1.
    EXPECT_EQ(broken.out, "satnogs-db " + server.url() + ": 4 frames, 4 beacons, 4 new\n");
    // Asked again, the rest comes.
    const Run again = run(fetch);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "satnogs-db " + server.url() + ": 10 frames, 10 beacons, 6 new\n");
}

TEST_F(CliSatnogsTest, FetchedObserversAreOtherStationsLimitedAndShownEscaped) {
#ifndef _WIN32
    setenv("PLOVANTIS_SATNOGS_TOKEN", "test-token", 1);
#endif
    // Builds one result object of a page. observerJson is inserted raw, so it can be a quoted
    // string or null.
    const auto result = [](std::uint32_t number, const std::string& timestamp,
                           const std::string& observerJson) {
        return R"({"frame":")" + SatnogsHex(NumberedBeacon(number)) + R"(","timestamp":")" +
               timestamp + R"(","observer":)" + observerJson + "}";
    };
    // 20:00:03 UTC given with its offset; a missing observer; a forged line with a terminal's
    // colour; a name of 100 000 characters.
    const std::string page =
        "{\"next\":null,\"results\":[" +
        result(3, "2026-12-12T20:00:30Z", "\"" + std::string(100000, 'x') + "\"") + "," +
        result(2, "2026-12-12T20:00:20.75Z", R"("a\nb\u001b[31mred")") + "," +
        result(1, "2026-12-12T22:00:03+02:00", "null") + "]}";
    // The same page answers every request, and its "next" is null, so the fetch reads exactly this
    // one page.
    server.setPageMaker([&page](int, const std::string&) { return page; });
    // --station names the archive's own station, so the observers in the page are kept as other
    // stations.
    const Run fetched = run({"--archive", archive, "--station", "DL1ABC", "--fetch-satnogs",
                             "--from", UtcTimeText(kT1 - 10), "--to", UtcTimeText(kT1 + 100),
                             "--norad", "99999", "--satnogs-url", server.url()});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.err;
    const Run passes = run({"--archive", archive, "--station", "DL1ABC", "--passes"});
    EXPECT_EQ(passes.exitCode, 0) << passes.err;
    // Rows come in time order. The +02:00 time 22:00:03 is listed as 20:00:03 UTC, and the .75
    // fraction is dropped. The newline and the escape character are shown as \n and \x1B. A null
    // observer is "(no observer)", and the long name is cut to 64 characters.
    EXPECT_EQ(passes.out,
              "2026-12-12 20:00:03, 2026-12-12 20:00:03, 1, (no observer)\n"
              "2026-12-12 20:00:20, 2026-12-12 20:00:20, 1, a\\nb\\x1B[31mred\n"
              "2026-12-12 20:00:30, 2026-12-12 20:00:30, 1, " +
                  std::string(64, 'x') + "\n");
}

#ifndef _WIN32
TEST_F(CliSatnogsTest, AKilledFetchKeepsThePagesArchivedBeforeIt) {
    setenv("PLOVANTIS_SATNOGS_TOKEN", "test-token", 1);
    std::vector<ServedFrame> served;
    // Thirty frames newest first, beacon i at kT1+100-i, served five to a page.
    for (std::uint32_t i = 0; i < 30; ++i) {
        std::string iso = UtcTimeText(kT1 + 100 - i);
        iso[10] = 'T';
        served.push_back({iso + "Z", SatnogsHex(NumberedBeacon(i)), "F4XYZ", 99999});
    }
    server.setFrames(served);
    server.setPageSize(5);
    server.setSlowSeconds(60);
    // The first three requests are answered, and the fourth is held for the 60 slow seconds set
    // above. The decoder is therefore waiting on the fourth page when it is killed.
    server.failNext(
        {ServerFault::kNone, ServerFault::kNone, ServerFault::kNone, ServerFault::kSlowAnswer});
    ChildProcess child;
    ASSERT_TRUE(child.start(
        {kDecoder, "--archive", archive, "--fetch-satnogs", "--from", UtcTimeText(kT1), "--to",
         UtcTimeText(kT1 + 200), "--norad", "99999", "--satnogs-url", server.url()},
        dir.file("out.txt"), dir.file("err.txt")));
    // The fourth request has arrived, so the first three pages have been answered.
    ASSERT_TRUE(WaitUntil(20, [this] { return server.requestCount() >= 4; }));
    // SIGKILL ends the decoder without any cleanup, so only what it had committed is in the
    // archive.
    child.signal(SIGKILL);
    child.wait();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(archive.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*), min(time) FROM receptions", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // Three pages of five: all but the oldest second of the third, which waits for the next
    // page in case it holds more of that second.
    EXPECT_EQ(sqlite3_column_int64(s, 0), 14);
    // Three pages hold beacons 0 to 14. Beacon 14 at kT1+86 is held back, leaving 14 receptions
    // whose oldest is beacon 13 at kT1+100-13.
    EXPECT_EQ(sqlite3_column_int64(s, 1), kT1 + 100 - 13);
    sqlite3_finalize(s);
    sqlite3_close(db);
}
#endif

#ifndef _WIN32
// Exactly once: a live reception with --upload while the server answers 503, 429 with
// Retry-After, closes before an answer, stores and then closes, answers slowly, and is down for
// a while; the receiver killed with SIGKILL while a request is in flight and started again. Every
// frame received reaches the server; a frame twice only where its answer was lost (the server's
// close after storing, and the kill).
// A frame the server stores and then fails every time is held; the rest goes; --retry-held
// sends it again once the server takes it.
TEST_F(CliSatnogsTest, AHeldFrameLetsTheQueueGoOnAndGoesAgainWithRetryHeld) {
    ASSERT_EQ(
        run({"--archive", archive, "--import", "--queue-upload", capture("p.kss", 0, 3)}).exitCode,
        0);
    // The server stores beacon 0 and then fails its request, every time it is sent.
    server.setFramesFailingAfterStoring({SatnogsHex(NumberedBeacon(0))});
    const Run first = run(with({"--archive", archive, "--send-queue"}));
    EXPECT_EQ(first.exitCode, 0) << first.err;
    // Beacons 1 and 2 go in order. Beacon 0 is neither printed as sent nor left blocking the
    // queue.
    EXPECT_EQ(Lines(first.out),
              (std::vector<std::string>{UtcTimeText(kT1 + 1) + " sent, 90 bytes",
                                        UtcTimeText(kT1 + 2) + " sent, 90 bytes"}));
    EXPECT_NE(first.err.find("the frame received " + UtcTimeText(kT1) +
                             " is held: the server failed it while it took others (HTTP 500"),
              std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("1 frames are held and sent again after a day"), std::string::npos)
        << first.err;

    // Not yet a day: nothing goes.
    server.setFramesFailingAfterStoring({});
    // The upload count before the next run. The held frame must not be sent again yet, even though
    // the server would now take it.
    const std::size_t stored = server.uploads().size();
    const Run later = run(with({"--archive", archive, "--send-queue"}));
    EXPECT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(later.out, "");
    EXPECT_EQ(server.uploads().size(), stored);

    // With --retry-held, the dry run shows just the one held frame.
    const Run dry = run(with({"--archive", archive, "--send-queue", "--retry-held", "--dry-run"}));
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(Lines(dry.out).size(), 1u) << dry.out;
    const Run retried = run(with({"--archive", archive, "--send-queue", "--retry-held"}));
    EXPECT_EQ(retried.exitCode, 0) << retried.err;
    EXPECT_EQ(retried.out, UtcTimeText(kT1) + " sent, 90 bytes\n");
    // No "held" in the messages, so nothing is left held after the retry.
    EXPECT_EQ(retried.err.find("held"), std::string::npos) << retried.err;
}

// A conf.ini value the database would refuse: named with its limit, nothing sent, exit 1.
TEST_F(CliSatnogsTest, AStationNameTheDatabaseWouldRefuseSendsNothing) {
    ASSERT_EQ(
        run({"--archive", archive, "--import", "--queue-upload", capture("p.kss", 0, 2)}).exitCode,
        0);
    // Station, position, NORAD id and URL now come from conf.ini, and the run below gives no
    // options. The station name is one character over the limit.
    writeConf(
        "STATION=Station_2214-JN58td-the-name-of-46-characters!\nLATITUDE=49.7\n"
        "LONGITUDE=8.9\nNORAD_ID=99999\nSATNOGS_URL=" +
        server.url() + "\n");
    const Run sent = run({"--archive", archive, "--send-queue"});
    EXPECT_EQ(sent.exitCode, 1);
    EXPECT_NE(sent.err.find("conf.ini STATION: the station's name is 46 characters long; the "
                            "SatNOGS database takes 1 to 45 characters"),
              std::string::npos)
        << sent.err;
    EXPECT_NE(sent.err.find("2 frames still queued"), std::string::npos) << sent.err;
    // The name is refused before any request, so the server sees none.
    EXPECT_EQ(server.requestCount(), 0);
}

// name also names each case's own archive file. setUp puts the refusal into a fresh server.
struct FetchStop {
    const char* name;
    std::function<void(LocalSatnogsServer&)> setUp;
    int runsBefore;  // fetches that go through first
    std::vector<std::string> said;
};

// Refusals that waiting would not mend end the fetch at once, with exit 1 and what to do.
TEST_F(CliSatnogsTest, AFetchStopsAtOnceForTheDailyLimitAnUnknownIdAndARedirect) {
    const FetchStop cases[] = {
        {"daily limit",
         [](LocalSatnogsServer& s) { s.setDailyLimited({99999}); },
         1,
         {"HTTP 429 without Retry-After", "one a day", "try again after"}},
        {"unknown id",
         [](LocalSatnogsServer& s) { s.setKnownSatellites({25544}); },
         0,
         {"does not know the NORAD ID 99999 (HTTP 404)"}},
        {"redirect",
         [](LocalSatnogsServer& s) { s.setRedirect(301, "https://db.satnogs.org/api/telemetry/"); },
         0,
         {"HTTP 301", "https://db.satnogs.org/api/telemetry/", "not followed"}},
    };
#ifndef _WIN32
    setenv("PLOVANTIS_SATNOGS_TOKEN", "test-token", 1);
#endif
    // Each case has its own server and its own archive, so no request counts or archived frames
    // carry over between cases.
    for (const FetchStop& c : cases) {
        LocalSatnogsServer db;
        c.setUp(db);
        const std::vector<std::string> fetch = {"--archive",
                                                dir.file(std::string(c.name) + ".sqlite"),
                                                "--fetch-satnogs",
                                                "--from",
                                                UtcTimeText(kT1),
                                                "--to",
                                                UtcTimeText(kT1 + 200),
                                                "--norad",
                                                "99999",
                                                "--satnogs-url",
                                                db.url()};
        // For the daily limit, one fetch goes through first, and the next one meets the limit.
        for (int i = 0; i < c.runsBefore; ++i) EXPECT_EQ(run(fetch).exitCode, 0) << c.name;
        const int before = db.requestCount();
        const Run stopped = run(fetch);
        EXPECT_EQ(stopped.exitCode, 1) << c.name;
        // Exactly one more request: a refusal of this kind is not tried again.
        EXPECT_EQ(db.requestCount(), before + 1) << c.name << ": not asked again";
        for (const std::string& text : c.said) {
            EXPECT_NE(stopped.err.find(text), std::string::npos) << c.name << ": " << stopped.err;
        }
    }
}

TEST_F(CliSatnogsTest, LiveUploadThroughEveryFailureAndAKillStoresEveryFrameOnce) {
    // A fixed seed makes the random channel values, and so the frames, the same on every run.
    std::mt19937 rng(22);
    const auto beacons = [&rng](int count) {
        std::vector<Bytes> frames;
        for (int i = 0; i < count; ++i) frames.push_back(MakeBeaconFrame(RandomChannelValues(rng)));
        return frames;
    };
    const std::vector<Bytes> before = beacons(8);
    const std::vector<Bytes> after = beacons(8);
    const std::string pass = dir.file("pass.kss");
    LocalKissServer modem;
    // Starts a receiver on the modem's port with the same capture and archive. It waits up to 20
    // for the receiver to connect, so frames are sent only once the link is up.
    const auto startReceiver = [&](ChildProcess& receiver, const std::string& name) {
        std::vector<std::string> args =
            with({kDecoder, "--kiss-tcp", "127.0.0.1:" + std::to_string(modem.port()), "--capture",
                  pass, "--archive", archive, "--upload"});
        ASSERT_TRUE(receiver.start(args, dir.file(name + "-out.txt"), dir.file(name + "-err.txt")));
        ASSERT_TRUE(modem.accept(20));
    };
    // The 429 answer carries a Retry-After of 1, and a slow answer takes 2 seconds.
    server.setRetryAfter("1");
    server.setSlowSeconds(2);
    // Requests in order: frame 1 refused three ways, stored with its answer lost, stored again;
    // frame 2 refused, then stored and answered slowly: the kill comes during that answer.
    server.failNext({ServerFault::kUnavailable, ServerFault::kTooManyRequests,
                     ServerFault::kCloseBeforeAnswer, ServerFault::kStoreThenClose,
                     ServerFault::kNone, ServerFault::kUnavailable, ServerFault::kSlowAnswer});
    {
        ChildProcess receiver;
        startReceiver(receiver, "first");
        std::vector<Bytes> wire;
        // Each beacon is sent as its own capture-encoded chunk on the link.
        for (const Bytes& frame : before) wire.push_back(CaptureBuilder().add(frame).bytes());
        ASSERT_TRUE(modem.send(wire));
        // Three stored uploads are frame 1 twice (stored before the close, then stored again) and
        // frame 2 with its slow answer still pending, so the kill lands inside that answer.
        ASSERT_TRUE(WaitUntil(30, [&] { return server.uploads().size() >= 3; }))
            << ReadFileBytes(dir.file("first-err.txt"));
        receiver.signal(SIGKILL);
        receiver.wait();
    }
    {
        // The upload's lines during a reception carry the time as the link's do: a log of weeks.
        const std::string said = ReadFileBytes(dir.file("first-err.txt"));
        // The retry line of the upload must follow a timestamp and "Z ", like the link's own
        // lines.
        const std::size_t retry = said.find("plovantis-decode: the upload is tried again in ");
        ASSERT_NE(retry, std::string::npos) << said;
        // At least 21 bytes must come before the match, room for the 19-character time plus "Z ".
        ASSERT_GE(retry, 21u) << said;
        EXPECT_EQ(said.substr(retry - 2, 2), "Z ") << said;
        // The 19 characters before "Z " are the ISO time with 'T'. With a blank put back in its
        // place, it must parse as UTC time text.
        EXPECT_TRUE(UtcSecondsOfText(said.substr(retry - 21, 19).replace(10, 1, " "))) << said;
    }
    // The second receiver resumes on the same capture and archive, so it also has the frames the
    // first one left queued.
    ChildProcess receiver;
    startReceiver(receiver, "second");
    // The server is down for about a second while the second batch arrives, then comes back up.
    server.goDown();
    std::vector<Bytes> wire;
    for (const Bytes& frame : after) wire.push_back(CaptureBuilder().add(frame).bytes());
    ASSERT_TRUE(modem.send(wire));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server.comeUp();

    // Reads the frames back from the capture file, keeping only frames of beacon size whose first
    // byte is 0, and returns them in the same hex form the server stores.
    const auto recorded = [&] {
        const std::string content = ReadFileBytes(pass);
        std::vector<std::string> frames;
        for (const Bytes& frame : ReferenceKissFrames(std::span(
                 reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))) {
            if (frame.size() == kBeaconFrameSize && frame[0] == 0) {
                frames.push_back(SatnogsHex(frame));
            }
        }
        return frames;
    };
    // Counts how many times the server stored each frame.
    const auto stored = [&] {
        std::map<std::string, int> counts;
        for (const StoredUpload& upload : server.uploads()) ++counts[upload.fields.at("frame")];
        return counts;
    };
    // All 16 distinct frames must reach the server while the second receiver runs.
    ASSERT_TRUE(WaitUntil(60, [&] { return stored().size() >= before.size() + after.size(); }))
        << ReadFileBytes(dir.file("second-err.txt"));
    // After SIGTERM, the receiver is expected to exit with 0.
    receiver.signal(SIGTERM);
    EXPECT_EQ(receiver.wait(), 0) << ReadFileBytes(dir.file("second-err.txt"));
    // Sends whatever the receivers left in the queue before the checks below.
    const Run rest = run(with({"--archive", archive, "--send-queue", "--upload-timeout", "20"}));
    EXPECT_EQ(rest.exitCode, 0) << rest.err;

    const std::vector<std::string> received = recorded();
    // 8 + 8: the capture kept every frame, across the kill as well.
    EXPECT_EQ(received.size(), before.size() + after.size());
    const std::map<std::string, int> counts = stored();
    // Sum of the extra copies: a frame stored twice adds one.
    int repeats = 0;
    for (const std::string& frame : received) {
        const auto found = counts.find(frame);
        ASSERT_NE(found, counts.end()) << "a received frame never reached the server";
        repeats += found->second - 1;
    }
    // No stored frame is missing from the capture, so the server got only received frames.
    EXPECT_EQ(counts.size(), received.size()) << "the server got a frame never received";
    // The stored-then-closed answer, and the answer the kill cut off.
    EXPECT_LE(repeats, 2);
    // At least one repeat, because frame 1 was stored before its answer was lost and was sent
    // again. The killed answer adds at most one more.
    EXPECT_GE(repeats, 1);
    // The first receiver reported an upload on standard output before it was killed.
    EXPECT_NE(ReadFileBytes(dir.file("first-out.txt")).find(" uploaded"), std::string::npos);
}
#endif

}  // namespace
