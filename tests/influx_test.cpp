// The archive written to a real InfluxDB (Debian's influxd, started by the test on 127.0.0.1):
// a backfill equals --export, a second run writes nothing, kills at random moments lose and
// duplicate nothing, a frame whose time moves earlier leaves one point, a live reception lands
// in it, a server that fails for a while is waited for, and a refused token is named, never
// shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/Archive.h"
#include "archive/InfluxProgress.h"
#include "input/LiveCapture.h"
#include "network/Http.h"
#include "network/InfluxWriter.h"
#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/LocalInfluxd.h"
#include "support/LocalKissServer.h"
#include "support/ModemStream.h"
#include "support/SampleValues.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <signal.h>
#endif

using namespace plovantis;
using namespace plovantis::test;

// influxd and the decoder run as child processes, signalled by their ids: POSIX only.
#ifndef _WIN32

namespace {

// The built decoder runs as a child process, so each test checks its exit code, stdout and stderr
// exactly as an operator would see them.
const std::string kDecoder = std::string(PLOVANTIS_BINARY_DIR) + "/cli/plovantis-decode";
constexpr std::int64_t kT1 = 1797105600;  // 2026-12-12 20:00:00
const std::string kDb = "team";
// The measurement is the value passed as --norad in sendArgs and the name that points() and
// count() query.
const std::string kMeasurement = "99999";

using Json = nlohmann::json;

// Each test gets a fresh TempDir holding the archive, the captures and the run outputs. influx
// stays null until startInflux is called, so the never-reached test, which skips it, also avoids
// sendArgs and points, both of which use influx.
class InfluxTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "runs influxd and the decoder as child processes (POSIX)";
#else
        // A missing influxd fails the test rather than skipping it.
        ASSERT_TRUE(LocalInfluxd::Installed()) << "influxd is missing: ./dev deps installs it";
        // No conf.ini or token of the user's: the settings are the options.
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        // Child processes inherit this process's environment, so the token variable is cleared
        // here and set explicitly only around the refused-token run.
        unsetenv("PLOVANTIS_INFLUX_TOKEN");
#endif
    }
    // auth makes influxd demand a token. The database must exist before any write, hence the
    // CREATE DATABASE.
    void startInflux(bool auth = false) {
        influx = std::make_unique<LocalInfluxd>(auth);
        ASSERT_TRUE(influx->running()) << influx->problem();
        ASSERT_TRUE(influx->command("CREATE DATABASE " + kDb));
    }

    struct Run {
        int exitCode;
        std::string out;
        std::string err;
    };
    // stdout and stderr go to the same two files in the temp dir, which each run overwrites;
    // wait(300) bounds how long one run may take.
    Run run(std::vector<std::string> args) {
        args.insert(args.begin(), kDecoder);
        ChildProcess child;
        EXPECT_TRUE(child.start(args, dir.file("out.txt"), dir.file("err.txt")));
        const int code = child.wait(300);
        return {code, ReadFileBytes(dir.file("out.txt")), ReadFileBytes(dir.file("err.txt"))};
    }
    std::vector<std::string> sendArgs() const {
        return {"--archive",   archive, "--send-influx", "--influx-url", influx->url(),
                "--influx-db", kDb,     "--norad",       kMeasurement,   "--upload-timeout",
                "10"};
    }
    // Each beacon i follows a time frame for second start + i, so every beacon gets its own second
    // and its own point. first lets a capture continue a numbering.
    std::string capture(const std::string& name, std::uint32_t first, std::uint32_t count,
                        std::int64_t start = kT1) {
        CaptureBuilder builder;
        for (std::uint32_t i = first; i < first + count; ++i) {
            builder.addTime(UtcTimeText(start + i));
            builder.add(NumberedBeacon(i));
        }
        const std::string path = dir.file(name);
        EXPECT_TRUE(builder.writeTo(path));
        return path;
    }
    void import(const std::vector<std::string>& files) {
        std::vector<std::string> args = {"--archive", archive, "--import"};
        args.insert(args.end(), files.begin(), files.end());
        const Run imported = run(args);
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
    }
    // Every point, oldest first: time (RFC 3339), then the columns by name.
    std::vector<std::map<std::string, Json>> points() const {
        // The third argument false makes a malformed reply parse to a discarded value instead of
        // throwing; the is_object check then yields no rows. An empty measurement has no "series"
        // and also gives none.
        const Json body =
            Json::parse(influx->query(kDb, "SELECT * FROM \"" + kMeasurement + "\" ORDER BY time"),
                        nullptr, false);
        std::vector<std::map<std::string, Json>> rows;
        if (!body.is_object() || !body["results"][0].contains("series")) return rows;
        const Json& series = body["results"][0]["series"][0];
        for (const Json& values : series["values"]) {
            std::map<std::string, Json> row;
            // Columns are mapped by name, so the comparisons do not depend on the order InfluxDB
            // returns them in.
            for (std::size_t c = 0; c < series["columns"].size(); ++c) {
                row[series["columns"][c].get<std::string>()] = values[c];
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    // The archive's beacons as --export --json gives them.
    std::vector<Json> exported() {
        const std::string path = dir.file("export.jsonl");
        const Run done = run({"--archive", archive, "--export", "--json", "-o", path});
        EXPECT_EQ(done.exitCode, 0) << done.err;
        std::vector<Json> lines;
        for (const std::string& line : SplitLines(ReadFileBytes(path))) {
            lines.push_back(Json::parse(line));
        }
        return lines;
    }
    // Only text ended by a newline becomes a line: a trailing piece without '\n' is dropped, and
    // no empty line follows the last '\n'.
    static std::vector<std::string> SplitLines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // The points are the export's beacons: same count, each one's second, and every field's
    // value (flags as 0/1).
    void expectPointsAreTheExport() {
        const std::vector<Json> beacons = exported();
        const auto rows = points();
        ASSERT_EQ(rows.size(), beacons.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE("point " + std::to_string(i));
            const std::string time = rows[i].at("time").get<std::string>();
            // The point's time is cut to its first 19 characters, the whole second, before
            // comparing it with the export's time. Beacons of one second at .001 and .002
            // therefore still match the export.
            ASSERT_EQ(time.substr(0, 19) + "Z", beacons[i]["time"].get<std::string>());
            for (const auto& [name, value] : beacons[i].items()) {
                if (name == "time") continue;
                ASSERT_TRUE(rows[i].count(name)) << name;
                // Flags come out of the export as booleans, and InfluxDB holds them as 1 and 0.
                const double expected =
                    value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
                ASSERT_DOUBLE_EQ(rows[i].at(name).get<double>(), expected) << name;
            }
        }
    }

    TempDir dir;
    std::string archive = dir.file("station.sqlite");
    std::unique_ptr<LocalInfluxd> influx;
};

TEST_F(InfluxTest, ABackfillEqualsTheExportAndASecondRunWritesNothing) {
    startInflux();
    // Our pass, and the same frames from other stations a few seconds later (their receptions
    // are not points: a frame is one point, at its earliest reception).
    import({SamplePath("sample-pass.kss"), SamplePath("sample-pass-satnogs.csv")});
    const Run first = run(sendArgs());
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "120 points written to " + influx->url() + "\n");
    expectPointsAreTheExport();
    // Every field has one type throughout: a float channel's whole values are floats too.
    const std::string types = influx->query(kDb, "SHOW FIELD KEYS FROM \"" + kMeasurement + "\"");
    EXPECT_NE(types.find("[\"Solar 1 Volt\",\"float\"]"), std::string::npos) << types;
    EXPECT_NE(types.find("[\"Heater 1 ON\",\"integer\"]"), std::string::npos) << types;

    // The second run finds every frame already written: nothing is sent, and the count stays at
    // 120.
    const Run second = run(sendArgs());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "0 points written to " + influx->url() + "\n");
    EXPECT_EQ(influx->count(kDb, kMeasurement, "Uptime"), 120);
}

// Beacons of one second: 1 ms apart, none overwriting another; frames without a time are
// counted and left out.
TEST_F(InfluxTest, BeaconsOfOneSecondAreAllKeptAndUntimedOnesAreSaid) {
    startInflux();
    CaptureBuilder builder;
    builder.addTime(UtcTimeText(kT1));
    // All three beacons follow the single time frame, so they share second kT1. The untimed
    // capture below has no time frame at all.
    for (std::uint32_t i = 0; i < 3; ++i) builder.add(NumberedBeacon(i));
    const std::string crowded = dir.file("crowded.kss");
    ASSERT_TRUE(builder.writeTo(crowded));
    CaptureBuilder untimedBuilder;
    untimedBuilder.add(NumberedBeacon(7));
    const std::string untimed = dir.file("untimed.kss");
    ASSERT_TRUE(untimedBuilder.writeTo(untimed));
    import({crowded, untimed});

    const Run sent = run(sendArgs());
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out, "3 points written to " + influx->url() + "\n");
    EXPECT_NE(sent.err.find("1 beacons without a time were not written"), std::string::npos)
        << sent.err;
    const auto rows = points();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("time"), "2026-12-12T20:00:00Z");
    EXPECT_EQ(rows[1].at("time"), "2026-12-12T20:00:00.001Z");
    EXPECT_EQ(rows[2].at("time"), "2026-12-12T20:00:00.002Z");
}

TEST_F(InfluxTest, AFrameWhoseTimeMovesEarlierLeavesOnePointAtItsNewTime) {
    startInflux();
    import({capture("later.kss", 0, 5, kT1 + 600)});
    ASSERT_EQ(run(sendArgs()).exitCode, 0);
    // Another station heard beacon 2 ten minutes earlier.
    const std::string satnogs = dir.file("earlier.csv");
    {
        std::ofstream out(satnogs, std::ios::binary);
        out << SatnogsLine("2026-12-12 20:00:02", NumberedBeacon(2), "OH2XYZ");
    }
    import({satnogs});
    const Run moved = run(sendArgs());
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    // Only the moved frame is written again. Five points remain, so its point at the later time is
    // gone rather than left beside the new one.
    EXPECT_EQ(moved.out, "1 points written to " + influx->url() + "\n");
    const auto rows = points();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].at("time"), "2026-12-12T20:00:02Z");
    EXPECT_EQ(rows[0].at("station"), "OH2XYZ");
    EXPECT_EQ(rows[0].at("PSS Telem Nr"), 2);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].at("station"), "local");
    expectPointsAreTheExport();
}

TEST_F(InfluxTest, KillsAtRandomMomentsThenARunToTheEndLeaveExactlyTheExportsPoints) {
    startInflux();
    import({capture("year-part.kss", 0, 40000)});
    // The fixed seed repeats the same kill moments, between 100 and 1500 ms, on every run.
    std::mt19937 rng(20261213);
    std::uniform_int_distribution<int> moment(100, 1500);
    for (int kill = 0; kill < 4; ++kill) {
        std::vector<std::string> args = sendArgs();
        args.insert(args.begin(), kDecoder);
        ChildProcess child;
        ASSERT_TRUE(child.start(args, dir.file("kill-out.txt"), dir.file("kill-err.txt")));
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(rng)));
        // SIGKILL leaves the decoder no chance to finish a batch or record its progress, so
        // written points and recorded progress can disagree; the final run must still neither lose
        // nor duplicate a point.
        child.signal(SIGKILL);
        child.wait();
    }
    const Run end = run(sendArgs());
    ASSERT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(influx->count(kDb, kMeasurement, "PSS Telem Nr"), 40000);
    // The values are the frames' own: the numbers 0 to 39999, each once.
    const Json sum = Json::parse(influx->query(
        kDb, "SELECT sum(\"PSS Telem Nr\"), min(\"PSS Telem Nr\"), max(\"PSS Telem Nr\") FROM \"" +
                 kMeasurement + "\""));
    const Json& values = sum["results"][0]["series"][0]["values"][0];
    // values[0] is the time column, so the aggregates sit at indices 1 to 3. 0 + 1 + ... + 39999 =
    // 39999 × 40000 / 2 = 799980000; together with the count, min and max, the sum checks the
    // values themselves and not only how many there are.
    EXPECT_EQ(values[1].get<std::int64_t>(), std::int64_t{39999} * 40000 / 2);
    EXPECT_EQ(values[2].get<std::int64_t>(), 0);
    EXPECT_EQ(values[3].get<std::int64_t>(), 39999);
    EXPECT_EQ(run(sendArgs()).out, "0 points written to " + influx->url() + "\n");
}

TEST_F(InfluxTest, ARefusedTokenIsNamedAndNeverShown) {
    startInflux(true);
    import({capture("a.kss", 0, 3)});
    const std::string secret = "s3cret-token-value";
    setenv("PLOVANTIS_INFLUX_TOKEN", secret.c_str(), 1);
    const Run refused = run(sendArgs());
    // The token is cleared right after the run, so the next run sees none.
    unsetenv("PLOVANTIS_INFLUX_TOKEN");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("refused the token from PLOVANTIS_INFLUX_TOKEN (HTTP 401"),
              std::string::npos)
        << refused.err;
    // The secret must not appear in stdout or in stderr.
    EXPECT_EQ((refused.out + refused.err).find(secret), std::string::npos);
    // Without one, the message says where to put it.
    const Run without = run(sendArgs());
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_NE(without.err.find("asks for a token (HTTP 401): put it in the environment variable "
                               "PLOVANTIS_INFLUX_TOKEN"),
              std::string::npos)
        << without.err;
}

// Answers as a failing server would for the first requests, then lets them through.
class FailingFirst final : public HttpTransport {
  public:
    explicit FailingFirst(std::vector<HttpResponse> failures) : failures_(std::move(failures)) {}
    // Every URL is recorded, failed attempts included. The canned answers come back in order, one
    // per request, and after them requests go to the real transport.
    HttpResponse send(const HttpRequest& request) override {
        urls.push_back(request.url);
        if (next_ < failures_.size()) return failures_[next_++];
        return real_->send(request);
    }
    std::vector<std::string> urls;

  private:
    std::vector<HttpResponse> failures_;
    std::size_t next_ = 0;
    std::unique_ptr<HttpTransport> real_ = MakeSystemHttpTransport();
};

HttpResponse Answer(int status, std::vector<HttpHeader> headers = {}, std::string body = {}) {
    HttpResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
}

HttpResponse Broken() {
    HttpResponse response;
    response.failure = HttpFailure::kBroken;
    response.error = "Connection reset by peer";
    return response;
}

TEST_F(InfluxTest, AServerThatAnswers503And429ThenRecoversGetsEveryPoint) {
    startInflux();
    import({capture("a.kss", 0, 12)});
    // With 12 beacons in batches of 5 there are 3 requests (5, 5 and 2). Three failures before
    // them make 6 URLs, all of them the same.
    FailingFirst transport(
        {Answer(503, {}, R"({"error":"busy"})"), Answer(429, {{"Retry-After", "1"}}), Broken()});
    InfluxDestination destination;
    destination.url = influx->url();
    destination.database = kDb;
    destination.measurement = kMeasurement;
    StopSignal stop;
    InfluxWriteOptions options;
    // The retry waits are shortened so the test does not sit through real back-off; the 429's
    // Retry-After is still reported as 1 s.
    options.retryMinSeconds = 0.05;
    options.retryMaxSeconds = 0.2;
    std::vector<std::string> said;
    // The callback collects what the writer says: one message for each failed attempt, checked
    // below.
    InfluxWriter writer(transport, destination, std::nullopt, "", stop, options,
                        [&](const std::string& text) { said.push_back(text); });
    std::string reason;
    std::unique_ptr<Archive> opened = Archive::Open(archive, reason);
    ASSERT_TRUE(opened) << reason;
    InfluxSync sync(*opened, writer, {}, 5);  // batches of 5: 3 requests
    const InfluxSyncResult result = sync.run();
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.counts.written, 12);
    EXPECT_EQ(influx->count(kDb, kMeasurement, "Uptime"), 12);
    ASSERT_EQ(said.size(), 3u);
    EXPECT_NE(said[0].find("HTTP 503: busy"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("tried again in 1 s: HTTP 429"), std::string::npos) << said[1];
    EXPECT_NE(said[2].find("no answer: Connection reset by peer"), std::string::npos) << said[2];
    // The same request each time, to the 1.x API in milliseconds.
    ASSERT_EQ(transport.urls.size(), 6u);
    EXPECT_EQ(transport.urls[0], influx->url() + "/write?db=team&precision=ms");

    // A 4xx other than 429 ends the run with the server's message, nothing retried.
    FailingFirst refusing({Answer(400, {}, R"({"error":"field type conflict"})")});
    InfluxWriter refused(refusing, destination, std::nullopt, "", stop, options);
    // The table is emptied so the second sync has points to send.
    ASSERT_TRUE(opened->exec("DELETE FROM influx_points", reason)) << reason;
    const InfluxSyncResult stopped = InfluxSync(*opened, refused).run();
    EXPECT_FALSE(stopped.ok);
    EXPECT_FALSE(stopped.stopped);
    EXPECT_EQ(stopped.message, "InfluxDB at " + influx->url() +
                                   " refused the points (HTTP 400: field type conflict)");
    // A single URL shows the 400 was not retried.
    EXPECT_EQ(refusing.urls.size(), 1u);
}

TEST_F(InfluxTest, AServerNeverReachedEndsTheBackfillWithinTheTimeAllowed) {
    import({capture("a.kss", 0, 2)});
    // No influxd is started for this test: the URL points at a free port that nothing listens on.
    const std::uint16_t closed = FreeLoopbackPort();
    const auto started = std::chrono::steady_clock::now();
    const Run gaveUp = run({"--archive", archive, "--send-influx", "--influx-url",
                            "http://127.0.0.1:" + std::to_string(closed), "--influx-db", kDb,
                            "--upload-timeout", "3"});
    // With --upload-timeout 3 the run must give up within 20 s, not keep retrying an address that
    // never answers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(gaveUp.exitCode, 1);
    // Even when the run fails, the summary line is still printed, with 0 points.
    EXPECT_EQ(gaveUp.out, "0 points written to http://127.0.0.1:" + std::to_string(closed) + "\n");
    EXPECT_NE(gaveUp.err.find("could not be reached within 3 s"), std::string::npos) << gaveUp.err;
}

TEST_F(InfluxTest, ALiveReceptionWithInfluxWritesEachBeaconAsItIsArchived) {
    startInflux();
    LocalKissServer modem;
    const ModemStream stream = MakeModemStream(4, 77);
    ChildProcess decoder;
    ASSERT_TRUE(
        decoder.start({kDecoder, "--kiss-tcp", "127.0.0.1:" + std::to_string(modem.port()),
                       "--capture", dir.file("pass.kss"), "--archive", archive, "--influx",
                       "--influx-url", influx->url(), "--influx-db", kDb, "--norad", kMeasurement},
                      dir.file("out.txt"), dir.file("err.txt")));
    ASSERT_TRUE(modem.accept());
    ASSERT_TRUE(modem.send(stream.content));
    // The test waits up to 15 s for all 4 beacons, each of which is written as it is archived
    // while the decoder keeps running.
    EXPECT_TRUE(WaitUntil(15, [&] { return influx->count(kDb, kMeasurement, "Uptime") == 4; }))
        << ReadFileBytes(dir.file("err.txt"));
    // SIGTERM asks for an orderly stop: the decoder must exit 0 and print its summary line.
    decoder.signal(SIGTERM);
    EXPECT_EQ(decoder.wait(), 0) << ReadFileBytes(dir.file("err.txt"));
    EXPECT_NE(ReadFileBytes(dir.file("out.txt")).find("4 points written to " + influx->url()),
              std::string::npos)
        << ReadFileBytes(dir.file("out.txt"));
    expectPointsAreTheExport();
}

}  // namespace

#endif  // _WIN32
